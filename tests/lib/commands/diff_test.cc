// diff_start as the page calls it: both folder checks in their order, the
// report of real trees in its wire form, progress per side, cancels.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/jobs.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using testing::call;
using testing::RecordingHost;
using testing::TempDir;
namespace fs = std::filesystem;

json args(const std::string& left, const std::string& right, bool content) {
  return {{"left", left}, {"right", right}, {"compareContent", content}};
}

testing::JobRun compare(const std::string& left, const std::string& right, bool content,
                        std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>()) {
  return testing::run_started_job("diff_start", args(left, right, content), std::move(host));
}

// Makes a tree from lines: "path=content" a file, "path/" a folder,
// "path->target" a link, "path|" a FIFO.
void build(const TempDir& t, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (auto eq = line.find('='); eq != std::string::npos) {
      t.write(line.substr(0, eq), line.substr(eq + 1));
    } else if (auto arrow = line.find("->"); arrow != std::string::npos) {
      fs::create_directories((t.path() / line.substr(0, arrow)).parent_path());
      fs::create_symlink(line.substr(arrow + 2), t.path() / line.substr(0, arrow));
    } else if (line.ends_with("|")) {
      if (mkfifo((t.str() + "/" + line.substr(0, line.size() - 1)).c_str(), 0644) != 0) {
        throw std::runtime_error("mkfifo");
      }
    } else if (line.ends_with("/")) {
      t.mkdir(line);
    } else {
      throw std::invalid_argument(line);
    }
  }
}

// A list of the report as short lines: "path size", a folder's path with
// "/" after it. Each entry's name must be what follows its path's last "/".
std::vector<std::string> lines_of(const json& list) {
  std::vector<std::string> out;
  for (const json& e : list) {
    const std::string path = e.at("path");
    EXPECT_EQ(e.at("name"), path.substr(path.rfind('/') + 1)) << path;
    EXPECT_EQ(e.size(), 4u);
    out.push_back(path + (e.at("isDir").get<bool>() ? "/" : "") + " " + std::to_string(e.at("size").get<uint64_t>()));
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(DiffStart, LeftIsCheckedFirstAndNoJobIsTakenOnARefusal) {
  TempDir t;
  const std::string dir = t.mkdir("dir");
  const std::string file = t.write("file", "x");
  fs::create_symlink(dir, t.str() + "/link-to-dir");
  const std::string missing = t.str() + "/missing";
  const struct {
    std::string left, right, answer;
  } cases[] = {
      {file, dir, "左侧不是目录: " + file},
      {missing, missing, "左侧不是目录: " + missing},
      {"", file, "左侧不是目录: "},
      {dir, file, "右侧不是目录: " + file},
      {dir, missing + "/", "右侧不是目录: " + missing + "/"},
      {t.str() + "/link-to-dir", std::string("a\0b", 3), "右侧不是目录: " + std::string("a\0b", 3)},
  };
  const testing::JobRun before = compare(dir, dir, false);
  testing::wait_until_no_jobs();
  for (const auto& c : cases) {
    auto host = std::make_shared<RecordingHost>();
    const testing::Reply reply = call("diff_start", args(c.left, c.right, true), host);
    EXPECT_FALSE(reply.ok) << c.answer;
    EXPECT_EQ(reply.text, json(c.answer).get<std::string>());
    EXPECT_EQ(running_job_count(), 0u);
    EXPECT_TRUE(host->events().empty());
  }
  // A link to a folder is a folder; and no refusal took an id.
  const testing::JobRun after = compare(t.str() + "/link-to-dir", dir, false);
  EXPECT_EQ(after.final_event.name, "diff-done");
  EXPECT_EQ(after.id, "j" + std::to_string(std::stoull(before.id.substr(1)) + 1));
}

TEST(DiffStart, ReportInWireForm) {
  TempDir l, r;
  build(l, {"same=abc", "only/", "only/bad-\xff=12345", "grew=1"});
  build(r, {"same=abc", "grew=22", "new/"});
  const testing::JobRun run = compare(l.str(), r.str(), true);
  EXPECT_EQ(run.final_event.name, "diff-done");
  const std::string report =
      R"({"changed":[{"isDir":false,"name":"grew","path":"grew","size":1}],"comparedFiles":2,"identicalFiles":1,)"
      R"("left":)" +
      json(l.str()).dump() +
      R"(,"onlyLeft":[{"isDir":false,"name":"bad-)"
      "\xef\xbf\xbd"
      R"(","path":"only/bad-)"
      "\xef\xbf\xbd"
      R"(","size":5},{"isDir":true,"name":"only","path":"only","size":0}],)"
      R"("onlyRight":[{"isDir":true,"name":"new","path":"new","size":0}],"right":)" +
      json(r.str()).dump() + "}";
  EXPECT_EQ(run.final_event.text, R"({"cancelled":false,"jobId":")" + run.id + R"(","report":)" + report + "}");
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
}

