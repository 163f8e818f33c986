// Whole text files, on real folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/fault.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis {
namespace {

using ordalis::testing::call;
using ordalis::testing::Reply;
using ordalis::testing::ScopedFault;
using ordalis::testing::TempDir;
namespace pf = platform;

const std::string kDenied = "Permission denied (os error 13)";
const std::string kMissing = "No such file or directory (os error 2)";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return pf::lstat_path(path).has_value(); }

TEST(ReadTextFile, LimitsAndContent) {
  TempDir tmp;
  const std::string p = tmp.str();
  const std::string four_mib(4194304, 'a');
  tmp.write("exact", four_mib);
  tmp.write("over", four_mib + "b");
  tmp.write("empty", "");
  tmp.write("one", "1");
  tmp.write("k1000", std::string(1000, 'k'));
  tmp.write("k1001", std::string(1001, 'k'));
  tmp.write("bom-crlf", "\xef\xbb\xbfline\r\nnext\n");
  tmp.write("gbk", "\xc4\xe3\xba\xc3");  // "你好" in GBK
  tmp.write("nul", std::string("a\0b", 3));
  EXPECT_EQ(symlink("one", (p + "/link").c_str()), 0);
  EXPECT_EQ(symlink("nowhere", (p + "/dangling").c_str()), 0);
  EXPECT_EQ(mkfifo((p + "/fifo").c_str(), 0644), 0);
  tmp.mkdir("folder");

  const std::string not_utf8 = "读取失败（非 UTF-8 文本？）: stream did not contain valid UTF-8";
  struct Case {
    std::string path;
    json max_bytes;  // null: not sent
    std::string content_or_refusal;
    bool ok;
  };
  const Case cases[] = {
      {p + "/exact", nullptr, four_mib, true},
      {p + "/over", nullptr, "文件超过 4096KB 上限", false},
      {p + "/empty", 0, "", true},
      {p + "/one", 0, "文件超过 0KB 上限", false},
      {p + "/k1000", 1000, std::string(1000, 'k'), true},
      {p + "/k1001", 1000, "文件超过 0KB 上限", false},
      {p + "/k1001", 2048, std::string(1001, 'k'), true},
      {p + "/one", UINT64_MAX, "1", true},
      {p + "/bom-crlf", nullptr, "\xef\xbb\xbfline\r\nnext\n", true},
      {p + "/nul", nullptr, std::string("a\0b", 3), true},
      {p + "/gbk", nullptr, not_utf8, false},
      {p + "/link", nullptr, "1", true},
      {p + "/dangling", nullptr, "不是文件: " + p + "/dangling", false},
      {p + "/folder", nullptr, "不是文件: " + p + "/folder", false},
      {p + "/fifo", nullptr, "不是文件: " + p + "/fifo", false},
      {p + "/none", nullptr, "不是文件: " + p + "/none", false},
      {p + std::string("/one\0", 5), nullptr, "不是文件: " + p + std::string("/one\0", 5), false},
      // Metadata says 0 bytes here; the read itself stops after the limit.
      {"/proc/self/status", 100, "文件超过 0KB 上限", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " maxBytes " + c.max_bytes.dump());
    json args = {{"path", c.path}};
    if (!c.max_bytes.is_null()) args["maxBytes"] = c.max_bytes;
    const Reply reply = call("read_text_file", args);
    ASSERT_EQ(reply.ok, c.ok) << reply.text.substr(0, 200);
    if (c.ok) {
      EXPECT_EQ(reply.value(), (json{{"content", c.content_or_refusal}}));
    } else {
      EXPECT_EQ(reply.text, c.content_or_refusal);
    }
  }
  EXPECT_TRUE(call("read_text_file", {{"path", p + "/one"}, {"maxBytes", nullptr}}).ok);

  ScopedFault fault(pf::FaultOp::kOpenRead, p + "/one", EACCES);
  EXPECT_EQ(call("read_text_file", {{"path", p + "/one"}}).text, "读取失败（非 UTF-8 文本？）: " + kDenied);
}

TEST(WriteTextFile, WholeContentOrTheFailure) {
  TempDir tmp;
  const std::string p = tmp.str();
  const std::string file = tmp.write("old.txt", "a much longer old content\n");
  ASSERT_TRUE(call("write_text_file", {{"path", file}, {"content", "新\r\nx"}}).ok);
  EXPECT_EQ(slurp(file), "新\r\nx");
  const Reply created = call("write_text_file", {{"path", p + "/new.txt"}, {"content", ""}});
  EXPECT_EQ(created.value(), (json{{"ok", true}}));
  EXPECT_TRUE(exists(p + "/new.txt"));

  EXPECT_EQ(mkfifo((p + "/fifo").c_str(), 0644), 0);
  tmp.mkdir("folder");
  const std::pair<std::string, std::string> refusals[] = {
      {p + "/none/f.txt", "写入失败: " + kMissing},
      {p + "/folder", "写入失败: Is a directory (os error 21)"},
      {p + "/fifo", "写入失败: No such device or address (os error 6)"},
      {p + std::string("/f\0.txt", 7), "写入失败: " + kMissing},
  };
  for (const auto& [path, text] : refusals) {
    EXPECT_EQ(call("write_text_file", {{"path", path}, {"content", "x"}}).text, text) << path;
  }
  EXPECT_FALSE(exists(p + "/f"));

  ScopedFault fault(pf::FaultOp::kWrite, file, ENOSPC);
  EXPECT_EQ(call("write_text_file", {{"path", file}, {"content", "lost"}}).text,
            "写入失败: No space left on device (os error 28)");
}

