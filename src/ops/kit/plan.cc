#include "ops/kit/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/copy.h"
#include "platform/fs.h"
#include "platform/mount_id.h"
#include "platform/open_files.h"
#include "platform/page_path.h"
#include "platform/write.h"

namespace ordalis {

namespace pf = platform;

namespace {

// An organize move, from the chosen folder into a category folder in it
// or back (the page's undo). The folder the two paths share is opened as
// named, links followed, as the preview took it; below it no link is
// followed: a category folder that is a link (whoever may write in a
// shared folder can plant one, and archives unpack them) would take the
// file out of the chosen folder. The rename goes between the folders
// opened, so a link planted after they were opened leads nowhere either.
// "" when done, else the failure's text.
std::string move_below_shared_folder(const std::string& from, const std::string& to, SharedFolderCache& shared) {
  const std::optional<pf::SharedFolder> split = pf::split_at_shared_folder(from, to);
  // One path absolute and the other not: no folder is known to hold both.
  if (!split) return fmt::format("移动失败: {}", pf::system_error_text(EINVAL));
  if (!shared.open || shared.path != split->base) {
    shared.open.reset();
    auto opened = pf::OpenFolder::open(split->base, pf::Links::kFollow);
    if (!opened) return "源文件不存在";
    shared = {split->base, std::move(*opened)};
  }
  const pf::OpenFolder& base = *shared.open;
  // One end of a move is mostly the base itself, which serves as it is.
  std::optional<pf::OpenFolder> source_below, target_below;
  if (!split->from_folder.empty()) {
    auto opened = base.open_below(split->from_folder, pf::Missing::kFail);
    if (!opened) return "源文件不存在";
    source_below = std::move(*opened);
  }
  // The folders made for this move go again when the move fails: a failed
  // organize leaves no empty category folders behind.
  std::vector<pf::OpenFolder::Made> made;
  if (!split->to_folder.empty()) {
    auto opened = base.open_below(split->to_folder, pf::Missing::kMake, split->base, &made);
    if (!opened) {
      pf::remove_made_folders(made);
      return fmt::format("创建分类目录失败: {}", opened.error());
    }
    target_below = std::move(*opened);
  }
  const pf::OpenFolder& source = source_below ? *source_below : base;
  const pf::OpenFolder& target = target_below ? *target_below : base;
  if (auto moved = pf::rename_no_replace_at(source, split->from_name, target, split->to_name, from); !moved) {
    target_below.reset();
    pf::remove_made_folders(made);
    return fmt::format("移动失败: {}", moved.error());
  }
  return "";
}

// The action on OS paths whose source was found and whose target was
// free a moment ago: "" when done, else the failure's text.
std::string act(const std::string& from, const std::string& to, ApplyAction action, SharedFolderCache* shared) {
  switch (action) {
    case ApplyAction::kRename:
      if (auto renamed = pf::rename_no_replace(from, to); !renamed) {
        return fmt::format("重命名失败: {}", renamed.error());
      }
      return "";
    case ApplyAction::kMakeParentAndRename: {
      if (shared) return move_below_shared_folder(from, to, *shared);
      SharedFolderCache own;
      return move_below_shared_folder(from, to, own);
    }
    case ApplyAction::kCopy:
    case ApplyAction::kMove: break;  // apply_copies' own
  }
  return "";
}

// An item's two ends as OS paths, looked up before its action: "" when
// the source is there and the target free, else why the item stops.
// Most page texts are the paths themselves: no copies for those.
class Ends {
 public:
  Ends(const std::string& from_text, const std::string& to_text) {
    from_ = pf::page_text_is_path(from_text) ? &from_text : &(from_buffer_ = pf::page_path(from_text));
    if (!pf::path_exists(*from_)) {
      refusal_ = "源文件不存在";
      return;
    }
    if (pf::page_text_is_path(to_text)) {
      to_ = &to_text;
    } else if (Result<std::string> to = pf::page_new_path(to_text, *from_)) {
      to_ = &(to_buffer_ = std::move(*to));
    } else {
      refusal_ = std::move(to.error());
      return;
    }
    if (pf::entry_exists(*to_)) refusal_ = "目标已存在";
  }
  Ends(const Ends&) = delete;
  Ends& operator=(const Ends&) = delete;

