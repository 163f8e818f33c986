#include "ops/checksum.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "blake3.h"
#include "ops/kit/digest.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr std::string_view kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kAbcBlake3 = "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85";
constexpr std::string_view kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
constexpr std::string_view kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";

ChosenFile chosen(const std::string& path) { return {path, path}; }

std::string blake3_long_hex(std::string_view data, size_t bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  std::vector<uint8_t> out(bytes);
  blake3_hasher_finalize(&h, out.data(), bytes);
  std::string s;
  for (uint8_t b : out) s += fmt::format("{:02x}", b);
  return s;
}

// What a run reported, in order.
struct Recorder {
  std::mutex mutex;
  std::vector<Progress> reports;
  ProgressCallback callback() {
    return [this](const Progress& p) {
      std::lock_guard lock(mutex);
      reports.push_back(p);
    };
  }
};

// Reads of chosen files held through the seam: every read of such a file
// after its first waits until the gate opens, and all are counted. A wait
// that would never end (a report that comes only once the file is read)
// gives up after a long while and shows as a failure, not as a hang.
class HeldReads {
 public:
  ~HeldReads() {
    open();
    platform::clear_faults();
  }
  void hold(const std::string& path) {
    platform::inject_read_hook(path, [this, path] {
      std::unique_lock lock(mutex_);
      if (++reads_[path] < 2) return;
      if (!opened_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; })) timed_out_ = true;
    });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool timed_out() const {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }
  size_t reads(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = reads_.find(path);
    return it == reads_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  bool timed_out_ = false;
  std::map<std::string, size_t> reads_;
};

// A checksum job or a verification of the same files (a list of their
// SHA-256 digests beside them), each giving its rows' digests.
enum class Job { kHash, kHashBlake3, kVerify };

Result<std::vector<std::string>> run_over(Job run, const TempDir& t, const std::vector<ChosenFile>& files,
                                          const ProgressCallback& progress, const CancelFlag& cancel) {
  std::vector<std::string> digests;
  if (run != Job::kVerify) {
    const HashAlgo algo = run == Job::kHash ? HashAlgo::kSha256 : HashAlgo::kBlake3;
    for (const ChecksumRow& r : hash_files(files, algo, progress, cancel))
      digests.push_back(r.err.empty() ? r.hash : r.err);
    return digests;
  }
  std::string list;
  for (const ChosenFile& f : files) {
    // Read past the seam, whose holds are for the run.
    const std::string content = testing::file_content(f.path);
    Digester sha256{DigestAlgo::kSha256};
    sha256.update(content.data(), content.size());
    list += hex_text(sha256.finish()[0]) + "  " + fs::path(f.text).filename().string() + "\n";
  }
  auto rows = verify_checksum_list(chosen(t.write("SUMS", list)), progress, cancel);
  if (!rows) return fail(std::move(rows.error()));
  for (const VerifyRow& r : *rows) digests.push_back(r.ok ? r.actual : "not ok: " + r.err);
  return digests;
}

std::string_view run_name(Job run) {
  return run == Job::kHash ? "hash" : run == Job::kHashBlake3 ? "hash blake3" : "verify";
}

