#include "ops/kit/digest.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "blake3.h"
extern "C" {
// The library's own building blocks (many chunks or parents at once on
// the widest SIMD path; one compression), for hashing pieces of one input
// on several threads, which its public interface cannot.
#include "blake3_impl.h"
}

#include "platform/thread_cache.h"

namespace ordalis {

std::string hex_text(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xf];
  }
  return out;
}

struct Digester::State {
  struct One {
    DigestAlgo algo;
    EVP_MD_CTX* evp = nullptr;  // MD5, SHA-1, SHA-256
    blake3_hasher blake3;
  };
  std::vector<One> digests;

  ~State() {
    for (One& d : digests) {
      if (d.evp) EVP_MD_CTX_free(d.evp);
    }
  }
};

namespace {

const EVP_MD* evp_of(DigestAlgo algo) {
  switch (algo) {
    case DigestAlgo::kMd5: return EVP_md5();
    case DigestAlgo::kSha1: return EVP_sha1();
    case DigestAlgo::kSha256: return EVP_sha256();
    case DigestAlgo::kBlake3: break;
  }
  return nullptr;
}

}  // namespace

Digester::Digester(std::span<const DigestAlgo> algos) : state_(std::make_unique<State>()) {
  for (DigestAlgo algo : algos) {
    State::One d{algo, nullptr, {}};
    if (algo == DigestAlgo::kBlake3) {
      blake3_hasher_init(&d.blake3);
    } else {
      d.evp = EVP_MD_CTX_new();
      // These cannot fail for built-in digests short of running out of memory.
      if (d.evp == nullptr || EVP_DigestInit_ex(d.evp, evp_of(algo), nullptr) != 1) throw std::bad_alloc();
    }
    state_->digests.push_back(d);
  }
}

Digester::~Digester() = default;

void Digester::update(const void* data, size_t size) {
  for (State::One& d : state_->digests) {
    if (d.algo == DigestAlgo::kBlake3) {
      blake3_hasher_update(&d.blake3, data, size);
    } else {
      EVP_DigestUpdate(d.evp, data, size);
    }
  }
}

std::array<DigestBytes, 4> Digester::finish() {
  std::array<DigestBytes, 4> out{};
  for (size_t i = 0; i < state_->digests.size(); ++i) {
    State::One& d = state_->digests[i];
    if (d.algo == DigestAlgo::kBlake3) {
      blake3_hasher_finalize(&d.blake3, out[i].bytes.data(), BLAKE3_OUT_LEN);
      out[i].size = BLAKE3_OUT_LEN;
    } else {
      unsigned n = 0;
      EVP_DigestFinal_ex(d.evp, out[i].bytes.data(), &n);
      out[i].size = static_cast<uint8_t>(n);
    }
  }
  return out;
}

std::vector<uint8_t> Digester::blake3_output(size_t size) const {
  std::vector<uint8_t> out(size);
  for (const State::One& d : state_->digests) {
    if (d.algo == DigestAlgo::kBlake3) {
      blake3_hasher_finalize(&d.blake3, out.data(), size);
      return out;
    }
  }
  return {};
}

DigestBytes blake3_of(const void* data, size_t size) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data, size);
  DigestBytes out;
  blake3_hasher_finalize(&h, out.bytes.data(), BLAKE3_OUT_LEN);
  out.size = BLAKE3_OUT_LEN;
  return out;
}

