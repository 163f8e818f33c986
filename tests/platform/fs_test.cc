#include "platform/fs.h"
#include "platform/file.h"
#include "platform/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

#include "platform/fault.h"
#include "platform/write.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::TempDir;

const std::string kNul("a\0b", 3);
const std::string kBadUtf8Name = "bad-\xff\xfe-name";

TEST(SystemErrorText, StrerrorTrimmedThenOsErrorNumber) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(system_error_text(ELOOP), "Too many levels of symbolic links (os error 40)");
}

TEST(PathSyntax, JoinLastComponentParent) {
  struct Case {
    std::string path;
    std::optional<std::string> last;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"//", std::nullopt, std::nullopt},
      {"name", "name", std::nullopt},
      {"name/", "name", std::nullopt},
      {"/a", "a", "/"},
      {"/a/", "a", "/"},
      {"/a/b", "b", "/a"},
      {"/a//b//", "b", "/a"},
      {"a/b", "b", "a"},
      {"a\\b", "a\\b", std::nullopt},  // a backslash is a name character
      {"/x/a\\b", "a\\b", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    auto last = last_component(c.path);
    auto parent = parent_path(c.path);
    EXPECT_EQ(last ? std::optional<std::string>(*last) : std::nullopt, c.last);
    EXPECT_EQ(parent ? std::optional<std::string>(*parent) : std::nullopt, c.parent);
  }

  const std::tuple<std::string, std::string, std::string> joins[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/", "b", "/b"}, {"", "b", "b"}, {"a\\", "b", "a\\/b"},
  };
  for (const auto& [dir, name, want] : joins) EXPECT_EQ(join_path(dir, name), want) << dir;
}

TEST(PathSyntax, LexicallyNormal) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/", "/"},
      {"//usr", "/usr"},
      {"/./usr", "/usr"},
      {"/home/../usr", "/usr"},
      {"/usr/", "/usr"},
      {"/a//b/./c/", "/a/b/c"},
      {"/..", "/"},
      {"/../../etc", "/etc"},
      {"/a/b/../../..", "/"},
      {".", "."},
      {"a/..", "."},
      {"a/../../b", "../b"},
      {"../../x", "../../x"},
      {"./a/./b", "a/b"},
      {"a\\..\\b", "a\\..\\b"},  // a backslash is a name character
      {"/a/...", "/a/..."},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(lexically_normal(path), want) << path;
}

TEST(PathSyntax, SplitAtTheSharedFolder) {
  const struct {
    std::string from, to;
    std::optional<SharedFolder> want;
  } cases[] = {
      {"/a/b/x", "/a/c/d/y", SharedFolder{"/a", "b", "x", "c/d", "y"}},
      {"/c/a.txt", "/c/图片/a.txt", SharedFolder{"/c", "", "a.txt", "图片", "a.txt"}},
      {"/c/图片/a.txt", "/c/a.txt", SharedFolder{"/c", "图片", "a.txt", "", "a.txt"}},  // the way back
      {"//c/./a", "/c//b/", SharedFolder{"/c", "", "a", "", "b"}},
      {"/x/a", "/y/a", SharedFolder{"/", "x", "a", "y", "a"}},
      {"/c/../d/a", "/c/b", SharedFolder{"/c", "../d", "a", "", "b"}},  // ".." is a name here, not undone
      {"a", "b/a", SharedFolder{".", "", "a", "b", "a"}},
      {"/", "/a", SharedFolder{"/", "", "", "", "a"}},
      {"/a", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    const std::optional<SharedFolder> got = split_at_shared_folder(c.from, c.to);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->base, c.want->base);
    EXPECT_EQ(got->from_folder, c.want->from_folder);
    EXPECT_EQ(got->from_name, c.want->from_name);
    EXPECT_EQ(got->to_folder, c.want->to_folder);
    EXPECT_EQ(got->to_name, c.want->to_name);
  }
}