TEST(ParseHashAlgo, FullLowerCaseThenExactName) {
  const struct {
    std::string_view name;
    std::optional<HashAlgo> algo;
  } cases[] = {
      {"md5", HashAlgo::kMd5},       {"MD5", HashAlgo::kMd5},       {"Sha1", HashAlgo::kSha1},
      {"SHA256", HashAlgo::kSha256}, {"BLAKE3", HashAlgo::kBlake3}, {" sha256", std::nullopt},
      {"sha256 ", std::nullopt},     {"sha-256", std::nullopt},     {"", std::nullopt},
      {"sha512", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hash_algo(c.name), c.algo) << c.name;
  EXPECT_EQ(hash_algo_label(HashAlgo::kMd5), "MD5");
  EXPECT_EQ(hash_algo_label(HashAlgo::kSha1), "SHA-1");
  EXPECT_EQ(hash_algo_label(HashAlgo::kSha256), "SHA-256");
  EXPECT_EQ(hash_algo_label(HashAlgo::kBlake3), "blake3");
}

TEST(DigestFile, ExpectedValueIsTrimmedSameLengthAndAsciiCaseBlind) {
  TempDir t;
  const std::string file = t.write("abc", "abc");
  std::string upper(kAbcSha256);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string expected;
    bool matches;
  } cases[] = {
      {std::string(kAbcSha256), true},
      {upper, true},
      {" \t" + std::string(kAbcSha256) + "\r\n", true},
      {"\u3000" + upper + "\u00a0", true},
      {std::string(kAbcSha256) + "0", false},
      {std::string(kAbcSha256.substr(1)), false},
      {std::string(kAbcSha256.substr(0, 63)), false},
      {"", false},
      {std::string(kAbcBlake3), false},
  };
  for (const auto& c : cases) {
    auto d = digest_file(chosen(file), HashAlgo::kSha256, c.expected);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->matches, c.matches) << c.expected;
    EXPECT_EQ(d->hash, kAbcSha256);
  }
  auto plain = digest_file(chosen(file), HashAlgo::kSha256, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->matches, std::nullopt);
  EXPECT_EQ(plain->size, 3u);
  EXPECT_EQ(plain->algo, "SHA-256");
  EXPECT_EQ(plain->name, "abc");
}

TEST(DigestFile, SixtyFourDigitsPassAsSha256OrBlake3AndNinetySixAsLongBlake3) {
  TempDir t;
  const std::string file = t.write("abc", "abc");
  const std::span<const DigestChoice> c64 = digest_choices_for_length(64);
  const struct {
    std::string expected;
    std::span<const DigestChoice> choices;
    std::string_view hash;
    std::string_view algo;
    bool matches;
  } cases[] = {
      {std::string(kAbcSha256), c64, kAbcSha256, "SHA-256", true},
      {std::string(kAbcBlake3), c64, kAbcBlake3, "blake3", true},
      {std::string(64, '0'), c64, kAbcSha256, "SHA-256", false},
      {std::string(kAbcMd5), digest_choices_for_length(32), kAbcMd5, "MD5", true},
      {std::string(kAbcSha1), digest_choices_for_length(40), kAbcSha1, "SHA-1", true},
  };
  for (const auto& c : cases) {
    auto d = digest_file(chosen(file), c.choices, c.expected);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->hash, c.hash) << c.expected;
    EXPECT_EQ(d->algo, c.algo) << c.expected;
    EXPECT_EQ(d->matches, c.matches) << c.expected;
  }
  // BLAKE3's longer output starts with its standard digest.
  const std::string long_hex = blake3_long_hex("abc", 48);
  ASSERT_TRUE(long_hex.starts_with(kAbcBlake3));
  auto d = digest_file(chosen(file), digest_choices_for_length(96), long_hex);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->hash, long_hex);
  EXPECT_EQ(d->matches, true);
  for (size_t length : {0, 8, 31, 33, 63, 65, 95, 128})
    EXPECT_TRUE(digest_choices_for_length(length).empty()) << length;
}