  const std::string& refusal() const { return refusal_; }
  const std::string& from() const { return *from_; }
  const std::string& to() const { return *to_; }

 private:
  const std::string* from_ = nullptr;
  const std::string* to_ = nullptr;
  std::string from_buffer_, to_buffer_, refusal_;
};

// Whether a rename from `from` to `to` is sure to be refused as between
// two file systems (the folders that hold them are on different mounts),
// and so cannot change anything.
bool rename_cannot_succeed(const std::string& from, const std::string& to) {
  const auto folder_of = [](const std::string& path) { return std::string(pf::parent_path(path).value_or(".")); };
  const std::optional<uint64_t> a = pf::mount_id_of(folder_of(from), true);
  const std::optional<uint64_t> b = pf::mount_id_of(folder_of(to), true);
  return a && b && *a != *b;
}

// apply_copies' work: each item is carried out as far as the flush to the
// disk; the copies made wait, unnamed, until the batch is full or an item
// needs what they will change, then are flushed together and named.
class CopyRun {
 public:
  CopyRun(std::vector<TransferPlanItem>& results, ApplyAction action, const CancelFlag& cancel,
          const std::function<void()>& counted, CopyBatchLimits limits)
      : results_(results),
        is_move_(action == ApplyAction::kMove),
        failed_(is_move_ ? "移动失败: " : "复制失败: "),
        cancel_(cancel),
        counted_(counted),
        limits_(limits) {
    // A quarter of what the process may hold open, for the rest of it.
    const uint64_t open_budget = pf::open_file_limit() / (4 * pf::kStagedCopyDescriptors);
    limits_.files = static_cast<size_t>(std::clamp<uint64_t>(open_budget, 1, std::max<size_t>(limits_.files, 1)));
  }

  // Carries out results_[i] (its from and to as sent), now or in a batch.
  void carry_out(size_t i) {
    if (cancel_.is_set()) {
      discard_waiting();
      results_[i].reason = std::string(kCancelledText);
      return;
    }
    if (attempt(i)) return;
    flush();
    if (cancel_.is_set()) {
      results_[i].reason = std::string(kCancelledText);
      return;
    }
    // Nothing waits now: this attempt is final.
    attempt(i);
  }

  // Names what still waits.
  void finish() { flush(); }

 private:
  struct Waiting {
    size_t index;
    pf::StagedCopy copy;
    std::string from;    // a move's source, removed once the copy is named
    std::string reason;  // the naming's failure
    bool named = false;
  };

  // Carries the item out, or stages its copy; false, with nothing
  // changed, when the copies waiting must be named first.
  bool attempt(size_t i) {
    const bool waiting = !waiting_.empty();
    const Ends ends(results_[i].from, results_[i].to);
    // A failure may be one of the waiting copies' making (a source that
    // is one of their names, a target that a waiting move frees): only
    // with them named is it the item's own.
    if (!ends.refusal().empty()) return !waiting && settle(i, ends.refusal());
    if (is_move_) {
      if (waiting && !rename_cannot_succeed(ends.from(), ends.to())) return false;
      auto renamed = pf::rename_for_move(ends.from(), ends.to());
      if (!renamed) return !waiting && settle(i, failed_ + renamed.error());
      if (*renamed == pf::MoveRename::kRenamed) return settle(i, "");
    }
    auto staged = pf::stage_copy(ends.from(), ends.to());
    if (!staged) return !waiting && settle(i, failed_ + staged.error());
    // The same file as a waiting move's source: that move removes it first.
    if (is_move_) {
      for (const Waiting& w : waiting_) {
        if (w.copy.source() == staged->source()) return false;
      }
    }
    bytes_ += staged->size();
    waiting_.push_back({i, std::move(*staged), is_move_ ? ends.from() : std::string(), "", false});
    if (waiting_.size() >= limits_.files || bytes_ >= limits_.bytes) flush();
    return true;
  }

