#include "ops/kit/digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "blake3.h"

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

}  // namespace ordalis