TEST(DigestFile, OnlyRegularFilesAreReadLinksFollowed) {
  TempDir t;
  const std::string file = t.write("abc", "abc");
  const std::string dir = t.mkdir("folder");
  const std::string fifo = t.str() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(file, t.str() + "/link");
  const struct {
    std::string path;
    std::string err;  // "" when it is digested
  } cases[] = {
      {t.str() + "/missing", "无法打开 " + t.str() + "/missing: No such file or directory (os error 2)"},
      {dir, "无法打开 " + dir + ": Is a directory (os error 21)"},
      // Neither can block or run forever.
      {fifo, "无法打开 " + fifo + ": Invalid argument (os error 22)"},
      {"/dev/zero", "无法打开 /dev/zero: Invalid argument (os error 22)"},
      {"", "无法打开 : No such file or directory (os error 2)"},
      {t.str() + "/link", ""},
  };
  for (const auto& c : cases) {
    auto d = digest_file(chosen(c.path), HashAlgo::kSha256, std::nullopt);
    if (c.err.empty()) {
      ASSERT_TRUE(d) << d.error();
      EXPECT_EQ(d->hash, kAbcSha256);
      EXPECT_EQ(d->name, "link");
    } else {
      ASSERT_FALSE(d) << c.path;
      EXPECT_EQ(d.error(), c.err);
    }
  }
  // A read that fails part-way is the system's text alone.
  testing::ScopedFault fault(platform::FaultOp::kReadFile, file, EIO);
  auto d = digest_file(chosen(file), HashAlgo::kSha256, std::nullopt);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Input/output error (os error 5)");
}

TEST(HashFiles, OneRowPerPathInOrderWithAReportBeforeEach) {
  TempDir t;
  // Enough files, of mixed sizes, that several are read at once.
  std::vector<ChosenFile> files;
  for (int i = 0; i < 300; ++i) {
    const std::string body(static_cast<size_t>(i % 7 == 0 ? 300000 + i : i), static_cast<char>('a' + i % 26));
    files.push_back(chosen(t.write("f" + std::to_string(i), body)));
  }
  files.insert(files.begin() + 5, chosen(t.str() + "/missing"));
  const ChosenFile again = files[2];
  files.insert(files.begin() + 9, again);
  Recorder rec;
  const std::vector<ChecksumRow> rows = hash_files(files, HashAlgo::kBlake3, rec.callback(), CancelFlag());
  ASSERT_EQ(rows.size(), files.size());
  ASSERT_EQ(rec.reports.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].text);
    EXPECT_EQ(rows[i].path, files[i].text);
    EXPECT_EQ(rows[i].name, fs::path(files[i].text).filename().string());
    EXPECT_EQ(rec.reports[i].done, i + 1);
    EXPECT_EQ(rec.reports[i].total, files.size());
    EXPECT_EQ(rec.reports[i].current, rows[i].name);
    if (i == 5) {
      EXPECT_EQ(rows[i].hash, "");
      EXPECT_EQ(rows[i].size, 0u);
      EXPECT_TRUE(rows[i].err.starts_with("无法打开 " + files[i].text + ": ")) << rows[i].err;
      continue;
    }
    EXPECT_EQ(rows[i].err, "");
    EXPECT_EQ(rows[i].size, fs::file_size(files[i].text));
    auto d = digest_file(files[i], HashAlgo::kBlake3, std::nullopt);
    EXPECT_EQ(rows[i].hash, d->hash);
  }
  EXPECT_EQ(rows[9].hash, rows[2].hash);
  EXPECT_EQ(rows[9].path, rows[2].path);
}

TEST(HashFiles, TheFlagIsLookedAtBeforeEachFile) {
  TempDir t;
  std::vector<ChosenFile> files;
  for (int i = 0; i < 50; ++i) files.push_back(chosen(t.write(std::to_string(i), std::string(1000, 'x'))));
  for (size_t cancel_at : {0u, 1u, 10u, 50u}) {
    SCOPED_TRACE(cancel_at);
    CancelFlag cancel;
    if (cancel_at == 0) cancel.set();
    size_t reports = 0;
    // The cancel arrives while file `cancel_at` is being read.
    const ProgressCallback progress = [&](const Progress& p) {
      ++reports;
      if (p.done == cancel_at) cancel.set();
    };
    const std::vector<ChecksumRow> rows = hash_files(files, HashAlgo::kMd5, progress, cancel);
    EXPECT_EQ(rows.size(), cancel_at);
    EXPECT_EQ(reports, cancel_at);
    for (const ChecksumRow& r : rows) EXPECT_EQ(r.err, "");
  }
}

