#pragma once
// What the checksum job and the verification share beyond checksum.h.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "ops/checksum.h"
#include "ops/kit/digest.h"
#include "ops/kit/ordered_parallel.h"

namespace ordalis {

// Files in flight at once. Many, so that cores are not kept waiting for
// each other's hand-over of small files (that costs most when the machine
// is busy) nor behind one big file; what is in flight is a path and a
// result, and reads stop at once after a cancel.
inline constexpr size_t kChecksumWindow = 16384;

// The last component of a path, as page text; "" when it has none.
std::string name_of(std::string_view path);

// What one file's read may use and must heed while it is in flight.
struct ReadShare {
  const Spread* spread = nullptr;               // a big file's pieces go to idle workers
  const std::function<bool()>* stop = nullptr;  // true: its result is no longer wanted
};

// ReadShare for a file in flight in a checksum run: pieces fan out to the
// run's idle workers, and the read stops once the run has stopped, or once
// the flag is set while the file is not yet reported (its report, looking
// at the flag first, will then stop the run; a reported file is read to
// its end).
class InFlightRead {
 public:
  InFlightRead(const InFlight& item, const CancelFlag& cancel)
      : spread_([&item](size_t count, const std::function<void(size_t)>& piece) { item.fan_out(count, piece); }),
        stop_([&item, &cancel] { return item.abandoned() || (cancel.is_set() && !item.announced()); }) {}
  ReadShare share() const { return {&spread_, &stop_}; }

 private:
  const Spread spread_;
  const std::function<bool()> stop_;
};

// digest_file of checksum.h, with what the read may share and heed.
Result<FileDigest> digest_file(const ChosenFile& file, std::span<const DigestChoice> choices,
                               std::optional<std::string_view> expected, const ReadShare& share);

}  // namespace ordalis
