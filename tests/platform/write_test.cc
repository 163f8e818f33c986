#include "platform/write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::kNewFileRoads;
using ordalis::testing::NewFileRoad;
using ordalis::testing::road_name;
using ordalis::testing::ScopedNewFileRoad;
using ordalis::testing::TempDir;

std::string read_link(const std::string& path) {
  char buffer[256];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? "" : std::string(buffer, static_cast<size_t>(n));
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WriteFile, ReplacesContentFollowsLinksRefusesOtherKinds) {
  TempDir tmp;
  const std::string file = tmp.write("f.txt", "a much longer old content");
  ASSERT_TRUE(write_file(file, "new\r\n").has_value());
  EXPECT_EQ(slurp(file), "new\r\n");

  ASSERT_EQ(symlink("f.txt", (tmp.str() + "/link").c_str()), 0);
  ASSERT_TRUE(write_file(tmp.str() + "/link", "via link").has_value());
  EXPECT_EQ(slurp(file), "via link");

  // Neither hangs on a FIFO without a reader nor writes into a device.
  const std::string fifo = tmp.str() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(write_file(fifo, "x").has_value());

  EXPECT_EQ(write_file(tmp.str() + "/none/f.txt", "x").error(), system_error_text(ENOENT));
  EXPECT_EQ(write_file(tmp.str(), "x").error(), system_error_text(EISDIR));
  EXPECT_EQ(write_file(tmp.str() + std::string("/n\0ul", 5), "x").error(), system_error_text(ENOENT));

  // A device of /dev/null's kind, but our own: should the refusal ever
  // regress, this node is what gets written or replaced.
  const std::string device = ordalis::testing::make_device_node(tmp, "null", 1, 3);
  if (device.empty()) GTEST_SKIP() << "the device case needs mknod, which only root may do";
  EXPECT_FALSE(write_file(device, "x").has_value());
  struct stat st;
  ASSERT_EQ(lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(WriteFile, AFailedWriteIsReportedNotSuccess) {
  TempDir tmp;
  const std::string file = tmp.str() + "/full.txt";
  inject_fault(FaultOp::kWrite, file, ENOSPC);
  auto written = write_file(file, "content");
  auto created = write_new_file(file + ".new", "content");
  inject_fault(FaultOp::kWrite, file + ".new", ENOSPC);
  auto created_failing = write_new_file(file + ".new", "content");
  clear_faults();
  EXPECT_EQ(written.error(), system_error_text(ENOSPC));
  EXPECT_EQ(created.value(), CreateOutcome::kWritten);
  // The first call created the name; the second finds it taken.
  EXPECT_EQ(created_failing.value(), CreateOutcome::kTaken);

  inject_fault(FaultOp::kWrite, file + ".other", ENOSPC);
  auto failed_new = write_new_file(file + ".other", "content");
  clear_faults();
  EXPECT_EQ(failed_new.error(), system_error_text(ENOSPC));
  EXPECT_FALSE(lstat_path(file + ".other").has_value()) << "the partial new file stays behind";
}

// A full disk while the new content is written: the old file keeps its
// bytes and no temporary is left beside it.
TEST(WriteFile, AFailedReplaceLeavesTheOldFileAsItWas) {
  TempDir tmp;
  const std::string old(20400, 'o');
  const std::string file = tmp.write("keep.txt", old);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  inject_fault(FaultOp::kWrite, file, ENOSPC);
  auto written = write_file(file, std::string(32768, 'n'));
  clear_faults();
  EXPECT_EQ(written.error(), system_error_text(ENOSPC));
  EXPECT_EQ(slurp(file), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
  // Written for real, the file keeps its mode, and a link its being a link.
  ASSERT_EQ(symlink("keep.txt", (tmp.str() + "/link").c_str()), 0);
  ASSERT_TRUE(write_file(tmp.str() + "/link", "new").has_value());
  EXPECT_EQ(slurp(file), "new");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(lstat((tmp.str() + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 2);
}

// Over a file on a drive that keeps no Unix mode (FAT), the content is
// written all the same; any other refusal of the mode fails the write and
// leaves the old file as it was.
TEST(WriteFile, ADriveThatKeepsNoModeStillGetsTheContent) {
  for (const int refusal : {ENOSYS, EPERM, EOPNOTSUPP, EIO}) {
    SCOPED_TRACE(refusal);
    TempDir tmp;
    const std::string file = tmp.write("f.txt", "old");
    ordalis::testing::ScopedFault fault(FaultOp::kFileMode, file, refusal);
    const Result<void> written = write_file(file, "new");
    if (refusal == EIO) {
      EXPECT_EQ(written.error(), system_error_text(EIO));
    } else {
      EXPECT_TRUE(written.has_value());
    }
    EXPECT_EQ(slurp(file), refusal == EIO ? "old" : "new");
    EXPECT_EQ(ordalis::testing::folder_names(tmp.str()), std::vector<std::string>{"f.txt"});
  }
}

// The kernel follows the links, never our own reading of them: a chain of
// links and a link to nothing lead where the kernel leads, the links stay,
// and nothing else is left behind. In a sticky folder that everyone may
// write, the kernel's guard (protected_symlinks, Debian's default) refuses
// to follow a link that another user planted there, so the write cannot
// reach the user's own files through it.
TEST(WriteFile, LinksAreFollowedByTheKernelAndItsGuardsHold) {
  TempDir tmp;
  const std::string d = tmp.str();
  const std::string file = tmp.write("real/f.txt", "old");
  ASSERT_EQ(symlink("real/f.txt", (d + "/one").c_str()), 0);
  ASSERT_EQ(symlink("one", (d + "/two").c_str()), 0);
  ASSERT_EQ(symlink("real/made.txt", (d + "/to-nothing").c_str()), 0);
  ASSERT_TRUE(write_file(d + "/two", "through two").has_value());
  EXPECT_EQ(slurp(file), "through two");
  ASSERT_TRUE(write_file(d + "/to-nothing", "made").has_value());
  EXPECT_EQ(slurp(d + "/real/made.txt"), "made");
  EXPECT_EQ(read_link(d + "/two"), "one");
  EXPECT_EQ(read_link(d + "/to-nothing"), "real/made.txt");
  EXPECT_EQ(ordalis::testing::folder_names(d + "/real"), (std::vector<std::string>{"f.txt", "made.txt"}));

  if (geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to be made";
  if (slurp("/proc/sys/fs/protected_symlinks") != "1\n") {
    GTEST_SKIP() << "the kernel's guard of links in sticky folders is off here";
  }
  const std::string shared = tmp.mkdir("shared");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const uid_t other = 65534;
  for (const char* name : {"report.txt", "new.txt"}) {
    const std::string link = shared + "/" + name;
    const std::string target = std::string(name) == "report.txt" ? file : d + "/real/planted.txt";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), other, other), 0);
    EXPECT_EQ(write_file(link, "theirs").error(), system_error_text(EACCES)) << name;
  }
  EXPECT_EQ(slurp(file), "through two");
  EXPECT_EQ(ordalis::testing::folder_names(d + "/real"), (std::vector<std::string>{"f.txt", "made.txt"}));
}

// Replacing through a temporary needs only the folder's permission, which
// the user has here: the files' own must refuse. Root may write anything,
// so under root the writes run in a child that has become "nobody".
TEST(WriteFile, RefusesAFileTheUserMayNotWrite) {
  char base[] = "/tmp/ordalis-write-XXXXXX";  // a folder every user can reach
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string d = base;
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : geteuid();
  ASSERT_EQ(chown(d.c_str(), user, static_cast<gid_t>(-1)), 0);
  std::vector<std::string> files;
  const auto make = [&](const std::string& name, mode_t mode, uid_t owner) {
    const std::string path = d + "/" + name;
    std::ofstream(path) << "old";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    files.push_back(path);
  };
  make("own-read-only", 0444, user);
  if (root) make("another-users", 0644, 0);
  const pid_t child = fork();
  if (child == 0) {
    if (root && setuid(user) != 0) _exit(100);
    int wrong = 0;  // a bit per file whose write was not refused so
    for (size_t i = 0; i < files.size(); ++i) {
      const Result<void> written = write_file(files[i], "new");
      if (written || written.error() != "Permission denied (os error 13)") wrong |= 1 << i;
    }
    _exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot become another user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit i: files[i] was written or refused otherwise";
  for (const std::string& f : files) {
    EXPECT_EQ(slurp(f), "old") << f;
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, f.ends_with("another-users") ? 0 : user) << f;
  }
  EXPECT_EQ(files.size(), static_cast<size_t>(std::distance(std::filesystem::directory_iterator(d), {})));
  std::filesystem::remove_all(d);
}

// Every name of a hard-linked file sees the new content; a full disk when
// its new length is reserved leaves the old content whole under both.
TEST(WriteFile, AFileWithMoreThanOneNameIsWrittenInPlace) {
  TempDir tmp;
  const std::string a = tmp.write("a.txt", "old content");
  const std::string b = tmp.str() + "/b.txt";
  ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
  for (const std::string& content : {std::string("shorter"), std::string(100000, 'L'), std::string()}) {
    ASSERT_TRUE(write_file(a, content).has_value());
    EXPECT_EQ(slurp(b), content);
  }
  inject_fault(FaultOp::kWrite, b, ENOSPC);
  ASSERT_TRUE(write_file(a, "kept").has_value());
  EXPECT_EQ(write_file(b, std::string(50000, 'n')).error(), system_error_text(ENOSPC));
  clear_faults();
  EXPECT_EQ(slurp(a), "kept");
  struct stat sa, sb;
  ASSERT_EQ(stat(a.c_str(), &sa), 0);
  ASSERT_EQ(stat(b.c_str(), &sb), 0);
  EXPECT_EQ(sa.st_ino, sb.st_ino);
  EXPECT_EQ(sa.st_nlink, 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 2);
}

TEST(RenameNoReplace, NeverReplacesAnEntry) {
  TempDir tmp;
  const std::string a = tmp.write("a", "A");
  const std::string b = tmp.write("b", "B");
  EXPECT_EQ(rename_no_replace(a, b).error(), system_error_text(EEXIST));
  EXPECT_EQ(slurp(b), "B");
  ASSERT_TRUE(rename_no_replace(a, tmp.str() + "/c").has_value());
  EXPECT_EQ(slurp(tmp.str() + "/c"), "A");
  ordalis::testing::ScopedFault fault(FaultOp::kRename, b, EACCES);
  EXPECT_EQ(rename_no_replace(b, tmp.str() + "/d").error(), system_error_text(EACCES));
}

TEST(WriteNewFile, AnyExistingNameIsTakenAndNothingIsWrittenThroughALink) {
  TempDir tmp;
  tmp.write("target-dir/keep.txt", "keep");
  const std::string dangling_target = tmp.str() + "/target-dir/created-through-link";
  ASSERT_EQ(symlink(dangling_target.c_str(), (tmp.str() + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("target-dir/keep.txt", (tmp.str() + "/link").c_str()), 0);
  tmp.mkdir("folder");
  for (const char* name : {"dangling", "link", "folder", "target-dir/keep.txt"}) {
    EXPECT_EQ(write_new_file(tmp.str() + "/" + name, "x").value(), CreateOutcome::kTaken) << name;
  }
  EXPECT_FALSE(lstat_path(dangling_target).has_value());
  EXPECT_EQ(slurp(tmp.str() + "/target-dir/keep.txt"), "keep");
  EXPECT_EQ(write_new_file(tmp.str() + "/fresh", "abc").value(), CreateOutcome::kWritten);
  EXPECT_EQ(slurp(tmp.str() + "/fresh"), "abc");
}

// Whichever road the file system leaves a new file to its name, a new
// file, a replacement and a failed write each leave exactly the files
// they should, and no temporary; a name of the longest kind is replaced
// too, though the temporary's name must be shorter than it.
TEST(WriteNewFile, EveryRoadLeavesTheWholeFileAndNothingElse) {
  const std::string longest = [] {
    std::string name;
    for (int i = 0; i < 85; ++i) name += "名";  // 255 bytes
    return name;
  }();
  for (const NewFileRoad road : kNewFileRoads) {
    SCOPED_TRACE(road_name(road));
    TempDir tmp;
    const std::string fresh = tmp.str() + "/fresh.txt";
    const std::string old = tmp.write(longest, "old content");
    const std::string failed = tmp.str() + "/failed.txt";
    {
      const ScopedNewFileRoad on_fresh(road, fresh);
      const ScopedNewFileRoad on_old(road, old);
      const ScopedNewFileRoad on_failed(road, failed);
      EXPECT_EQ(write_new_file(fresh, "abc").value(), CreateOutcome::kWritten);
      EXPECT_EQ(write_new_file(fresh, "again").value(), CreateOutcome::kTaken);
      EXPECT_TRUE(write_file(old, "new").has_value());
      EXPECT_EQ(slurp(old), "new");
      EXPECT_TRUE(replace_file(old, "newer").has_value());
      inject_fault(FaultOp::kWrite, failed, ENOSPC);
      EXPECT_EQ(write_new_file(failed, "x").error(), system_error_text(ENOSPC));
    }
    EXPECT_EQ(slurp(fresh), "abc");
    EXPECT_EQ(slurp(old), "newer");
    EXPECT_EQ(ordalis::testing::folder_names(tmp.str()), (std::vector<std::string>{"fresh.txt", longest}));
  }
}

TEST(ReplaceFile, WholeNewContentAndNoTemporaryLeft) {
  TempDir t;
  const std::string path = t.write("setting.json", "a much longer old content");
  // Writers at once each go through a name of their own: the file ends as
  // one of them wrote it, never mixed.
  std::vector<std::thread> writers;
  for (const char* text : {R"({"action":"tray"})", R"({"action":"quit"})"}) {
    writers.emplace_back([&path, text] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(replace_file(path, text).has_value());
    });
  }
  for (auto& w : writers) w.join();
  const std::string now = slurp(path);
  EXPECT_TRUE(now == R"({"action":"tray"})" || now == R"({"action":"quit"})") << now;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 1);

  inject_fault(FaultOp::kWrite, path, ENOSPC);
  EXPECT_FALSE(replace_file(path, "lost").has_value());
  clear_faults();
  EXPECT_EQ(slurp(path), now);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 1);
}

// Every road a rename can take, for a file, a folder (with what it holds)
// and a link: the entry keeps its identity under the new name, and nothing
// that has the name is replaced: neither what was there before (a file,
// a dangling link, an empty folder: the one entry a folder's plain rename
// would replace), nor what another program does to the name reserved for
// the rename before it is made (writes into it, puts its own in its place,
// puts a file into a reserved folder). Nothing is left beside the names.
TEST(RenameNoReplace, EveryRoadRenamesAndNeverReplaces) {
  enum class Road { kFlag, kHardLink, kReserved, kReservedNoFolderOverFolder, kFolderComesOutEmpty };
  const char* road_names[] = {"the flag", "a hard link", "a reserved name",
                              "a reserved name, no folder over folder nor file over file",
                              "no folder over folder, a renamed folder comes out empty"};
  enum class Kind { kFile, kFolder, kLink };
  const char* kind_names[] = {"file", "folder", "link"};
  enum class Meddle { kNone, kFile, kDangling, kEmptyFolder, kWritesIntoReserved, kReplacesReserved, kFillsReserved };
  const char* meddle_names[] = {"nothing there",
                                "a file there",
                                "a dangling link there",
                                "an empty folder there",
                                "writes into the reserved name",
                                "replaces the reserved name",
                                "fills the reserved folder"};
  const std::string exists = system_error_text(EEXIST);
  for (const Road road :
       {Road::kFlag, Road::kHardLink, Road::kReserved, Road::kReservedNoFolderOverFolder, Road::kFolderComesOutEmpty}) {
    for (const Kind kind : {Kind::kFile, Kind::kFolder, Kind::kLink}) {
      for (const Meddle meddle : {Meddle::kNone, Meddle::kFile, Meddle::kDangling, Meddle::kEmptyFolder,
                                  Meddle::kWritesIntoReserved, Meddle::kReplacesReserved, Meddle::kFillsReserved}) {
        const bool no_link = road >= Road::kReserved;
        const bool reserved = no_link || (road == Road::kHardLink && kind != Kind::kFile);
        if (meddle >= Meddle::kWritesIntoReserved && !reserved) continue;
        if (meddle == Meddle::kWritesIntoReserved && kind == Kind::kFolder) continue;
        if (meddle == Meddle::kFillsReserved && kind != Kind::kFolder) continue;
        SCOPED_TRACE(std::string(road_names[static_cast<int>(road)]) + ", " + kind_names[static_cast<int>(kind)] +
                     ", " + meddle_names[static_cast<int>(meddle)]);
        TempDir tmp;
        const std::string d = tmp.str();
        const std::string from = d + "/a";
        const std::string to = d + "/b";
        if (kind == Kind::kFile) tmp.write("a", "A");
        if (kind == Kind::kFolder) tmp.write("a/inner", "A");
        if (kind == Kind::kLink) {
          ASSERT_EQ(symlink("somewhere", from.c_str()), 0);
        }
        if (meddle == Meddle::kFile) tmp.write("b", "theirs");
        if (meddle == Meddle::kDangling) {
          ASSERT_EQ(symlink("nowhere", to.c_str()), 0);
        }
        if (meddle == Meddle::kEmptyFolder) tmp.mkdir("b");
        struct stat before;
        ASSERT_EQ(lstat(from.c_str(), &before), 0);
        if (road != Road::kFlag) inject_fault(FaultOp::kNoReplace, from, EINVAL);
        if (no_link) inject_fault(FaultOp::kLink, from, EPERM);
        if (road >= Road::kReservedNoFolderOverFolder) {
          inject_fault(FaultOp::kFolderOverFolder, from, EPERM);
          inject_fault(FaultOp::kFileOverFile, from, EEXIST);
        }
        if (road == Road::kFolderComesOutEmpty) inject_fault(FaultOp::kFolderRenameEmpties, from, EIO);
        inject_hook(FaultOp::kPlaceholder, from, [&] {
          if (meddle == Meddle::kWritesIntoReserved) {
            std::ofstream(to, std::ios::app) << "theirs";
          } else if (meddle == Meddle::kReplacesReserved) {
            std::filesystem::remove(to);
            if (kind == Kind::kFolder) {
              std::filesystem::create_directory(to);
              std::ofstream(to + "/theirs") << "theirs";
            } else {
              std::ofstream(to) << "theirs";
            }
          } else if (meddle == Meddle::kFillsReserved) {
            std::ofstream(to + "/theirs") << "theirs";
          }
        });
        const Result<void> renamed = rename_no_replace(from, to);
        clear_faults();
        struct stat st;
        // Where a renamed folder would come out empty, one that holds
        // anything is refused, whole where it is.
        const bool refused = meddle == Meddle::kNone && road == Road::kFolderComesOutEmpty && kind == Kind::kFolder;
        if (meddle == Meddle::kNone && !refused) {
          ASSERT_TRUE(renamed.has_value()) << renamed.error();
          ASSERT_EQ(lstat(to.c_str(), &st), 0);
          EXPECT_EQ(st.st_ino, before.st_ino);
          EXPECT_FALSE(lstat_path(from).has_value());
          EXPECT_EQ(ordalis::testing::folder_names(d), std::vector<std::string>{"b"});
          continue;
        }
        EXPECT_EQ(renamed.error(), refused ? system_error_text(EOPNOTSUPP) : exists);
        ASSERT_EQ(lstat(from.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, before.st_ino);
        if (kind == Kind::kFolder) {
          EXPECT_EQ(slurp(from + "/inner"), "A");
        }
        if (refused) {
          EXPECT_EQ(ordalis::testing::folder_names(d), std::vector<std::string>{"a"});
        } else if (meddle == Meddle::kDangling) {
          EXPECT_EQ(read_link(to), "nowhere");
        } else if (meddle == Meddle::kEmptyFolder) {
          EXPECT_TRUE(std::filesystem::is_directory(to) && std::filesystem::is_empty(to));
        } else if (meddle >= Meddle::kWritesIntoReserved && kind == Kind::kFolder) {
          EXPECT_EQ(ordalis::testing::folder_names(to), std::vector<std::string>{"theirs"});
        } else {
          EXPECT_EQ(slurp(to), "theirs");
        }
        if (!refused) {
          EXPECT_EQ(ordalis::testing::folder_names(d), (std::vector<std::string>{"a", "b"}));
        }
      }
    }
  }
}

TEST(MakeDir, OneFolderOnly) {
  TempDir tmp;
  EXPECT_TRUE(make_dir(tmp.str() + "/one").has_value());
  EXPECT_EQ(make_dir(tmp.str() + "/one").error(), system_error_text(EEXIST));
  EXPECT_EQ(make_dir(tmp.str() + "/a/b").error(), system_error_text(ENOENT));
  EXPECT_FALSE(lstat_path(tmp.str() + "/a").has_value());
}

TEST(MakeDirs, MissingFoldersAboveExistingFolderAndWhatIsInTheWay) {
  TempDir tmp;
  const std::string deep = tmp.str() + "/a/b/c";
  ASSERT_TRUE(make_dirs(deep).has_value());
  EXPECT_EQ(stat_path(deep)->kind, EntryKind::kDir);
  EXPECT_TRUE(make_dirs(deep).has_value());  // already there
  ASSERT_EQ(symlink("a", (tmp.str() + "/to-a").c_str()), 0);
  EXPECT_TRUE(make_dirs(tmp.str() + "/to-a/b").has_value());  // through a link to a folder
  // A file where a folder should be, as the folder itself or above it.
  const std::string file = tmp.write("f", "x");
  EXPECT_EQ(make_dirs(file).error(), system_error_text(EEXIST));
  EXPECT_EQ(make_dirs(file + "/sub").error(), system_error_text(ENOTDIR));
  EXPECT_EQ(slurp(file), "x");
  {
    ordalis::testing::ScopedFault fault(FaultOp::kCreate, tmp.str() + "/a/x", EACCES);
    EXPECT_EQ(make_dirs(tmp.str() + "/a/x/y").error(), system_error_text(EACCES));
  }
  EXPECT_FALSE(lstat_path(tmp.str() + "/a/x").has_value());
}

TEST(FileUri, AbsoluteAndEscaped) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(file_uri("/a b/c#d%e"), "file:///a%20b/c%23d%25e");
  EXPECT_EQ(file_uri("--help"), "file://" + std::string(cwd) + "/--help");
}

}  // namespace
}  // namespace ordalis::platform
