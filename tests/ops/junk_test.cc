// ctest-labels: tsan
#include "ops/junk.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr uint64_t kDay = 86400;
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
const std::vector<std::string> kAllGroups = {"macos", "windows", "temp", "dump"};

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void set_mtime(const std::string& path, int64_t seconds) {
  fs::last_write_time(path,
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{seconds}}));
}

// The threads of this process right now.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

struct Scan {
  Result<JunkReport> report;
  std::vector<Progress> reports;
};

Scan scan(const std::string& root, std::vector<std::string> groups = kAllGroups, JunkOptions options = {},
          const std::vector<std::string>* prefixes = nullptr) {
  Scan s;
  std::mutex mutex;
  const ProgressCallback progress = [&](const Progress& p) {
    std::lock_guard lock(mutex);
    s.reports.push_back(p);
  };
  CancelFlag cancel;
  s.report = prefixes ? scan_junk(root, groups, options, *prefixes, progress, cancel)
                      : scan_junk(root, groups, options, progress, cancel);
  return s;
}

// (path relative to `root`, group, pattern, size), in report order.
using Row = std::tuple<std::string, std::string, std::string, uint64_t>;
std::vector<Row> rows(const JunkReport& r, const std::string& root) {
  std::vector<Row> out;
  for (const JunkItem& i : r.items) {
    EXPECT_TRUE(i.path.starts_with(root + "/")) << i.path;
    EXPECT_EQ(i.name, fs::path(i.path).filename().string());
    out.emplace_back(i.path.substr(root.size() + 1), i.group, i.pattern, i.size);
  }
  return out;
}

std::set<std::string> listed(const JunkReport& r, const std::string& root) {
  std::set<std::string> out;
  for (const JunkItem& i : r.items) out.insert(i.path.substr(root.size() + 1));
  return out;
}

