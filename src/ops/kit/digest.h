#pragma once
// Message digests over files: MD5, SHA-1, SHA-256 (OpenSSL) and BLAKE3
// (the official C library, the same digests as b3sum). One read can feed
// several digests at once.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "platform/file.h"

namespace ordalis {

enum class DigestAlgo : uint8_t { kMd5, kSha1, kSha256, kBlake3 };

// The raw bytes of one digest (16, 20 or 32 of them).
struct DigestBytes {
  std::array<uint8_t, 32> bytes{};
  uint8_t size = 0;

  std::span<const uint8_t> view() const { return {bytes.data(), size}; }
  bool operator==(const DigestBytes&) const = default;
  auto operator<=>(const DigestBytes&) const = default;
};

// Lower-case hexadecimal, two characters per byte, high nibble first.
std::string hex_text(std::span<const uint8_t> bytes);
inline std::string hex_text(const DigestBytes& d) { return hex_text(d.view()); }

// Feeds bytes to one or more digests at once.
class Digester {
 public:
  explicit Digester(std::initializer_list<DigestAlgo> algos) : Digester(std::span(algos.begin(), algos.size())) {}
  explicit Digester(std::span<const DigestAlgo> algos);
  ~Digester();
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;

  void update(const void* data, size_t size);
  // The digests in the order the algorithms were given. Once only.
  std::array<DigestBytes, 4> finish();
  // BLAKE3 is an extendable-output function: the first `size` bytes of its
  // output for what was fed so far (the standard digest is the first 32).
  // Needs kBlake3 among the algorithms; any time, as often as wanted.
  std::vector<uint8_t> blake3_output(size_t size) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// BLAKE3 of a piece of memory (the duplicate finder's head digest).
DigestBytes blake3_of(const void* data, size_t size);

struct StreamOptions {
  // Bytes per read: large enough for the widest SIMD path of BLAKE3, small
  // enough to stay in the core's L2 cache.
  size_t chunk = 256 * 1024;
  // Reads stop after this many bytes; the caller learns whether more
  // followed (`StreamResult::more`), so a file that grew since it was
  // measured is noticed without reading it to its end.
  uint64_t limit = UINT64_MAX;
  // A buffer of `chunk` bytes of the caller's, reused across files (many
  // small files make a fresh allocation per file the larger cost); null:
  // one of the call's own.
  char* buffer = nullptr;
  // Looked at between chunks; when set the stream fails cancelled.
  const CancelFlag* cancel = nullptr;
  // The same for a condition of the caller's: true ends the stream so.
  const std::function<bool()>* stop = nullptr;
};

struct StreamResult {
  uint64_t bytes = 0;  // bytes digested
  bool more = false;   // the file held more than `limit` bytes
};

// Reads `file` from its current position to its end (or `limit`) through
// one buffer of `chunk` bytes, feeding `digester`. A failed read fails with
// the system's text alone.
Result<StreamResult> digest_stream(platform::RegularFile& file, Digester& digester, const StreamOptions& options);

// BLAKE3's tree lets one file be hashed on several threads: its input is
// cut into pieces that are whole subtrees, hashed each on its own, and
// their chaining values are joined as the tree joins them.

// Runs piece(0) .. piece(count - 1), perhaps several at once, and returns
// once all have run (InFlight::fan_out; a plain loop does too).
using Spread = std::function<void(size_t count, const std::function<void(size_t)>& piece)>;

struct TreeOptions {
  // Bytes per piece: a power of two, at least BLAKE3's chunk of 1,024.
  uint64_t piece = 1 << 20;
  // Bytes per read inside a piece: a multiple of 1,024 and at most
  // `piece`, into a buffer of the reading thread's own.
  size_t chunk = 256 * 1024;
  const Spread* spread = nullptr;  // null: one piece after another
  // Looked at before each read; true fails the digest cancelled.
  const std::function<bool()>* stop = nullptr;
};

// The root node of a BLAKE3 tree: its output of any length.
class Blake3Root {
 public:
  // The first `size` bytes of the output; the first 32 are the digest.
  std::vector<uint8_t> output(size_t size) const;

 private:
  friend Result<std::optional<Blake3Root>> blake3_tree(platform::RegularFile&, uint64_t, const TreeOptions&);
  std::array<uint8_t, 64> children_{};  // the chaining values of its two children
};

// BLAKE3 of a file of `size` bytes, read with read_at (the file's position
// stays where it is). Fails with the system's text of a failed read, or
// cancelled (fail_cancelled) when stopped. Answers nullopt, for the caller to stream
// the file from its start, when it is no longer than one piece or did not
// hold exactly `size` bytes (it changed while it was read).
Result<std::optional<Blake3Root>> blake3_tree(platform::RegularFile& file, uint64_t size, const TreeOptions& options);

}  // namespace ordalis
