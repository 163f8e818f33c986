// Plain-file listings: one folder's files and a whole sub-tree's, on real
// folders.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/page_path.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using ordalis::testing::call;
using ordalis::testing::MixedFolder;
using ordalis::testing::TempDir;
namespace pf = platform;

const std::string kDenied = "Permission denied (os error 13)";

std::vector<std::string> names_of(const json& list) {
  std::vector<std::string> out;
  for (const json& e : list) out.push_back(e["name"].get<std::string>());
  return out;
}

TEST(ListDir, PlainFilesOnlyInByteOrder) {
  MixedFolder f;
  for (const std::string& dir : {f.dir, f.dir + "/"}) {
    auto reply = call("list_dir", {{"dir", dir}});
    ASSERT_TRUE(reply.ok) << reply.text;
    const json want = {
        {{"name", ".env"}, {"path", f.dir + "/.env"}, {"size", 3}},
        {{"name", "B.txt"}, {"path", f.dir + "/B.txt"}, {"size", 2}},
        {{"name", "a.txt"}, {"path", f.dir + "/a.txt"}, {"size", 1}},
        {{"name", "a.txt.bak"}, {"path", f.dir + "/a.txt.bak"}, {"size", 4}},
        {{"name", "bad-\xef\xbf\xbd.txt"}, {"path", f.dir + "/bad-\xef\xbf\xbd.txt"}, {"size", 1}},
    };
    EXPECT_EQ(reply.value(), (json{{"files", want}})) << dir;
  }
}

TEST(ListDir, Refusals) {
  MixedFolder f;
  const std::pair<std::string, std::string> cases[] = {
      {f.dir + "/a.txt", "不是目录: " + f.dir + "/a.txt"},
      {f.dir + "/missing", "不是目录: " + f.dir + "/missing"},
      {f.dir + std::string("\0", 1), "不是目录: " + f.dir + std::string("\0", 1)},
  };
  for (const auto& [dir, text] : cases) EXPECT_EQ(call("list_dir", {{"dir", dir}}).text, text);
  pf::inject_fault(pf::FaultOp::kListDir, f.dir, EACCES);
  auto denied = call("list_dir", {{"dir", f.dir}});
  pf::clear_faults();
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.text, "读取目录失败: " + kDenied);
}

// The recursive listing's answer for a start below the sample tree's top:
// the paths below the top, in order; the names and sizes checked.
std::vector<std::string> list(const testing::SampleTree& t, const std::string& rel, bool skip_hidden) {
  auto reply = call("list_files_recursive", {{"dir", t.top + "/" + rel}, {"skipHidden", skip_hidden}});
  EXPECT_TRUE(reply.ok) << reply.text;
  std::vector<std::string> out;
  const json answer = reply.value();
  for (const json& f : answer["files"]) {
    const std::string path = f["path"];
    EXPECT_EQ(f["name"], std::string(pf::last_component(path).value()));
    EXPECT_EQ(f["size"], pf::stat_path(pf::page_path(path))->size) << path;
    out.push_back(path.substr(t.top.size() + 1));
  }
  return out;
}

const std::string kBad = "root/bad-\xEF\xBF\xBD.txt";