TEST(JunkRules, FirstMatcherOfTheEnabledGroupsDecides) {
  const std::vector<std::string> no_windows = {"macos", "temp", "dump"};
  const std::vector<std::string> no_dump = {"macos", "windows", "temp"};
  struct Case {
    std::vector<std::string> groups;
    std::string name;
    std::optional<std::tuple<std::string, std::string, bool>> match;  // group, pattern, age-checked
  };
  using M = std::tuple<std::string, std::string, bool>;
  const Case cases[] = {
      {kAllGroups, "a.tmp", M{"temp", "*.tmp", true}},
      {kAllGroups, ".DS_Store", M{"macos", ".DS_Store", false}},
      {kAllGroups, "~$a.tmp", M{"windows", "~$*", true}},
      {no_windows, "~$a.tmp", M{"temp", "*.tmp", true}},
      {kAllGroups, "._a.tmp", M{"macos", "._*", false}},
      {kAllGroups, "._", M{"macos", "._*", false}},
      {kAllGroups, "~$a.dmp", M{"windows", "~$*", true}},
      {kAllGroups, "Thumbs.db", M{"windows", "Thumbs.db", false}},
      {kAllGroups, "desktop.ini", M{"windows", "desktop.ini", false}},
      {kAllGroups, "x.temp", M{"temp", "*.temp", true}},
      {kAllGroups, ".x.swp", M{"temp", "*.swp", true}},
      {kAllGroups, "x.swo", M{"temp", "*.swo", true}},
      {kAllGroups, "notes~", M{"temp", "*~", true}},
      {kAllGroups, "~", M{"temp", "*~", true}},
      {kAllGroups, "film.crdownload", M{"temp", "*.crdownload", true}},
      {kAllGroups, "film.part", M{"temp", "*.part", true}},
      {kAllGroups, "app.dmp", M{"dump", "*.dmp", false}},
      {kAllGroups, "__core_dump__", M{"dump", "__core_dump__", true}},
      {kAllGroups, "core", M{"dump", "core.<pid>", true}},
      {kAllGroups, "core.4711", M{"dump", "core.<pid>", true}},
      {kAllGroups, "core.123", M{"dump", "core.<pid>", true}},
      // Letter case counts; near misses are no junk.
      {kAllGroups, "THUMBS.DB", std::nullopt},
      {kAllGroups, "A.TMP", std::nullopt},
      {kAllGroups, ".ds_store", std::nullopt},
      {kAllGroups, "a.tmp.txt", std::nullopt},
      {kAllGroups, "core.", std::nullopt},
      {kAllGroups, "core.12a", std::nullopt},
      {kAllGroups, "core2", std::nullopt},
      {kAllGroups, "core.txt", std::nullopt},
      {kAllGroups, "~x", std::nullopt},
      {kAllGroups, "", std::nullopt},
      {no_dump, "core", std::nullopt},
      {no_dump, "app.dmp", std::nullopt},
      {{"temp"}, ".DS_Store", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    const std::vector<JunkMatcher> matchers = junk_matchers(enabled_groups(builtin_junk_groups(), c.groups));
    const JunkMatcher* m = first_junk_match(matchers, c.name);
    ASSERT_EQ(m != nullptr, c.match.has_value());
    if (m) {
      EXPECT_EQ(M(m->group, m->text, m->age_checked), *c.match);
    }
  }
}

TEST(JunkRules, OneStarPatterns) {
  struct Case {
    std::string text, name;
    bool match;
  };
  const Case cases[] = {
      {"*.tmp", ".tmp", true}, {"*.tmp", "a.tmpx", false}, {"~$*", "~$", true},
      {"~$*", "x~$", false},   {"*", "anything", true},    {"a*b", "a*b", true},
      {"a*b", "axb", false},   {"*a*", "xa*", true},       {"*a*", "xab", false},
      {"", "", true},          {"", "x", false},           {"plain", "plain", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_name_pattern(c.text, c.name), c.match) << c.text << " / " << c.name;
  }
}

TEST(JunkRules, MatcherListOrderAndGroupSelection) {
  std::vector<std::string> texts;
  for (const JunkMatcher& m : junk_matchers(enabled_groups(builtin_junk_groups(), kAllGroups))) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{".DS_Store", "._*", "Thumbs.db", "desktop.ini", "~$*", "*.tmp", "*.temp",
                                             "*.swp", "*.swo", "*~", "*.crdownload", "*.part", "*.dmp", "__core_dump__",
                                             "core.<pid>"}));
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> groups;
  };
  const Case cases[] = {
      {{"dump", "macos"}, {"macos", "dump"}},  // built-in order, not the request's
      {{"temp", "temp", "nope"}, {"temp"}},    // once each; unknown ids ignored
      {{"Temp", "temp "}, {}},                 // byte for byte
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const JunkRuleGroup& g : enabled_groups(builtin_junk_groups(), c.ids)) got.push_back(g.id);
    EXPECT_EQ(got, c.groups);
  }
}

TEST(JunkRules, AgeRuleSaturatesInsteadOfWrapping) {
  const uint64_t now = 1'700'000'000;
  const int64_t n = static_cast<int64_t>(now);
  // The smallest day count whose seconds pass the u64 range: wrapped, it
  // would be 61,184 seconds, and a two-day-old file would count as old.
  const uint64_t past_range = kMaxU64 / kDay + 1;
  struct Case {
    const char* what;
    int64_t mtime;
    uint64_t days;
    bool too_recent;
  };
  const Case cases[] = {
      {"rule off", n, 0, false},
      {"rule off, future time", n + 1000, 0, false},
      {"exactly the minimum age", n - 7 * static_cast<int64_t>(kDay), 7, false},
      {"one second short", n - 7 * static_cast<int64_t>(kDay) + 1, 7, true},
      {"three days old", n - 3 * static_cast<int64_t>(kDay), 7, true},
      {"in the future", n + 10, 1, true},
      {"before 1970 reads as 0", 0, 7, false},
      {"the largest day count", 0, kMaxU64, true},
      {"a product past the range", n - 2 * static_cast<int64_t>(kDay), past_range, true},
      {"a sum past the range", std::numeric_limits<int64_t>::max(), 110'000'000'000'000, true},
  };
  for (const Case& c : cases) EXPECT_EQ(junk_too_recent(c.mtime, c.days, now), c.too_recent) << c.what;
}