  bool settle(size_t i, std::string reason) {
    results_[i].ok = reason.empty();
    results_[i].reason = std::move(reason);
    if (counted_) counted_();
    return true;
  }

  void discard_waiting() {
    for (const Waiting& w : waiting_) results_[w.index].reason = std::string(kCancelledText);
    waiting_.clear();
    bytes_ = 0;
  }

  void flush() {
    if (waiting_.empty()) return;
    std::vector<pf::StagedCopy*> copies;
    copies.reserve(waiting_.size());
    for (Waiting& w : waiting_) copies.push_back(&w.copy);
    pf::flush_staged_copies(copies);
    // Named and counted one at a time, as one item after another would
    // be; a move's result waits for its source's removal, which waits
    // for the names to be on the disk.
    size_t end = waiting_.size();
    std::vector<pf::StagedCopy*> named;
    for (size_t k = 0; k < waiting_.size(); ++k) {
      if (cancel_.is_set()) {
        for (size_t rest = k; rest < waiting_.size(); ++rest) {
          results_[waiting_[rest].index].reason = std::string(kCancelledText);
        }
        end = k;
        break;
      }
      Waiting& w = waiting_[k];
      auto outcome = w.copy.name();
      if (!outcome) {
        w.reason = failed_ + outcome.error();
      } else if (*outcome == pf::CreateOutcome::kTaken) {
        w.reason = "目标已存在";
      } else {
        w.named = true;
        named.push_back(&w.copy);
      }
      if (!is_move_) settle(w.index, std::move(w.reason));
    }
    if (is_move_) {
      pf::sync_folders_of(named);
      for (size_t k = 0; k < end; ++k) {
        Waiting& w = waiting_[k];
        if (w.named) {
          if (auto removed = pf::remove_file(w.from); !removed) {
            w.reason = fmt::format("已复制到目标但删除源失败: {}", removed.error());
          }
        }
        settle(w.index, std::move(w.reason));
      }
    }
    waiting_.clear();
    bytes_ = 0;
  }

  std::vector<TransferPlanItem>& results_;
  const bool is_move_;
  const std::string failed_;
  const CancelFlag& cancel_;
  const std::function<void()>& counted_;
  CopyBatchLimits limits_;
  std::vector<Waiting> waiting_;
  uint64_t bytes_ = 0;
};

}  // namespace

std::vector<TransferPlanItem> apply_copies(std::span<const TransferPlanItem> items, ApplyAction action,
                                           const CancelFlag& cancel, const std::function<void()>& counted,
                                           CopyBatchLimits limits) {
  std::vector<TransferPlanItem> results = apply_ok_items(items, [](const TransferPlanItem& item) {
    return TransferPlanItem{item.from, item.to, false, ""};
  });
  CopyRun run(results, action, cancel, counted, limits);
  for (size_t i = 0; i < results.size(); ++i) run.carry_out(i);
  run.finish();
  return results;
}

TransferPlanItem apply_step(const std::string& from_text, const std::string& to_text, ApplyAction action,
                            SharedFolderCache* shared) {
  if (action == ApplyAction::kCopy || action == ApplyAction::kMove) {
    const TransferPlanItem one{from_text, to_text, true, ""};
    return std::move(apply_copies(std::span(&one, 1), action, CancelFlag(), {}).front());
  }
  TransferPlanItem out{from_text, to_text, false, ""};
  const Ends ends(from_text, to_text);
  out.reason = ends.refusal().empty() ? act(ends.from(), ends.to(), action, shared) : ends.refusal();
  out.ok = out.reason.empty();
  return out;
}

TransferPlanItem apply_rename_item(const PlanItem& item) {
  return apply_step(item.from, item.to, ApplyAction::kRename);
}

std::vector<TransferPlanItem> apply_rename_plan(std::span<const PlanItem> items) {
  return apply_ok_items(items, apply_rename_item);
}

}  // namespace ordalis