TEST(DiffStart, TreesLinedUpByRelativePath) {
  const struct {
    const char* name;
    Lines left, right;
    bool content;
    Lines only_left, only_right, changed;
    uint64_t identical, compared;
  } cases[] = {
      {"two empty folders", {}, {}, true, {}, {}, {}, 0, 0},
      {"a folder only on the left, its files by size, the folder last",
       {"d/a=1", "d/b=333"},
       {},
       false,
       {"d/b 3", "d/a 1", "d/ 0"},
       {},
       {},
       0,
       0},
      {"a file against a folder is in no list; the folder's content is one side's",
       {"x=file"},
       {"x/y=1"},
       true,
       {},
       {"x/y 1"},
       {},
       0,
       0},
      {"equal sizes without content are identical", {"f=abcd"}, {"f=wxyz"}, false, {}, {}, {}, 1, 1},
      {"equal sizes with content are read", {"f=abcd", "g=same"}, {"f=wxyz", "g=same"}, true, {}, {}, {"f 4"}, 1, 2},
      {"a changed file carries the left size", {"f=12345"}, {"f=123"}, false, {}, {}, {"f 5"}, 0, 1},
      {"letter case makes two paths", {"A.txt=1"}, {"a.txt=1"}, true, {"A.txt 1"}, {"a.txt 1"}, {}, 0, 0},
      {"links are neither listed nor entered",
       {"t/f=1", "to-t->t", "to-f->t/f", "gone->missing"},
       {"t/f=1"},
       true,
       {},
       {},
       {},
       1,
       1},
      {"hidden names are compared",
       {".env=1", ".git/h=22"},
       {".env=2"},
       true,
       {".git/h 2", ".git/ 0"},
       {},
       {".env 1"},
       0,
       1},
      {"a backslash is a name character", {"a\\b=1", "a/b=22"}, {"a\\b=1", "a/b=333"}, true, {}, {}, {"a/b 2"}, 1, 2},
      {"names apart only in bytes that are not UTF-8 stay two paths",
       {"n\xfe=1", "n\xff=1"},
       {"n\xff=1"},
       true,
       {"n\xef\xbf\xbd 1"},
       {},
       {},
       1,
       1},
      {"FIFOs are never read: changed with content, by size without", {"p|"}, {"p|"}, true, {}, {}, {"p 0"}, 0, 1},
      {"FIFOs by size", {"p|"}, {"p|"}, false, {}, {}, {}, 1, 1},
      {"ties in size go by path",
       {"b=1", "a/z=1", "a-z=1", "c/"},
       {},
       false,
       {"a-z 1", "a/z 1", "b 1", "a/ 0", "c/ 0"},
       {},
       {},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir l, r;
    build(l, c.left);
    build(r, c.right);
    const testing::JobRun run = compare(l.str(), r.str(), c.content);
    ASSERT_EQ(run.final_event.name, "diff-done");
    const json report = run.final_event.payload.at("report");
    EXPECT_EQ(lines_of(report.at("onlyLeft")), c.only_left);
    EXPECT_EQ(lines_of(report.at("onlyRight")), c.only_right);
    EXPECT_EQ(lines_of(report.at("changed")), c.changed);
    EXPECT_EQ(report.at("identicalFiles"), c.identical);
    EXPECT_EQ(report.at("comparedFiles"), c.compared);
  }
}

TEST(DiffStart, AFolderAgainstItselfIsIdentical) {
  testing::SampleTree s;
  for (bool content : {false, true}) {
    const testing::JobRun run = compare(s.root, s.root, content);
    const json report = run.final_event.payload.at("report");
    EXPECT_EQ(report.at("onlyLeft").size() + report.at("onlyRight").size(), 0u);
    // The FIFO is no regular file: it is never read, so it cannot be found
    // equal by content.
    EXPECT_EQ(lines_of(report.at("changed")), content ? Lines{"fifo 0"} : Lines{});
    // a.txt b.txt c.txt d.txt .env sub-x.txt h.txt bad-\xff.txt fifo
    EXPECT_EQ(report.at("comparedFiles"), 9);
    EXPECT_EQ(report.at("identicalFiles"), content ? 8 : 9);
  }
}

TEST(DiffStart, AFileThatCannotBeReadCountsAsChanged) {
  TempDir l, r;
  build(l, {"sub/f=same", "g=same"});
  build(r, {"sub/f=same", "g=same"});
  for (const std::string& unreadable : {l.str() + "/sub/f", r.str() + "/sub/f"}) {
    testing::ScopedFault fault(platform::FaultOp::kOpenRead, unreadable, EACCES);
    const json content = compare(l.str(), r.str(), true).final_event.payload.at("report");
    EXPECT_EQ(lines_of(content.at("changed")), Lines{"sub/f 4"}) << unreadable;
    EXPECT_EQ(content.at("identicalFiles"), 1);
    // Without content nothing is opened.
    const json sizes = compare(l.str(), r.str(), false).final_event.payload.at("report");
    EXPECT_EQ(sizes.at("identicalFiles"), 2);
  }
}

TEST(DiffStart, ProgressCountsEachSideOnItsOwn) {
  TempDir l, r;
  // 10 folders of 109 files on the left (1,100 entries), 5 of 119 on the
  // right (600).
  for (int d = 0; d < 10; ++d) {
    for (int f = 0; f < 109; ++f) l.write("d" + std::to_string(d) + "/f" + std::to_string(f), "");
  }
  for (int d = 0; d < 5; ++d) {
    for (int f = 0; f < 119; ++f) r.write("d" + std::to_string(d) + "/f" + std::to_string(f), "");
  }
  const testing::JobRun run = compare(l.str(), r.str(), false);
  std::vector<uint64_t> done;
  const std::vector<testing::Event> progress = run.events("diff-progress");
  for (size_t i = 0; i < progress.size(); ++i) {
    const json& p = progress[i].payload;
    EXPECT_EQ(p.size(), 3u) << progress[i].text;
    done.push_back(p.at("done"));
    // The entry at hand, relative to the side being walked.
    const std::string current = p.at("current");
    const std::string& root = i < 2 ? l.str() : r.str();
    EXPECT_TRUE(fs::exists(root + "/" + current)) << current;
  }
  EXPECT_EQ(done, (std::vector<uint64_t>{512, 1024, 512}));
  // d5 to d9 with their files; f109 to f118 of d0 to d4.
  EXPECT_EQ(run.final_event.payload.at("report").at("onlyLeft").size(), 5u * 110u);
  EXPECT_EQ(run.final_event.payload.at("report").at("onlyRight").size(), 5u * 10u);
}

TEST(DiffStart, CancelDuringTheWalksEndsDoneWithANullReport) {
  TempDir t;
  for (int f = 0; f < 600; ++f) t.write("d/f" + std::to_string(f), "");
  const testing::JobRun run =
      compare(t.str(), t.str(), true, std::make_shared<testing::CancellingHost>("", "diff_cancel"));
  EXPECT_EQ(run.final_event.text, R"({"cancelled":true,"jobId":")" + run.id + R"(","report":null})");
  testing::wait_until_no_jobs();
  EXPECT_EQ(running_job_count(), 0u);
  // A cancel of a finished job changes nothing.
  const testing::JobRun done = compare(t.str(), t.str(), false);
  EXPECT_EQ(call("diff_cancel", {{"jobId", done.id}}).text, R"({"ok":true})");
  EXPECT_EQ(done.final_event.payload.at("report").at("identicalFiles"), 600);
}

}  // namespace
}  // namespace ordalis