TEST(JunkProtection, NormalisedForms) {
  EXPECT_EQ(normalize_protected_prefixes(protected_prefixes()),
            (std::vector<std::string>{"/system", "/usr", "/bin", "/sbin", "/private/etc", "/dev", "/library/apple",
                                      "/windows", "/program files", "/program files (x86)", "/programdata"}));
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Windows\\Temp", "/windows/temp"},
      {"d:/USR", "/usr"},
      {"c:", ""},
      {"x", "x"},
      {"\\\\server\\share", "//server/share"},
      {"/Ärger/ÇA", "/ärger/ça"},
      {"/bad-\xff", "/bad-\xef\xbf\xbd"},
      {"/x:y", "/x:y"},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(normalize_for_protection(path), normal) << path;
}

TEST(JunkProtection, WhichPrefixProtectsAFolder) {
  const std::vector<std::string> prefixes = default_protected_prefixes();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"C:\\Windows", "/windows"},
      {"C:\\Windows\\Temp", "/windows"},
      {"D:\\usr", "/usr"},
      {"D:\\System", "/system"},
      {"D:\\Windows.old", std::nullopt},
      {"C:\\Program Files (x86)", "/program files (x86)"},
      {"C:\\Program Files\\App", "/program files"},
      {"C:\\ProgramData", "/programdata"},
      {"\\\\server\\share\\Windows", std::nullopt},
      {"/Library/Apple/x", "/library/apple"},
      {"/Library", std::nullopt},
      {"/private/etc", "/private/etc"},
      {"/usr", "/usr"},
      {"/usr/share", "/usr"},
      {"/USR", "/usr"},
      {"/usrx", std::nullopt},
      {"/home/me/usr", std::nullopt},
      {"/home/me/Windows", std::nullopt},
      // The same folder written another way.
      {"//usr", "/usr"},
      {"/./usr", "/usr"},
      {"/home/../usr", "/usr"},
      {"/usr/", "/usr"},
      {"/../etc", "/etc"},
      {"/home/../home", std::nullopt},
      // This system's own folders.
      {"/etc", "/etc"},
      {"/boot/grub", "/boot"},
      {"/proc", "/proc"},
      {"/sys", "/sys"},
      {"/run/user", "/run"},
      {"/dev/shm", "/dev"},
      {"/lib", "/lib"},
      {"/lib32", "/lib32"},
      {"/lib64", "/lib64"},
      {"/libx32", "/libx32"},
      {"/var/lib/dpkg", "/var/lib"},
      {"/var/library", std::nullopt},
      {"/var", std::nullopt},
      {"/var/tmp", std::nullopt},
      {"/snap/core", "/snap"},
      {"/home", std::nullopt},
      {"/tmp", std::nullopt},
  };
  for (const auto& [path, prefix] : cases) {
    auto got = protecting_prefix(path, prefixes);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, prefix) << path;
  }
}