// One folder holding one entry of every kind the OS has.
struct KindsFixture {
  TempDir tmp;
  std::string root = tmp.mkdir("root");
  KindsFixture() {
    tmp.write("root/file.txt", "12345");
    tmp.mkdir("root/sub");
    tmp.write("root/" + kBadUtf8Name, "x");
    EXPECT_EQ(symlink("file.txt", (root + "/link-file").c_str()), 0);
    EXPECT_EQ(symlink("sub", (root + "/link-dir").c_str()), 0);
    EXPECT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);
    EXPECT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = root + "/sock";
    if (sock.size() < sizeof addr.sun_path) {
      std::copy(sock.begin(), sock.end(), addr.sun_path);
      EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    close(s);
  }
};

TEST(ListDirectory, ReportsEveryKindWithoutDots) {
  KindsFixture f;
  auto listed = list_directory(f.root);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::map<std::string, std::pair<EntryKind, bool>> got;
  for (const DirEntry& e : *listed) got[e.name] = {e.kind, e.is_regular};
  const std::map<std::string, std::pair<EntryKind, bool>> want = {
      {"file.txt", {EntryKind::kOther, true}},   {"sub", {EntryKind::kDir, false}},
      {kBadUtf8Name, {EntryKind::kOther, true}}, {"link-file", {EntryKind::kLink, false}},
      {"link-dir", {EntryKind::kLink, false}},   {"dangling", {EntryKind::kLink, false}},
      {"fifo", {EntryKind::kOther, false}},      {"sock", {EntryKind::kOther, false}},
  };
  EXPECT_EQ(got, want);
}

TEST(ListDirectory, FailuresCarryTheSystemText) {
  KindsFixture f;
  EXPECT_EQ(list_directory(f.root + "/missing").error(), system_error_text(ENOENT));
  EXPECT_EQ(list_directory(f.root + "/file.txt").error(), system_error_text(ENOTDIR));
  inject_fault(FaultOp::kListDir, f.root, EACCES);
  EXPECT_EQ(list_directory(f.root).error(), system_error_text(EACCES));
  clear_faults();
  EXPECT_TRUE(list_directory(f.root).has_value());
}

TEST(Metadata, FollowingAndNotFollowingLinks) {
  KindsFixture f;
  struct Case {
    std::string name;
    std::optional<EntryKind> followed;  // nullopt: fails
    EntryKind not_followed;
  };
  const Case cases[] = {
      {"file.txt", EntryKind::kOther, EntryKind::kOther}, {"sub", EntryKind::kDir, EntryKind::kDir},
      {"link-file", EntryKind::kOther, EntryKind::kLink}, {"link-dir", EntryKind::kDir, EntryKind::kLink},
      {"dangling", std::nullopt, EntryKind::kLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = f.root + "/" + c.name;
    auto s = stat_path(p);
    auto l = lstat_path(p);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->kind, c.not_followed);
    if (c.followed) {
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(s->kind, *c.followed);
    } else {
      EXPECT_EQ(s.error(), system_error_text(ENOENT));
    }
  }
  auto file = stat_path(f.root + "/link-file");
  EXPECT_EQ(file->size, 5u);
  EXPECT_TRUE(file->is_regular);
  EXPECT_GT(file->modified, 0);

  auto folder = OpenFolder::open(f.root, Links::kRefuse);
  ASSERT_TRUE(folder.has_value());
  auto at = lstat_at(folder->handle(), "file.txt");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->size, 5u);
  EXPECT_EQ(at->inode, file->inode);
}

TEST(NulPath, NamesNoFileEverywhere) {
  KindsFixture f;
  // Even a path whose bytes before the NUL name a real folder.
  const std::string p = f.root + std::string("\0/file.txt", 10);
  const std::string missing = system_error_text(ENOENT);
  EXPECT_TRUE(names_no_file(p));
  EXPECT_TRUE(names_no_file(kNul));
  EXPECT_FALSE(names_no_file(f.root));
  EXPECT_EQ(list_directory(p).error(), missing);
  EXPECT_EQ(stat_path(p).error(), missing);
  EXPECT_EQ(lstat_path(p).error(), missing);
  EXPECT_EQ(RegularFile::open(p).error(), missing);
}