TEST(ListFilesRecursive, WhatIsListedAndInWhichOrder) {
  testing::SampleTree t;
  struct Case {
    std::string what, dir;
    bool skip_hidden;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"hidden left out with their sub-trees",
       "root",
       true,
       {"root/a.txt", kBad, "root/sub/b.txt", "root/sub/deeper/c.txt", "root/sub-x.txt"}},
      {"hidden listed",
       "root",
       false,
       {"root/.hidden/h.txt", "root/a.txt", kBad, "root/sub/.cache/d.txt", "root/sub/.env", "root/sub/b.txt",
        "root/sub/deeper/c.txt", "root/sub-x.txt"}},
      {"a hidden start is still walked", "root/.hidden", true, {"root/.hidden/h.txt"}},
      {"a link to a folder as the start is walked under its own path",
       "root-link",
       true,
       {"root-link/a.txt", "root-link/bad-\xEF\xBF\xBD.txt", "root-link/sub/b.txt", "root-link/sub/deeper/c.txt",
        "root-link/sub-x.txt"}},
      {"a file as the start", "root/sub-x.txt", true, {"root/sub-x.txt"}},
      {"a missing start", "root/none", false, {}},
      {"a FIFO as the start", "root/fifo", false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(list(t, c.dir, c.skip_hidden), c.want) << c.what;
}

TEST(ListFilesRecursive, UnreadableFoldersShrinkTheAnswer) {
  testing::SampleTree t;
  pf::inject_fault(pf::FaultOp::kListDir, t.root + "/sub", EACCES);
  const auto got = list(t, "root", true);
  pf::inject_fault(pf::FaultOp::kListDir, t.root, EACCES);
  const auto nothing = list(t, "root", true);
  pf::clear_faults();
  EXPECT_EQ(got, (std::vector<std::string>{"root/a.txt", kBad, "root/sub-x.txt"}));
  EXPECT_TRUE(nothing.empty());
}

TEST(ListFilesRecursive, StaysOnTheStartsFileSystem) {
  testing::SampleTree t;
  const std::string mnt = t.tmp.mkdir("root/mnt");
  if (mount("none", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount here: " << pf::system_error_text(errno);
  }
  t.tmp.write("root/mnt/inside.txt", "i");
  const auto got = list(t, "root", true);
  const auto from_mount = list(t, "root/mnt", true);
  umount2(mnt.c_str(), MNT_DETACH);
  EXPECT_EQ(
      got, (std::vector<std::string>{"root/a.txt", kBad, "root/sub/b.txt", "root/sub/deeper/c.txt", "root/sub-x.txt"}));
  EXPECT_EQ(from_mount, std::vector<std::string>{"root/mnt/inside.txt"});
}

// The order is the page's text's: a bad byte shows as U+FFFD and sorts
// there (after "é"), not where its raw value would put it (before).
TEST(ListDir, BadBytesSortWhereTheirReplacementShows) {
  TempDir tmp;
  tmp.write("\x80x.txt", "1");
  tmp.write("\xC3\xA9.txt", "2");
  tmp.write("Z.txt", "3");
  auto reply = call("list_dir", {{"dir", tmp.str()}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(names_of(reply.value()["files"]), (std::vector<std::string>{"Z.txt", "\xC3\xA9.txt", "\xEF\xBF\xBDx.txt"}));
}

// Names and folders that need escapes or hold ill-formed bytes (one cut
// short right before the separator) read as the page's text of the whole
// path, whichever part of it they are in.
TEST(ListFilesRecursive, EscapesAndBadBytesInFoldersAndNames) {
  TempDir tmp;
  const std::vector<std::string> files = {"d\xE2\x82/f\xC3",
                                          "d\xE2\x82/plain",
                                          "plain/\x01-long-name.txt",
                                          "plain/a\"quoted-name.txt",
                                          "plain/back\\slash-name.txt",
                                          "plain/long-name-\xFF",
                                          "plain/t\"a\\b\tc",
                                          "q\"\\\x01/x\xFF\xFE",
                                          "q\"\\\x01/\xC3\xA9-long-name.txt"};
  for (const std::string& f : files) tmp.write(f, "12");
  auto reply = call("list_files_recursive", {{"dir", tmp.str()}, {"skipHidden", false}});
  ASSERT_TRUE(reply.ok) << reply.text;
  json want = json::array();
  for (const std::string& f : files) {
    const std::string path = tmp.str() + "/" + f;
    want.push_back(
        json{{"name", lossy_utf8(pf::last_component(path).value())}, {"path", lossy_utf8(path)}, {"size", 2}});
  }
  EXPECT_EQ(reply.value(), (json{{"files", want}}));
}

// A listing long enough to go out in several pieces reads the same through
// a sink as whole, rows cut nowhere and none lost or repeated.
TEST(ListFilesRecursive, ManyPiecesMakeTheWholeAnswer) {
  TempDir tmp;
  std::vector<std::string> want;
  for (int i = 0; i < 2600; ++i) {
    const std::string rel = fmt::format("{}/{}{:04}", i % 3 == 0 ? "a" : "b\\\"", i % 7 == 0 ? "\"" : "", i);
    tmp.write(rel, std::string(static_cast<size_t>(i % 5), 'x'));
    want.push_back(tmp.str() + "/" + rel);
  }
  std::sort(want.begin(), want.end());
  std::vector<std::string> pieces;
  const json args = {{"dir", tmp.str()}, {"skipHidden", false}};
  const auto streamed = testing::call_streamed(command_table(), "list_files_recursive", args, pieces);
  ASSERT_TRUE(streamed.ok) << streamed.text;
  // The frame, and between its two halves runs of whole rows, each after
  // the comma that joins it to the run before and none longer than a run
  // may be but for a single row.
  ASSERT_GT(pieces.size(), 3u);
  EXPECT_EQ(pieces.front(), R"({"files":[)");
  EXPECT_EQ(pieces.back(), "]}");
  for (size_t k = 1; k + 1 < pieces.size(); ++k) {
    const std::string& run = pieces[k];
    EXPECT_EQ(run.starts_with(','), k > 1) << run.substr(0, 40);
    const json rows = json::parse("[" + run.substr(k > 1 ? 1 : 0) + "]", nullptr, false);
    ASSERT_TRUE(rows.is_array()) << run.substr(0, 40);
    if (run.size() > kListRunBytes) {
      EXPECT_EQ(rows.size(), 1u);
    }
  }
  std::string joined;
  for (const std::string& p : pieces) joined += p;
  const auto whole = call("list_files_recursive", args);
  EXPECT_EQ(joined, whole.text);
  std::vector<std::string> got;
  const json answer = json::parse(joined);
  for (const json& f : answer["files"]) {
    const std::string path = f["path"];
    EXPECT_EQ(f["size"], std::stoi(path.substr(path.size() - 4)) % 5) << path;
    got.push_back(path);
  }
  EXPECT_EQ(got, want);
}

// Past the system's path limit files are listed with their real sizes.
TEST(ListFilesRecursive, FilesPastThePathLimitKeepTheirSizes) {
  TempDir tmp;
  const std::string deep = testing::deep_folder(tmp, 4200);
  testing::write_deep_file(deep + "/long.txt", "12345");
  auto reply = call("list_files_recursive", {{"dir", tmp.str()}, {"skipHidden", false}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const json files = reply.value()["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["path"], deep + "/long.txt");
  EXPECT_EQ(files[0]["size"], 5);
}

}  // namespace
}  // namespace ordalis