TEST(JunkScan, ReportsJunkLargestFirstThenByPath) {
  TempDir t;
  const std::string root = t.str();
  t.write("a.tmp", "123");
  t.write("a.tmp~", "123");
  t.write("b/x.tmp", "123");
  t.write(".DS_Store", "12345678");
  t.write("~$a.tmp", "12345");
  t.write("._a.tmp", "1");
  t.write("sub/deeper/Thumbs.db", "1234567890");
  t.write("core", "12");
  t.write("core.4711", "1234");
  t.write("app.dmp", "");
  t.write("bad\xff.tmp", "xx");
  for (const char* p : {"THUMBS.DB", "A.TMP", "core.txt", "plain.txt", "sub/notes.md"}) t.write(p, "not junk");
  fs::create_symlink(t.str() + "/plain.txt", t.str() + "/x.tmp");
  fs::create_symlink(t.str() + "/sub", t.str() + "/dir.tmp");
  fs::create_directory(t.str() + "/folder.tmp");

  const Scan s = scan(root);
  ASSERT_TRUE(s.report) << s.report.error();
  const JunkReport& r = *s.report;
  EXPECT_EQ(rows(r, root), (std::vector<Row>{
                               {"sub/deeper/Thumbs.db", "windows", "Thumbs.db", 10},
                               {".DS_Store", "macos", ".DS_Store", 8},
                               {"~$a.tmp", "windows", "~$*", 5},
                               {"core.4711", "dump", "core.<pid>", 4},
                               {"a.tmp", "temp", "*.tmp", 3},
                               {"a.tmp~", "temp", "*~", 3},
                               {"b/x.tmp", "temp", "*.tmp", 3},
                               {"bad\xef\xbf\xbd.tmp", "temp", "*.tmp", 2},
                               {"core", "dump", "core.<pid>", 2},
                               {"._a.tmp", "macos", "._*", 1},
                               {"app.dmp", "dump", "*.dmp", 0},
                           }));
  EXPECT_EQ(r.count, 11u);
  EXPECT_EQ(r.total_bytes, 41u);
  // Files only: no folder, no link.
  EXPECT_EQ(r.scanned, 16u);
  EXPECT_EQ(r.skipped_owned, 0u);
  EXPECT_EQ(r.skipped_age, 0u);
  EXPECT_EQ(r.skipped_protected, 0u);
  EXPECT_TRUE(s.reports.empty());

  // Hidden entries are left out on request, with all they hold.
  t.write(".cache/old.tmp", "x");
  const Scan hidden = scan(root, kAllGroups, {.skip_hidden = true});
  ASSERT_TRUE(hidden.report);
  EXPECT_EQ(listed(*hidden.report, root).count(".DS_Store"), 0u);
  EXPECT_EQ(listed(*hidden.report, root).count(".cache/old.tmp"), 0u);
  EXPECT_EQ(hidden.report->count, 9u);
  EXPECT_EQ(listed(*scan(root).report, root).count(".cache/old.tmp"), 1u);
}

