// Checksums of chosen files: the algorithm names, the one digest step that
// the verification shares, and the rows of a checksum job.

#include "ops/checksum.h"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "base/text.h"
#include "base/ticker.h"
#include "ops/checksum_internal.h"
#include "ops/kit/digest.h"
#include "ops/kit/ordered_parallel.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/page_path.h"
#include "platform/thread_cache.h"

namespace ordalis {

namespace {

struct AlgoInfo {
  HashAlgo algo;
  std::string_view request;
  std::string_view label;
  DigestAlgo digest;
  uint8_t bytes;
};

constexpr std::array<AlgoInfo, 4> kAlgos{{
    {HashAlgo::kMd5, "md5", "MD5", DigestAlgo::kMd5, 16},
    {HashAlgo::kSha1, "sha1", "SHA-1", DigestAlgo::kSha1, 20},
    {HashAlgo::kSha256, "sha256", "SHA-256", DigestAlgo::kSha256, 32},
    {HashAlgo::kBlake3, "blake3", "blake3", DigestAlgo::kBlake3, 32},
}};

const AlgoInfo& info(HashAlgo algo) { return kAlgos[static_cast<size_t>(algo)]; }

// The whole file goes through one buffer of this size.
constexpr size_t kReadChunk = 256 * 1024;

// Files from this size on are announced to the kernel as read front to
// back, so read-ahead grows when the page cache is cold.
constexpr uint64_t kSequentialHint = 1 << 20;

struct ReadBuffer {
  std::unique_ptr<char[]> bytes{new char[kReadChunk]};
};

// BLAKE3 files from this size on are hashed in pieces of a mebibyte, on
// every worker that is free.
constexpr uint64_t kTreeFrom = 4 << 20;

bool digest_matches(std::string_view hex, std::string_view expected) {
  expected = trim_white_space(expected);
  if (expected.size() != hex.size()) return false;
  for (size_t i = 0; i < hex.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != hex[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<HashAlgo> parse_hash_algo(std::string_view name) {
  const std::string lower = to_lower_full(name);
  for (const AlgoInfo& a : kAlgos) {
    if (lower == a.request) return a.algo;
  }
  return std::nullopt;
}

std::string_view hash_algo_label(HashAlgo algo) { return info(algo).label; }

std::string name_of(std::string_view path) {
  const auto last = platform::last_component(path);
  return last ? lossy_utf8(*last) : std::string();
}

Result<FileDigest> digest_file(const ChosenFile& file, std::span<const DigestChoice> choices,
                               std::optional<std::string_view> expected, const ReadShare& share) {
  // Links are followed: the user named this file. Only a regular file is
  // opened, so a FIFO or device fails here instead of blocking the job.
  auto opened = platform::RegularFile::open(file.path, platform::Links::kFollow);
  if (!opened) return fail(fmt::format("无法打开 {}: {}", file.text, opened.error()));
  const uint64_t size = opened->metadata().size;
  if (size >= kSequentialHint) opened->advise_sequential();

  const size_t count = std::min<size_t>(choices.size(), 4);
  std::array<std::string, 4> hex;
  bool done = false;
  uint64_t digested = size;  // the bytes the digest covers
  if (count == 1 && choices[0].algo == HashAlgo::kBlake3 && size >= kTreeFrom) {
    auto tree = blake3_tree(*opened, size, {.spread = share.spread, .stop = share.stop});
    if (!tree) return fail(std::move(tree.error()));
    if (*tree) {
      hex[0] = hex_text((*tree)->output(choices[0].bytes));
      done = true;
    }
  }
  if (!done) {
    std::array<DigestAlgo, 4> algos{};
    for (size_t i = 0; i < count; ++i) algos[i] = info(choices[i].algo).digest;
    Digester digester(std::span<const DigestAlgo>(algos.data(), count));
    // One buffer per thread, reused for every file it reads: memory does
    // not grow with the files' sizes or their number.
    char* const buffer = platform::thread_cache<ReadBuffer>().bytes.get();
    auto streamed = digest_stream(*opened, digester, {.chunk = kReadChunk, .buffer = buffer, .stop = share.stop});
    if (!streamed) return fail(std::move(streamed.error()));
    digested = streamed->bytes;
    const std::array<DigestBytes, 4> digests = digester.finish();
    for (size_t i = 0; i < count; ++i) {
      hex[i] = choices[i].bytes == digests[i].size ? hex_text(digests[i])
                                                   : hex_text(digester.blake3_output(choices[i].bytes));
    }
  }

  FileDigest out;
  out.path = lossy_utf8(file.text);
  out.name = name_of(file.text);
  for (size_t i = 0; i < count; ++i) {
    const bool matches = expected && digest_matches(hex[i], *expected);
    if (i == 0 || matches) {
      out.hash = std::move(hex[i]);
      out.algo = info(choices[i].algo).label;
    }
    if (matches) break;
  }
  if (expected) out.matches = digest_matches(out.hash, *expected);
  // The length once the digest is complete. A read that ended where the
  // file ended when it was opened has met that length; otherwise the file
  // changed under the read, and the open file is asked (one system call
  // per file saved on the common path).
  if (digested == size) {
    out.size = size;
  } else {
    auto meta = opened->fresh_metadata();
    out.size = meta ? meta->size : 0;
  }
  return out;
}

Result<FileDigest> digest_file(const ChosenFile& file, std::span<const DigestChoice> choices,
                               std::optional<std::string_view> expected) {
  return digest_file(file, choices, expected, ReadShare{});
}

Result<FileDigest> digest_file(const ChosenFile& file, HashAlgo algo, std::optional<std::string_view> expected) {
  const DigestChoice choice{algo, info(algo).bytes};
  return digest_file(file, std::span(&choice, 1), expected);
}

namespace {

// The rows of `count` files: `text_of(i)` is the page's text of file i,
// `file_of(i)` the file itself, asked for on the worker that reads it.
template <class TextOf, class FileOf>
void hash_each(size_t count, const TextOf& text_of, const FileOf& file_of, HashAlgo algo,
               const ProgressCallback& progress, const CancelFlag& cancel,
               const std::function<void(ChecksumRow&&)>& on_row) {
  const Ticker ticker(progress, {.total = count});
  const DigestChoice choice{algo, info(algo).bytes};
  size_t next = 0;
  // Files are read ahead on all cores. What can be seen of the run goes
  // one file after another: as soon as a file is the next to report, the
  // flag, then its report (while it may still be read); its row once its
  // digest is done. A cancel that comes with a file's report leaves that
  // file's row, stops the reading of every later file and gives no later
  // row.
  ordered_parallel<size_t, Result<FileDigest>>(
      kChecksumWindow,
      [&]() -> std::optional<size_t> {
        if (next == count || cancel.is_set()) return std::nullopt;
        return next++;
      },
      [&](size_t& i, InFlight&) {
        if (cancel.is_set()) return false;
        ticker.report(i + 1, platform::last_component(text_of(i)).value_or(""));
        return true;
      },
      [&](size_t& i, InFlight& item) {
        const InFlightRead read(item, cancel);
        return digest_file(file_of(i), std::span(&choice, 1), std::nullopt, read.share());
      },
      [&](size_t&& i, Result<FileDigest>&& digest) {
        ChecksumRow row;
        if (digest) {
          row.path = std::move(digest->path);
          row.name = std::move(digest->name);
          row.hash = std::move(digest->hash);
          row.size = digest->size;
        } else {
          row.path = lossy_utf8(text_of(i));
          row.name = name_of(text_of(i));
          row.err = std::move(digest.error());
        }
        on_row(std::move(row));
        return true;
      });
}

}  // namespace

std::vector<ChecksumRow> hash_files(std::span<const ChosenFile> files, HashAlgo algo, const ProgressCallback& progress,
                                    const CancelFlag& cancel) {
  std::vector<ChecksumRow> rows;
  rows.reserve(files.size());
  hash_each(
      files.size(), [&](size_t i) -> std::string_view { return files[i].text; },
      [&](size_t i) -> const ChosenFile& { return files[i]; }, algo, progress, cancel,
      [&](ChecksumRow&& row) { rows.push_back(std::move(row)); });
  return rows;
}

void hash_page_files(std::span<const std::string> texts, HashAlgo algo, const ProgressCallback& progress,
                     const CancelFlag& cancel, const std::function<void(ChecksumRow&&)>& on_row) {
  hash_each(
      texts.size(), [&](size_t i) -> std::string_view { return texts[i]; },
      [&](size_t i) {
        return ChosenFile{texts[i], platform::page_path(texts[i])};
      },
      algo, progress, cancel, on_row);
}

}  // namespace ordalis