// A file's report goes out as soon as it is the next to report, before
// its reading ends: a big file whose reads are held until its report has
// come is read to its end (on one thread, or in pieces on several).
TEST(HashFiles, EachReportGoesOutBeforeItsFileIsRead) {
  for (const Job run : {Job::kHash, Job::kHashBlake3, Job::kVerify}) {
    SCOPED_TRACE(run_name(run));
    TempDir t;
    const std::vector<ChosenFile> files = {
        chosen(t.write("a", "abc")), chosen(t.write("big", std::string(6 << 20, 'b'))), chosen(t.write("c", "c"))};
    std::vector<std::string> want;
    for (const ChosenFile& f : files) {
      want.push_back(
          digest_file(f, run == Job::kHashBlake3 ? HashAlgo::kBlake3 : HashAlgo::kSha256, std::nullopt)->hash);
    }
    HeldReads held;
    held.hold(files[1].path);
    std::vector<std::string> reported;
    const ProgressCallback progress = [&](const Progress& p) {
      reported.push_back(*p.current);
      if (p.current == "big") held.open();
    };
    auto digests = run_over(run, t, files, progress, CancelFlag());
    ASSERT_TRUE(digests) << digests.error();
    EXPECT_FALSE(held.timed_out());
    EXPECT_EQ(*digests, want);
    EXPECT_EQ(reported, (std::vector<std::string>{"a", "big", "c"}));
  }
}

// A cancel that comes with a file's report (while the file is being read)
// leaves that file's row, and no later one; files read ahead stop reading.
// One file: its row stays and the flag is set; so the checksum job ends
// cancelled with the row, and the verification, at its last entry, ends
// with its row.
TEST(HashFiles, ACancelAtAReportStopsEveryLaterFile) {
  for (const Job run : {Job::kHash, Job::kHashBlake3, Job::kVerify}) {
    for (const size_t count : {1u, 5u}) {
      SCOPED_TRACE(::testing::Message() << run_name(run) << ", " << count << " files");
      TempDir t;
      std::vector<ChosenFile> files;
      HeldReads held;
      for (size_t i = 0; i < count; ++i) {
        files.push_back(chosen(t.write("f" + std::to_string(i), std::string(6 << 20, static_cast<char>('a' + i)))));
      }
      const std::string first =
          digest_file(files[0], run == Job::kHashBlake3 ? HashAlgo::kBlake3 : HashAlgo::kSha256, std::nullopt)->hash;
      for (const ChosenFile& f : files) held.hold(f.path);
      CancelFlag cancel;
      size_t reports = 0;
      const ProgressCallback progress = [&](const Progress&) {
        ++reports;
        cancel.set();
        held.open();
      };
      auto digests = run_over(run, t, files, progress, cancel);
      EXPECT_FALSE(held.timed_out());
      EXPECT_EQ(reports, 1u);
      if (run == Job::kVerify && count > 1) {
        ASSERT_FALSE(digests);
        EXPECT_EQ(digests.error(), kCancelledText);
      } else {
        ASSERT_TRUE(digests) << digests.error();
        EXPECT_EQ(*digests, std::vector<std::string>{first});
      }
      // A whole file takes 25 reads; one stopped takes a few (one at a
      // time, or one per piece in flight).
      for (size_t i = 1; i < count; ++i) EXPECT_LT(held.reads(files[i].path), 12u) << files[i].text;
    }
  }
}

