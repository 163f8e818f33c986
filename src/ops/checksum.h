#pragma once
// Checksums of chosen files and the verification of a checksum list.
//
// Both read many files on all cores, but everything they report reads as
// if one thread had gone through the files in order: one progress report
// per file, sent before that file is read, rows in the order asked, and the
// cancel flag looked at before each file.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace ordalis {

enum class HashAlgo : uint8_t { kMd5, kSha1, kSha256, kBlake3 };

// The algorithm named by `name` after full Unicode lower-casing ("md5",
// "sha1", "sha256", "blake3"); nothing is trimmed.
std::optional<HashAlgo> parse_hash_algo(std::string_view name);

// "MD5", "SHA-1", "SHA-256", "blake3".
std::string_view hash_algo_label(HashAlgo algo);

// A file as the page named it and as the OS knows it.
struct ChosenFile {
  std::string text;  // page text: shown in rows and error texts
  std::string path;  // the OS path (platform::page_path of `text`)
};

// One digest of a file: an algorithm and, for BLAKE3, an output length
// (its standard output is 32 bytes; longer outputs extend it).
struct DigestChoice {
  HashAlgo algo;
  uint8_t bytes;
};

struct FileDigest {
  std::string path;             // the file's text as given
  std::string name;             // its last component; "" when it has none
  std::string hash;             // lower-case hex
  std::string_view algo;        // the label of the digest in `hash`
  uint64_t size = 0;            // the open file's length once digested; 0 when unknown
  std::optional<bool> matches;  // set when an expected digest was given
};

// Digests one regular file (links followed) in one read. Opening fails with
// "无法打开 {path}: {system text}" (also for a folder, FIFO or device); a
// failed read with the system text alone. With several `choices` every one
// is computed from the same read: `hash` is the first that equals
// `expected`, else the first. `expected` matches when, trimmed of Unicode
// white space, it has the hex digest's length and equals it with ASCII
// letters compared case-insensitively.
Result<FileDigest> digest_file(const ChosenFile& file, std::span<const DigestChoice> choices,
                               std::optional<std::string_view> expected);
Result<FileDigest> digest_file(const ChosenFile& file, HashAlgo algo, std::optional<std::string_view> expected);

struct ChecksumRow {
  std::string path;
  std::string name;
  std::string hash;  // "" when the file failed
  uint64_t size = 0;
  std::string err;  // "" when the file was digested
};

// One row per file, in order, repeats included; a file that fails gives a
// row with its error and never stops the others. Before each file the
// flag is looked at (when set, the rows so far are the result) and one
// report {done: its 1-based number, total, current: its name} goes out.
std::vector<ChecksumRow> hash_files(std::span<const ChosenFile> files, HashAlgo algo, const ProgressCallback& progress,
                                    const CancelFlag& cancel);
// The same for files named by the page's texts alone, each made into its
// OS path (platform::page_path) on the worker that reads it, and each row
// handed to `on_row` as soon as it is due, in order, on the calling
// thread: a list of a million files is held once, as its texts, and no
// row is held at all.
void hash_page_files(std::span<const std::string> texts, HashAlgo algo, const ProgressCallback& progress,
                     const CancelFlag& cancel, const std::function<void(ChecksumRow&&)>& on_row);

// One valid line of a checksum list.
struct ChecksumEntry {
  std::string digest;    // as written: 8 or more ASCII hex digits
  std::string name;      // as written (unescaped), never empty
  bool escaped = false;  // the line was in the escaped form: the name is exact
};

// The entries of a list's text, in line order: lines end at LF (a CR
// before it dropped) and are trimmed of Unicode white space; empty lines
// and lines starting with "#" are skipped; the digest ends at the first
// U+0020, the name is the rest without its leading "*"s, trimmed. Lines
// whose digest is shorter than 8 characters or not all hex digits, or
// whose name is empty, are skipped. A line starting with "\" is in the
// escaped form that sha256sum and b3sum write for names holding "\" or a
// line break: its name's "\\", "\n" and "\r" stand for "\", LF and CR,
// and any other "\" in it skips the line. Never fails.
std::vector<ChecksumEntry> parse_checksum_list(std::string_view text);

// The digests an entry's digest length names: 32 MD5, 40 SHA-1, 64 SHA-256
// or BLAKE3 (a list of either has that length), 96 BLAKE3 with 48 bytes of
// output; empty for any other length.
std::span<const DigestChoice> digest_choices_for_length(size_t hex_digits);

struct VerifyRow {
  std::string path;      // the list's folder joined with the entry's name
  std::string name;      // its last component (the name as written when none)
  std::string expected;  // the digest as written
  std::string actual;    // lower-case hex; "" when the file was not digested
  bool ok = false;
  std::string err;
};

inline constexpr std::string_view kUnknownDigestLength = "无法识别哈希算法（长度非 32/40/64/96）";

// Reads the list at `list` (links followed, one leading byte-order mark
// dropped) and digests every entry's file, looked up below the list's
// folder; a name starting with "/" stands for itself. A plain name holding
// "\" is the file of that exact name when there is one, else "\" reads as
// "/" (lists made on Windows); an escaped name is always exact. Fails with "无法读取清单 {list}: {text}" when the list
// cannot be read or is not UTF-8, "清单中没有有效条目" when it holds no
// entry, and cancelled (fail_cancelled) when the flag is set before an entry. One
// report per entry before its file is touched.
Result<std::vector<VerifyRow>> verify_checksum_list(const ChosenFile& list, const ProgressCallback& progress,
                                                    const CancelFlag& cancel);

}  // namespace ordalis