Result<StreamResult> digest_stream(platform::RegularFile& file, Digester& digester, const StreamOptions& options) {
  // One buffer per call: memory does not grow with the file's size.
  std::unique_ptr<char[]> own;
  char* buffer = options.buffer;
  if (buffer == nullptr) {
    own.reset(new char[options.chunk]);
    buffer = own.get();
  }
  StreamResult result;
  for (;;) {
    if (options.cancel != nullptr && options.cancel->is_set()) return fail_cancelled();
    if (options.stop != nullptr && (*options.stop)()) return fail_cancelled();
    const uint64_t left = options.limit - result.bytes;
    // One byte past the limit tells whether more followed.
    const size_t want = left >= options.chunk ? options.chunk : static_cast<size_t>(left) + 1;
    auto got = file.read(buffer, want);
    if (!got) return fail(std::move(got.error()));
    size_t n = *got;
    if (n > left) {
      result.more = true;
      n = static_cast<size_t>(left);
    }
    digester.update(buffer, n);
    result.bytes += n;
    if (result.more || *got < want) break;
  }
  return result;
}

namespace {

constexpr size_t kCv = BLAKE3_OUT_LEN;  // bytes of one chaining value

// The chaining value of the last chunk of an input, `size` bytes (1 to
// 1,024) long: full chunks go through blake3_hash_many.
void chunk_cv(const uint8_t* data, size_t size, uint64_t counter, uint8_t* out) {
  uint32_t cv[8];
  std::memcpy(cv, IV, sizeof cv);
  const size_t blocks = (size + BLAKE3_BLOCK_LEN - 1) / BLAKE3_BLOCK_LEN;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t block[BLAKE3_BLOCK_LEN] = {};
    const size_t at = b * BLAKE3_BLOCK_LEN;
    const size_t n = std::min<size_t>(BLAKE3_BLOCK_LEN, size - at);
    std::memcpy(block, data + at, n);
    const uint8_t flags = (b == 0 ? CHUNK_START : 0) | (b + 1 == blocks ? CHUNK_END : 0);
    blake3_compress_in_place(cv, block, static_cast<uint8_t>(n), counter, flags);
  }
  store_cv_words(out, cv);
}

// One level up the tree: neighbours paired from the left into their
// parent, an odd one out carried up as it is. Level by level this is
// BLAKE3's tree, whose left subtrees are always complete. Answers the
// number of values in `out`.
size_t parent_level(const uint8_t* in, size_t count, uint8_t* out, std::vector<const uint8_t*>& inputs) {
  const size_t pairs = count / 2;
  inputs.resize(pairs);
  for (size_t i = 0; i < pairs; ++i) inputs[i] = in + 2 * i * kCv;
  blake3_hash_many(inputs.data(), pairs, 1, IV, 0, false, PARENT, 0, 0, out);
  if (count % 2 != 0) std::memcpy(out + pairs * kCv, in + (count - 1) * kCv, kCv);
  return pairs + count % 2;
}

// Each thread's room for the levels of a join, kept for its next.
struct JoinScratch {
  std::vector<uint8_t> spare;
  std::vector<const uint8_t*> inputs;
};

// Joins `count` chaining values (of consecutive subtrees, all complete
// and of one size but the last) until `until` are left, in `values`.

size_t join(std::vector<uint8_t>& values, size_t count, size_t until) {
  auto& [spare, inputs] = platform::thread_cache<JoinScratch>();
  while (count > until) {
    spare.resize(((count + 1) / 2) * kCv);
    count = parent_level(values.data(), count, spare.data(), inputs);
    values.swap(spare);
  }
  return count;
}