TEST(OpenRegularFile, OnlyRegularFilesNeverThroughLinks) {
  KindsFixture f;
  struct Case {
    std::string name;
    std::optional<int> refused;  // the errno of the refusal
  };
  const Case cases[] = {
      {"file.txt", std::nullopt}, {"fifo", EINVAL},    {"sock", ENXIO},     {"sub", EISDIR},
      {"link-file", ELOOP},       {"dangling", ELOOP}, {"missing", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = RegularFile::open(f.root + "/" + c.name);
    if (c.refused) {
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(file.error(), system_error_text(*c.refused));
    } else {
      ASSERT_TRUE(file.has_value()) << file.error();
      EXPECT_EQ(file->metadata().size, 5u);
      char buf[16];
      EXPECT_EQ(file->read(buf, sizeof buf).value(), 5u);
    }
  }
  // Followed, a link stands for its target.
  EXPECT_TRUE(RegularFile::open(f.root + "/link-file", Links::kFollow).has_value());
  inject_fault(FaultOp::kOpenRead, f.root + "/file.txt", EACCES);
  EXPECT_EQ(RegularFile::open(f.root + "/file.txt").error(), system_error_text(EACCES));
  clear_faults();

  // A device of /dev/null's kind, made here rather than the machine's.
  const std::string device = ordalis::testing::make_device_node(f.tmp, "null", 1, 3);
  if (device.empty()) GTEST_SKIP() << "the device case needs mknod, which only root may do";
  EXPECT_FALSE(RegularFile::open(device).has_value());
  EXPECT_FALSE(RegularFile::open(device, Links::kFollow).has_value());
}

TEST(ReadFull, GathersShortReadsUntilSizeOrEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([w = fds[1]] {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(write(w, "abcd", 4), 4);
      usleep(2000);
    }
    close(w);
  });
  char buf[64];
  auto first = read_full(fds[0], buf, 10);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::string(buf, *first), "abcdabcdab");
  auto rest = read_full(fds[0], buf, sizeof buf);
  writer.join();
  close(fds[0]);
  EXPECT_EQ(std::string(buf, rest.value()), "cdabcdabcd");
}

TEST(ReadFull, ReadsFilesWhoseMetadataSaysEmpty) {
  auto file = RegularFile::open("/proc/self/status");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(stat_path("/proc/self/status")->size, 0u);
  char buf[8];
  EXPECT_EQ(file->read(buf, sizeof buf).value(), sizeof buf);
}

// Deep trees pass the system's 4,095-byte path limit; every call that
// takes a path must still find what is there.
TEST(LongPaths, EveryCallWorksPastTheSystemLimit) {
  TempDir tmp;
  const std::string deep = ordalis::testing::deep_folder(tmp, 4200);
  ASSERT_GT(deep.size(), 4096u);
  const std::string file = deep + "/file.txt";
  ordalis::testing::write_deep_file(file, "12345");

  auto meta = stat_path(file);
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->size, 5u);
  EXPECT_TRUE(lstat_path(file).has_value());
  EXPECT_EQ(stat_path(deep)->kind, EntryKind::kDir);
  auto opened = RegularFile::open(file);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  char buf[8];
  EXPECT_EQ(opened->read(buf, sizeof buf).value(), 5u);
  auto listed = list_directory_sized(deep, true);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].size, 5u);

  EXPECT_TRUE(make_dir(deep + "/new").has_value());
  EXPECT_EQ(write_new_file(deep + "/new/n.txt", "n").value(), CreateOutcome::kWritten);
  EXPECT_TRUE(write_file(file, "replaced").has_value());
  EXPECT_EQ(stat_path(file)->size, 8u);
  EXPECT_TRUE(rename_no_replace(file, deep + "/renamed.txt").has_value());
  EXPECT_FALSE(lstat_path(file).has_value());
  EXPECT_TRUE(lstat_path(deep + "/renamed.txt").has_value());
  // A missing entry there is missing, not "too long".
  EXPECT_EQ(stat_path(deep + "/none").error(), system_error_text(ENOENT));
}

}  // namespace
}  // namespace ordalis::platform