TEST(ParseChecksumList, LinesDigestsAndNames) {
  const std::string d8 = "0123abCD";
  const std::string d32(32, 'a');
  const struct {
    std::string_view label;
    std::string text;
    std::vector<ChecksumEntry> entries;
  } cases[] = {
      {"the view's form", d32 + "  a.txt\n" + d32 + "  b c.txt\n", {{d32, "a.txt"}, {d32, "b c.txt"}}},
      {"CRLF and a last line without LF", d32 + "  a\r\n" + d32 + " b", {{d32, "a"}, {d32, "b"}}},
      {"blank, white and comment lines", "\n   \n\t# x\n#" + d32 + " a\n" + d32 + " a\n\n", {{d32, "a"}}},
      {"leading white space and case kept", "  \u3000" + d8 + "  n  ", {{d8, "n"}}},
      {"seven digits skipped, eight kept", "0123456 a\n" + d8 + " b", {{d8, "b"}}},
      {"not hex", "0123456g a\n" + d32.substr(1) + "- a", {}},
      {"a tab is no separator", d32 + "\ta", {}},
      {"no name", d32 + "\n" + d32 + " \n" + d32 + " **  ", {}},
      {"one space and stars", d32 + " *a\n" + d32 + " ***b", {{d32, "a"}, {d32, "b"}}},
      {"two spaces keep the star", d32 + "  *a", {{d32, "*a"}}},
      {"sub-folders as written", d32 + "  sub/x\n" + d32 + "  sub\\x", {{d32, "sub/x"}, {d32, "sub\\x"}}},
      {"repeats", d32 + "  a\n" + d32 + "  a", {{d32, "a"}, {d32, "a"}}},
      {"a byte-order mark spoils its line", "\xEF\xBB\xBF" + d32 + "  a\n" + d32 + "  b", {{d32, "b"}}},
      {"empty", "", {}},
      {"a lone CR stays in the line", d32 + "  a\rb", {{d32, "a\rb"}}},
      {"the escaped form",
       "\\" + d32 + "  a\\\\b\\nc\\rd\n  \\" + d32 + " *x\n\\" + d32 + "  \\\\",
       {{d32, "a\\b\nc\rd", true}, {d32, "x", true}, {d32, "\\", true}}},
      {"an escaped line with a stray backslash", "\\" + d32 + "  a\\tb\n\\" + d32 + "  a\\\n\\ " + d32 + "  a", {}},
      {"a plain line keeps its backslashes", d32 + "  a\\\\b\\n", {{d32, "a\\\\b\\n", false}}},
  };
  for (const auto& c : cases) {
    const std::vector<ChecksumEntry> got = parse_checksum_list(c.text);
    ASSERT_EQ(got.size(), c.entries.size()) << c.label;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].digest, c.entries[i].digest) << c.label;
      EXPECT_EQ(got[i].name, c.entries[i].name) << c.label;
      EXPECT_EQ(got[i].escaped, c.entries[i].escaped) << c.label;
    }
  }
}

TEST(VerifyChecksumList, NamesAreLookedUpBelowTheListsFolder) {
  TempDir t;
  t.write("abc", "abc");
  t.write("sub/x", "abc");
  t.write("*star", "abc");
  t.write("back\\slash", "abc");
  const std::string outside = t.write("elsewhere/abc", "abc");
  std::string upper(kAbcSha1);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string list =
      t.write("lists/../SUMS", "\xEF\xBB\xBF" + std::string(kAbcMd5) + "  abc\r\n" + upper + " *abc\n\n# comment\n" +
                                   std::string(kAbcBlake3) + "  sub/x\n" + std::string(kAbcSha256) + "  sub\\x\n" +
                                   std::string(kAbcSha256) + "  *star\n" + std::string(kAbcSha256) + "  " + outside +
                                   "\n" + std::string(kAbcSha256) + "  back\\slash\n" + std::string(kAbcSha256) +
                                   "  missing\n" + "01234567  abc\n" + std::string(kAbcBlake3).substr(1) + "0  abc\n");
  Recorder rec;
  auto rows = verify_checksum_list(chosen(list), rec.callback(), CancelFlag());
  ASSERT_TRUE(rows) << rows.error();
  const std::string base = t.str() + "/lists/..";
  const struct {
    std::string path;
    std::string name;
    bool ok;
    std::string err;
  } want[] = {
      {base + "/abc", "abc", true, ""},
      {base + "/abc", "abc", true, ""},
      {base + "/sub/x", "x", true, ""},
      {base + "/sub/x", "x", true, ""},
      {base + "/*star", "*star", true, ""},
      {outside, "abc", true, ""},
      // A plain "\\" is a name's own where such a file is; else a separator.
      {base + "/back\\slash", "back\\slash", true, ""},
      {base + "/missing", "missing", false, "无法打开 " + base + "/missing: No such file or directory (os error 2)"},
      {base + "/abc", "abc", false, std::string(kUnknownDigestLength)},
      {base + "/abc", "abc", false, ""},
  };
  ASSERT_EQ(rows->size(), std::size(want));
  ASSERT_EQ(rec.reports.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const VerifyRow& r = (*rows)[i];
    EXPECT_EQ(r.path, want[i].path);
    EXPECT_EQ(r.name, want[i].name);
    EXPECT_EQ(r.ok, want[i].ok);
    EXPECT_EQ(r.err, want[i].err);
    EXPECT_EQ(rec.reports[i].done, i + 1);
    EXPECT_EQ(rec.reports[i].total, std::size(want));
    EXPECT_EQ(rec.reports[i].current, want[i].name);
    if (!r.err.empty()) {
      EXPECT_EQ(r.actual, "");
    }
  }
  EXPECT_EQ((*rows)[1].expected, upper);
  EXPECT_EQ((*rows)[1].actual, kAbcSha1);
  EXPECT_EQ((*rows)[2].actual, kAbcBlake3);
  EXPECT_EQ((*rows)[3].actual, kAbcSha256);
  // A digest that matches neither shows the SHA-256 digest.
  EXPECT_EQ((*rows)[9].actual, kAbcSha256);
}