struct TreeRun {
  platform::RegularFile& file;
  const uint64_t size;
  const TreeOptions& options;
  std::vector<uint8_t> pieces;  // each piece's chaining value
  std::atomic<bool> changed{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::optional<std::string> error;  // the first failed read (under mutex)

  // Once one piece cannot give its part, the others need not either.
  bool given_up() const { return changed.load() || stopped.load() || failed.load(); }

  void piece(size_t index);
};

// Each thread's buffer and chaining values of a piece, kept for its next.
struct PieceScratch {
  std::vector<char> buffer;
  std::vector<uint8_t> chunks;
};

void TreeRun::piece(size_t index) {
  auto& [buffer, chunks] = platform::thread_cache<PieceScratch>();
  const uint64_t start = index * options.piece;
  const uint64_t length = std::min<uint64_t>(options.piece, size - start);
  if (buffer.size() < options.chunk) buffer.resize(options.chunk);
  chunks.resize(((length + BLAKE3_CHUNK_LEN - 1) / BLAKE3_CHUNK_LEN) * kCv);
  size_t count = 0;
  const uint8_t* inputs[MAX_SIMD_DEGREE * 16];
  for (uint64_t done = 0; done < length;) {
    if (given_up()) return;
    if (options.stop != nullptr && (*options.stop)()) {
      stopped = true;
      return;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(options.chunk, length - done));
    auto got = file.read_at(start + done, buffer.data(), want);
    if (!got) {
      std::lock_guard lock(mutex);
      if (!error) error = std::move(got.error());
      failed = true;
      return;
    }
    if (*got < want) {
      changed = true;
      return;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(buffer.data());
    const uint64_t counter = (start + done) / BLAKE3_CHUNK_LEN;
    const size_t full = want / BLAKE3_CHUNK_LEN;
    for (size_t i = 0; i < full;) {
      const size_t n = std::min(full - i, std::size(inputs));
      for (size_t k = 0; k < n; ++k) inputs[k] = data + (i + k) * BLAKE3_CHUNK_LEN;
      blake3_hash_many(inputs, n, BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN, IV, counter + i, true, 0, CHUNK_START, CHUNK_END,
                       chunks.data() + (count + i) * kCv);
      i += n;
    }
    count += full;
    // Only the input's last chunk can be short.
    if (const size_t rest = want % BLAKE3_CHUNK_LEN; rest != 0) {
      chunk_cv(data + full * BLAKE3_CHUNK_LEN, rest, counter + full, chunks.data() + count * kCv);
      ++count;
    }
    done += want;
  }
  join(chunks, count, 1);
  std::memcpy(pieces.data() + index * kCv, chunks.data(), kCv);
}

}  // namespace

std::vector<uint8_t> Blake3Root::output(size_t size) const {
  std::vector<uint8_t> out(size);
  uint8_t block[BLAKE3_BLOCK_LEN];
  for (size_t at = 0, counter = 0; at < size; at += BLAKE3_BLOCK_LEN, ++counter) {
    blake3_compress_xof(IV, children_.data(), BLAKE3_BLOCK_LEN, counter, PARENT | ROOT, block);
    std::memcpy(out.data() + at, block, std::min<size_t>(BLAKE3_BLOCK_LEN, size - at));
  }
  return out;
}

Result<std::optional<Blake3Root>> blake3_tree(platform::RegularFile& file, uint64_t size, const TreeOptions& options) {
  // Whole pieces of a power-of-two number of chunks, aligned, are subtrees
  // of the input's tree; so is the last, shorter one, the tree's right edge.
  const size_t count = static_cast<size_t>((size + options.piece - 1) / options.piece);
  // A root inside one piece is not a parent of two pieces: streamed instead.
  if (count < 2) return std::optional<Blake3Root>();
  TreeRun run{file, size, options, std::vector<uint8_t>(count * kCv)};
  const std::function<void(size_t)> piece = [&run](size_t i) { run.piece(i); };
  if (options.spread != nullptr) {
    (*options.spread)(count, piece);
  } else {
    for (size_t i = 0; i < count; ++i) piece(i);
  }
  if (run.error) return fail(std::move(*run.error));
  if (run.stopped) return fail_cancelled();
  if (!run.changed) {
    // One byte past the end tells whether the file grew.
    char probe;
    auto more = file.read_at(size, &probe, 1);
    if (!more) return fail(std::move(more.error()));
    run.changed = *more != 0;
  }
  if (run.changed) return std::optional<Blake3Root>();
  join(run.pieces, count, 2);
  Blake3Root root;
  std::memcpy(root.children_.data(), run.pieces.data(), root.children_.size());
  return std::optional<Blake3Root>(root);
}

}  // namespace ordalis