Reply save(const std::string& dir, const std::string& ext, const std::string& content = "tree") {
  return call("save_text_next_to_dir", {{"dir", dir}, {"content", content}, {"ext", ext}});
}

TEST(SaveTextNextToDir, NamesAfterTheFolderNeverOverwriting) {
  TempDir tmp;
  const std::string p = tmp.str();
  const std::string proj = tmp.mkdir("work/proj");
  const std::string work = p + "/work";
  EXPECT_EQ(save(proj, "MD", "one").value(), (json{{"path", work + "/proj-tree.md"}}));
  EXPECT_EQ(save(proj, "md", "two").value(), (json{{"path", work + "/proj-tree-2.md"}}));
  EXPECT_EQ(save(proj + "/", "md", "three").value(), (json{{"path", work + "/proj-tree-3.md"}}));
  EXPECT_EQ(slurp(work + "/proj-tree.md"), "one");
  EXPECT_EQ(slurp(work + "/proj-tree-2.md"), "two");
  EXPECT_EQ(slurp(work + "/proj-tree-3.md"), "three");

  // A dangling link holds its name: nothing is written through it.
  const std::string other = tmp.mkdir("work/other");
  const std::string victim = p + "/victim.txt";
  EXPECT_EQ(symlink(victim.c_str(), (work + "/other-tree.txt").c_str()), 0);
  EXPECT_EQ(save(other, "txt").value(), (json{{"path", work + "/other-tree-2.txt"}}));
  EXPECT_FALSE(exists(victim));
}

TEST(SaveTextNextToDir, Refusals) {
  TempDir tmp;
  const std::string proj = tmp.mkdir("proj");
  tmp.write("file.txt", "");
  const std::string bad_ext = "扩展名须为 1~8 位字母数字";
  const std::pair<std::string, std::string> cases[] = {
      {"tar.gz", bad_ext},    {"", bad_ext},    {"markdown1", bad_ext}, {".md", bad_ext},
      {"abcdefghi", bad_ext}, {"m d", bad_ext}, {"é", bad_ext},         {"ｍｄ", bad_ext},
  };
  for (const auto& [ext, text] : cases) EXPECT_EQ(save(proj, ext).text, text) << ext;
  // The folder is checked first.
  for (const std::string& dir : {tmp.str() + "/file.txt", tmp.str() + "/none", std::string("a\0b", 3)}) {
    EXPECT_EQ(save(dir, "tar.gz").text, "不是目录: " + dir);
  }
  EXPECT_EQ(pf::list_directory(tmp.str())->size(), 2u) << "nothing was written";

  // The longest extension, and one that only lower-casing makes ASCII (the
  // Kelvin sign becomes "k").
  EXPECT_EQ(save(proj, "ABCD1234").value(), (json{{"path", tmp.str() + "/proj-tree.abcd1234"}}));
  EXPECT_EQ(save(proj, "\u212a").value(), (json{{"path", tmp.str() + "/proj-tree.k"}}));
}

TEST(SaveTextNextToDir, FailuresAndTheRootFolder) {
  TempDir tmp;
  const std::string proj = tmp.mkdir("proj");
  {
    ScopedFault fault(pf::FaultOp::kWrite, tmp.str() + "/proj-tree.md", ENOSPC);
    EXPECT_EQ(save(proj, "md").text, "写入失败: No space left on device (os error 28)");
  }
  EXPECT_FALSE(exists(tmp.str() + "/proj-tree.md")) << "the partial file stays behind";
  {
    ScopedFault fault(pf::FaultOp::kCreate, tmp.str() + "/proj-tree.md", EACCES);
    EXPECT_EQ(save(proj, "md").text, "写入失败: " + kDenied);
  }
  // The root has no name of its own: "tree" inside the root itself. The
  // fault stops the write, so the real root is never touched.
  if (exists("/tree-tree.md")) GTEST_SKIP() << "/tree-tree.md exists here";
  ScopedFault fault(pf::FaultOp::kCreate, "/tree-tree.md", EACCES);
  EXPECT_EQ(save("/", "md").text, "写入失败: " + kDenied);
}

}  // namespace
}  // namespace ordalis