TEST(VerifyChecksumList, ListsThatCannotBeVerified) {
  TempDir t;
  const std::string d32 = std::string(kAbcMd5);
  const struct {
    std::string_view label;
    std::string content;
    std::string error;
  } cases[] = {
      {"comments only", "# a\n\n  # b\n", "清单中没有有效条目"},
      {"empty", "", "清单中没有有效条目"},
      {"a byte-order mark alone", "\xEF\xBB\xBF", "清单中没有有效条目"},
      {"not UTF-8", d32 + "  caf\xe9\n", "无法读取清单 LIST: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    const std::string list = t.write(std::string(c.label), c.content);
    std::string error = c.error;
    if (auto at = error.find("LIST"); at != std::string::npos) error.replace(at, 4, list);
    Recorder rec;
    auto rows = verify_checksum_list(chosen(list), rec.callback(), CancelFlag());
    ASSERT_FALSE(rows) << c.label;
    EXPECT_EQ(rows.error(), error);
    EXPECT_TRUE(rec.reports.empty());
  }
  const std::string list = t.write("SUMS", d32 + "  abc\n");
  testing::ScopedFault fault(platform::FaultOp::kOpenRead, list, EACCES);
  auto rows = verify_checksum_list(chosen(list), {}, CancelFlag());
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "无法读取清单 " + list + ": Permission denied (os error 13)");
}

TEST(VerifyChecksumList, TheFlagStopsTheWholeListBeforeAnyEntryButTheLast) {
  TempDir t;
  t.write("abc", "abc");
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(kAbcMd5) + "  abc\n";
  const std::string list = t.write("SUMS", text);
  for (uint64_t cancel_at : {0u, 1u, 19u, 20u}) {
    SCOPED_TRACE(cancel_at);
    CancelFlag cancel;
    if (cancel_at == 0) cancel.set();
    uint64_t reports = 0;
    const ProgressCallback progress = [&](const Progress& p) {
      ++reports;
      if (p.done == cancel_at) cancel.set();
    };
    auto rows = verify_checksum_list(chosen(list), progress, cancel);
    if (cancel_at == 20) {
      // Set while the last file is read: nothing is left to stop.
      ASSERT_TRUE(rows);
      EXPECT_EQ(rows->size(), 20u);
    } else {
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error(), kCancelledText);
    }
    EXPECT_EQ(reports, cancel_at);
  }
}

}  // namespace
}  // namespace ordalis
