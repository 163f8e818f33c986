#include "platform/places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/fs.h"

namespace ordalis::platform {
namespace {

// Sets HOME for one scope and puts the old value back.
class ScopedHome {
 public:
  explicit ScopedHome(const char* value) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (value) {
      setenv("HOME", value, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(HomeDir, EnvironmentThenPasswordDatabase) {
  std::string from_passwd;
  {
    ScopedHome unset(nullptr);
    from_passwd = home_dir();
  }
  EXPECT_FALSE(from_passwd.empty());
  const std::pair<const char*, std::string> cases[] = {
      {"/home/ann", "/home/ann"}, {"/home/\xe6\x96\x87", "/home/\xe6\x96\x87"},
      {"", from_passwd},          {"/home/\xff", from_passwd},  // not UTF-8 counts as missing
      {"rel/home", from_passwd},                                // and so does a relative path
      {nullptr, from_passwd},
  };
  for (const auto& [value, want] : cases) {
    ScopedHome home(value);
    EXPECT_EQ(home_dir(), want) << (value ? value : "(unset)");
  }
}

// Every place is absolute and lies in the one home, whatever $HOME holds.
TEST(UserFolder, AbsoluteAndBelowTheOneHome) {
  const char* homes[] = {"", "/home/\xff", "rel/home", nullptr, "/tmp/ordalis-home-for-test"};
  for (const char* value : homes) {
    ScopedHome scoped(value);
    const std::string home = home_dir();
    for (UserFolder which : {UserFolder::kDesktop, UserFolder::kDocuments, UserFolder::kDownloads}) {
      const std::string folder = user_folder(which, home);
      EXPECT_TRUE(folder.starts_with("/")) << folder;
      EXPECT_TRUE(folder.starts_with(home == "/" ? "/" : home + "/")) << (value ? value : "(unset)") << " " << folder;
    }
  }
}

TEST(MountPoints, ReadFromMountinfoWithEscapes) {
  const std::string info =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/ann/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
      "41 22 8:33 / /run/media/ann/back\\134slash rw - ext4 /dev/sdc1 rw\n"
      "42 22 0:5 / /proc rw - proc proc rw\n"
      "broken line\n";
  EXPECT_EQ(mount_points_of(info),
            (std::vector<std::string>{"/", "/media/ann/USB STICK", "/run/media/ann/back\\slash", "/proc"}));
}

TEST(MountedVolumes, RootFirstThenPickableVolumesThatAnswer) {
  const std::vector<std::string> volumes = mounted_volumes();
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes.front(), "/");
  EXPECT_TRUE(std::is_sorted(volumes.begin() + 1, volumes.end()));
  for (size_t i = 1; i < volumes.size(); ++i) {
    const std::string& v = volumes[i];
    EXPECT_TRUE(v.starts_with("/media") || v.starts_with("/run/media") || v.starts_with("/mnt")) << v;
    EXPECT_TRUE(stat_path(v).has_value()) << v;
  }
}

}  // namespace
}  // namespace ordalis::platform