TEST(JunkScan, AgeRuleAppliesOnlyToTheDecidingMatcher) {
  TempDir t;
  const std::string root = t.str();
  const int64_t now = now_seconds();
  const int64_t day = static_cast<int64_t>(kDay);
  const struct {
    const char* name;
    int64_t mtime;
  } files[] = {
      {"fresh.tmp", now - 3 * day},
      {"ripe.tmp", now - 7 * day},  // exactly the minimum when the scan starts, older after
      {"almost.tmp", now - 7 * day + 120},
      {"future.tmp", now + day},
      {"ancient.tmp", 1000},
      {"fresh.dmp", now},  // "*.dmp" is not age-checked
      {"._fresh", now},
      {"~$a.dmp", now},  // "~$*" decides: too young, "*.dmp" never tried
      {"core", now},
      {"core.99", 1000},
  };
  for (const auto& f : files) set_mtime(t.write(f.name, "x"), f.mtime);

  struct Case {
    uint64_t days;
    std::vector<std::string> groups;
    std::set<std::string> listed;
    uint64_t skipped_age;
  };
  const std::set<std::string> all = {"fresh.tmp", "ripe.tmp", "almost.tmp", "future.tmp", "ancient.tmp",
                                     "fresh.dmp", "._fresh",  "~$a.dmp",    "core",       "core.99"};
  const Case cases[] = {
      {0, kAllGroups, all, 0},
      {7, kAllGroups, {"ripe.tmp", "ancient.tmp", "fresh.dmp", "._fresh", "core.99"}, 5},
      {7, {"temp", "dump"}, {"ripe.tmp", "ancient.tmp", "fresh.dmp", "~$a.dmp", "core.99"}, 4},
      // Too many days to count in seconds: nothing age-checked is old enough.
      {kMaxU64, kAllGroups, {"fresh.dmp", "._fresh"}, 8},
      {kMaxU64 / kDay + 1, kAllGroups, {"fresh.dmp", "._fresh"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    const Scan s = scan(root, c.groups, {.min_age_days = c.days});
    ASSERT_TRUE(s.report) << s.report.error();
    EXPECT_EQ(listed(*s.report, root), c.listed);
    EXPECT_EQ(s.report->skipped_age, c.skipped_age);
    EXPECT_EQ(s.report->scanned, 10u);
  }
}

TEST(JunkScan, ProtectedFoldersArePrunedAndCountedOnce) {
  TempDir t;
  const std::string root = t.str();
  for (const char* p : {"usr/x.tmp", "usr/deep/y.tmp", "usr/deep/er/z.tmp", "Windows/w.tmp", "Windows.old/o.tmp",
                        "Program Files (x86)/p.tmp", "Program Files/q.tmp", "keep/k.tmp", "keep/usr/u.tmp"}) {
    t.write(p, "x");
  }
  const std::vector<std::string> prefixes = normalize_protected_prefixes(
      std::vector<std::string_view>{root + "/usr/", root + "\\Windows\\", root + "/Program Files"});
  const Scan s = scan(root, kAllGroups, {}, &prefixes);
  ASSERT_TRUE(s.report) << s.report.error();
  EXPECT_EQ(listed(*s.report, root),
            (std::set<std::string>{"Windows.old/o.tmp", "Program Files (x86)/p.tmp", "keep/k.tmp", "keep/usr/u.tmp"}));
  EXPECT_EQ(s.report->skipped_protected, 3u);
  EXPECT_EQ(s.report->scanned, 4u);

  // A protected root is pruned itself: nothing is seen.
  for (const std::string& r : {root + "/usr", root + "/usr/deep", root + "//usr/", root + "/keep/../usr"}) {
    SCOPED_TRACE(r);
    const Scan inside = scan(r, kAllGroups, {}, &prefixes);
    ASSERT_TRUE(inside.report) << inside.report.error();
    EXPECT_EQ(inside.report->count, 0u);
    EXPECT_EQ(inside.report->scanned, 0u);
    EXPECT_EQ(inside.report->skipped_protected, 1u);
  }
  // The built-in list on this system's real folders.
  for (const char* r : {"/usr", "/usr/share", "//usr", "/./etc", "/tmp/../usr", "/proc"}) {
    SCOPED_TRACE(r);
    const Scan system = scan(r);
    ASSERT_TRUE(system.report) << system.report.error();
    EXPECT_EQ(system.report->scanned, 0u);
    EXPECT_EQ(system.report->skipped_protected, 1u);
  }
}

TEST(JunkScan, LinksAreNeitherCountedNorEntered) {
  TempDir t;
  t.write("root/a.tmp", "x");
  t.write("outside/b.tmp", "x");
  fs::create_symlink(t.str() + "/outside", t.str() + "/root/to-outside.tmp");
  fs::create_symlink(t.str() + "/root/a.tmp", t.str() + "/root/x.tmp");
  fs::create_symlink(t.str() + "/nowhere", t.str() + "/root/dangling.tmp");
  fs::create_symlink(t.str() + "/root", t.str() + "/root-link");
  const Scan s = scan(t.str() + "/root");
  ASSERT_TRUE(s.report);
  EXPECT_EQ(listed(*s.report, t.str() + "/root"), (std::set<std::string>{"a.tmp"}));
  EXPECT_EQ(s.report->scanned, 1u);
  // A root that is itself a link passes as a folder but is not entered,
  // however it is written.
  for (const std::string& r : {t.str() + "/root-link", t.str() + "/root-link/"}) {
    const Scan via_link = scan(r);
    ASSERT_TRUE(via_link.report) << via_link.report.error();
    EXPECT_EQ(via_link.report->count, 0u) << r;
    EXPECT_EQ(via_link.report->scanned, 0u) << r;
  }
}

TEST(JunkScan, UnreadableFoldersAndFilesAreLeftOutSilently) {
  TempDir t;
  const std::string root = t.str();
  t.write("ok.tmp", "x");
  t.write("locked/in.tmp", "x");
  const std::string vanishing = t.write("open/gone.tmp", "x");
  t.write("open/there.tmp", "x");
  testing::ScopedFault list(platform::FaultOp::kListDir, root + "/locked", EACCES);
  platform::inject_fault(platform::FaultOp::kStat, vanishing, ENOENT);
  const Scan s = scan(root);
  ASSERT_TRUE(s.report) << s.report.error();
  EXPECT_EQ(listed(*s.report, root), (std::set<std::string>{"ok.tmp", "open/there.tmp"}));
  // The file whose metadata failed was still seen.
  EXPECT_EQ(s.report->scanned, 3u);
}

TEST(JunkScan, RefusalsOfTheOperation) {
  TempDir t;
  // A root that is no folder has nothing below it; a junk file as the root
  // is not itself listed.
  const std::string file = t.write("file.tmp", "x");
  for (const std::string& root : {file, t.str() + "/missing", std::string()}) {
    const Scan s = scan(root);
    ASSERT_TRUE(s.report) << root << ": " << s.report.error();
    EXPECT_TRUE(s.report->items.empty()) << root;
    EXPECT_EQ(s.report->scanned, 0u) << root;
  }
  for (const std::vector<std::string>& ids : {std::vector<std::string>{}, {"nope", "MACOS"}}) {
    const Scan s = scan(t.str(), ids);
    ASSERT_FALSE(s.report);
    EXPECT_EQ(s.report.error(), "未启用任何规则组");
  }
}

TEST(JunkScan, ProgressEvery512FilesFromTheScanningThread) {
  TempDir t;
  for (int i = 0; i < 511; ++i) t.write(fmt::format("d{}/f{}", i % 7, i), "");
  const Scan below = scan(t.str());
  ASSERT_TRUE(below.report);
  EXPECT_EQ(below.report->scanned, 511u);
  EXPECT_TRUE(below.reports.empty());

  t.write("last", "");
  const Scan at = scan(t.str());
  ASSERT_TRUE(at.report);
  EXPECT_EQ(at.report->scanned, 512u);
  ASSERT_EQ(at.reports.size(), 1u);
  EXPECT_EQ(at.reports[0].done, 512u);
  ASSERT_TRUE(at.reports[0].current.has_value());
  EXPECT_FALSE(at.reports[0].current->empty());
  EXPECT_FALSE(at.reports[0].total.has_value());
  EXPECT_FALSE(at.reports[0].phase.has_value());
}

TEST(JunkScan, CancelStopsAndJoinsEveryWorker) {
  TempDir t;
  // More folders than the walk lets wait for the caller: at the first
  // report its workers are still there, held back.
  for (int i = 0; i < 4500; ++i) t.write(fmt::format("d{}/e{}/{}.tmp", i % 50, i % 1500, i), "");
  // A whole scan first: a sanitizer's runtime starts a thread of its own
  // with the first thread made, and stays.
  ASSERT_TRUE(scan(t.str(), {"macos"}).report);
  const size_t before = thread_count();
  size_t during = 0;
  CancelFlag cancel;
  const ProgressCallback progress = [&](const Progress&) {
    during = thread_count();
    cancel.set();
  };
  auto r = scan_junk(t.str(), kAllGroups, {}, progress, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已取消");
  EXPECT_GT(during, before);
  EXPECT_EQ(thread_count(), before);

  // A flag set before the start: nothing is walked.
  auto early = scan_junk(t.str(), kAllGroups, {}, {}, cancel);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "已取消");
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace ordalis
