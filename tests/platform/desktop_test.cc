#include "platform/desktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "support/test_support.h"

namespace ordalis::platform {
namespace {

using ordalis::testing::file_content;
using ordalis::testing::TempDir;

// A desktop of the test's own: a private session bus and, in its own XDG
// folders, two handlers that only write down what they were given (the
// desktop hands a local file:// URI over as its path), one the default for
// folders and one for plain files. Nothing of the machine's is started.
class Desktop {
 public:
  explicit Desktop(const TempDir& tmp) : tmp_(tmp) {
    folders_log_ = tmp.str() + "/folders.log";
    files_log_ = tmp.str() + "/files.log";
    handler("folders", folders_log_, "inode/directory;");
    handler("files", files_log_, "text/plain;application/octet-stream;");
    tmp.write("config/mimeapps.list",
              "[Default Applications]\ninode/directory=test-folders.desktop\n"
              "text/plain=test-files.desktop\napplication/octet-stream=test-files.desktop\n");
    setenv("XDG_DATA_HOME", (tmp.str() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp.str() + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (tmp.str() + "/no-config").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  ~Desktop() {
    if (fake_ != nullptr) g_object_unref(fake_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  std::string folders_seen() const { return file_content(folders_log_); }
  std::string files_seen() const { return file_content(files_log_); }

  // Waits, running the main loop, until `done` holds; false after 20 s.
  template <class Done>
  static bool wait(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // A file manager on the bus that answers ShowFolders, refusing the
  // folders named in `refused`; what it was asked is in `asked`.
  void serve_file_manager(std::vector<std::string> refused) {
    refused_ = std::move(refused);
    fake_ = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
    ASSERT_NE(fake_, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"XML(<node>
      <interface name="org.freedesktop.FileManager1">
        <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
      </interface></node>)XML",
                                                       nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<Desktop*>(data);
          const gchar** uris = nullptr;
          const gchar* startup = nullptr;
          g_variant_get(params, "(^a&s&s)", &uris, &startup);
          bool refuse = false;
          for (const gchar** u = uris; *u != nullptr; ++u) {
            self->asked.emplace_back(*u);
            for (const auto& r : self->refused_) refuse = refuse || file_uri(r) == *u;
          }
          g_free(uris);
          if (refuse) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no");
          } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
        },
        nullptr,
        nullptr,
        {}};
    ASSERT_NE(g_dbus_connection_register_object(fake_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr),
              0u);
    g_dbus_node_info_unref(node);
    GVariant* reply =
        g_dbus_connection_call_sync(fake_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  std::vector<std::string> asked;

 private:
  void handler(const std::string& name, const std::string& log, const std::string& types) {
    const std::string script = tmp_.write(name + ".sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\n");
    chmod(script.c_str(), 0755);
    tmp_.write("data/applications/test-" + name + ".desktop", "[Desktop Entry]\nType=Application\nName=" + name +
                                                                  "\nExec=" + script + " %u\nMimeType=" + types + "\n");
  }

  const TempDir& tmp_;
  std::string folders_log_, files_log_;
  GTestDBus* bus_ = nullptr;
  GDBusConnection* fake_ = nullptr;
  std::vector<std::string> refused_;
};

// The folder travels as a folder only: a folder that has become a file by
// the time it is handed over is refused, and the file's own handler is
// never started, with or without a file manager on the bus.
TEST(OpenInFileManager, HandsOverOnlyAFolderByTheFileManagerOrTheFoldersHandler) {
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  g_free(daemon);
  if (daemon == nullptr) GTEST_SKIP() << "no dbus-daemon for a private bus";
  TempDir tmp;
  Desktop desktop(tmp);
  const std::string shown = tmp.mkdir("shown");
  const std::string refused = tmp.mkdir("refused by the file manager");
  const std::string replaced = tmp.write("was a folder.txt", "now a file");
  const std::string not_a_folder = "Not a directory (os error 20)";
  const auto open = [](const std::string& path) -> std::string {
    auto opened = open_in_file_manager(path);
    return opened ? "opened" : opened.error();
  };

  // No file manager on the bus: the desktop's handler for folders.
  EXPECT_EQ(open(replaced), not_a_folder);
  ASSERT_EQ(open(shown), "opened");
  ASSERT_TRUE(Desktop::wait([&] { return !desktop.folders_seen().empty(); }));
  EXPECT_EQ(desktop.folders_seen(), shown + "\n");

  // A file manager on the bus is asked to show the folder; where it
  // refuses, the folder's handler is started after all.
  desktop.serve_file_manager({refused});
  EXPECT_EQ(open(replaced), not_a_folder);
  ASSERT_EQ(open(shown), "opened");
  ASSERT_EQ(open(refused), "opened");
  ASSERT_TRUE(Desktop::wait([&] { return desktop.folders_seen().size() > shown.size() + 1; }));
  EXPECT_EQ(desktop.asked, (std::vector<std::string>{file_uri(shown), file_uri(refused)}));
  EXPECT_EQ(desktop.folders_seen(), shown + "\n" + refused + "\n");
  EXPECT_EQ(desktop.files_seen(), "");
}

}  // namespace
}  // namespace ordalis::platform
