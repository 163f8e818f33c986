#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "lib/jobs.h"

namespace ordalis::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // Under the build folder rather than /tmp: the trash needs a real disk,
  // and /tmp may be tmpfs.
  const char* base = std::getenv("ORDALIS_TEST_TMP");
  fs::path root = base ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  std::string pattern = (root / "ordalis-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& relative, std::string_view content) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p.string();
}

std::string file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempDir::mkdir(const std::string& relative) const {
  fs::path p = path_ / relative;
  fs::create_directories(p);
  return p.string();
}

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string make_device_node(const TempDir& tmp, const std::string& name, unsigned major, unsigned minor) {
  const std::string path = tmp.str() + "/" + name;
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) return "";
  return path;
}

Result<void> RecordingHost::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), json::parse(payload_json), payload_json});
  changed_.notify_all();
  if (fail_sends) return fail("the page is gone");
  return {};
}

std::vector<Event> RecordingHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

Event RecordingHost::wait_final(const std::string& job_id) const {
  std::unique_lock lock(mutex_);
  const Event* found = nullptr;
  const bool ok = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
    for (const Event& e : events_) {
      if (e.payload.value("jobId", "") == job_id && (e.name.ends_with("-done") || e.name.ends_with("-failed"))) {
        found = &e;
        return true;
      }
    }
    return false;
  });
  if (!ok) throw std::runtime_error("no final event for " + job_id);
  return *found;
}

Reply call(const std::string& command, json args, const std::shared_ptr<RecordingHost>& host) {
  return call_in(command_table(), command, std::move(args), host);
}

namespace {

Reply call_with(std::span<const CommandEntry> table, const std::string& command, CallArgs args,
                const std::shared_ptr<RecordingHost>& host, AnswerSink sink = {}) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  const bool known = dispatch_command({command, std::move(args),
                                       [promise](bool ok, std::string text) {
                                         promise->set_value({ok, std::move(text)});
                                       },
                                       host, std::move(sink)},
                                      table);
  if (!known) return {false, not_found_text(command)};
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    throw std::runtime_error("no answer from " + command);
  }
  return future.get();
}

}  // namespace

Reply call_in(std::span<const CommandEntry> table, const std::string& command, json args,
              const std::shared_ptr<RecordingHost>& host) {
  return call_with(table, command, std::move(args), host);
}

Reply call_streamed(std::span<const CommandEntry> table, const std::string& command, json args,
                    std::vector<std::string>& pieces) {
  return call_with(table, command, std::move(args), std::make_shared<RecordingHost>(),
                   [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
}

Reply call_text(const std::string& command, std::string args_text, const std::shared_ptr<RecordingHost>& host) {
  return call_with(command_table(), command, ArgsText{std::move(args_text)}, host);
}

std::vector<Event> JobRun::events(std::string_view name) const {
  std::vector<Event> out;
  for (Event& e : host->events()) {
    if (e.name == name && e.payload.value("jobId", "") == id) out.push_back(std::move(e));
  }
  return out;
}

JobRun run_job(const std::string& command, const json& args, std::shared_ptr<RecordingHost> host) {
  JobRun run{host, call(command, args, host), "", {}};
  if (!run.answer.ok) return run;
  run.id = run.answer.value().at("jobId").get<std::string>();
  run.final_event = host->wait_final(run.id);
  return run;
}

void expect_start_refused(const std::string& command, const json& args, const std::string& refusal) {
  auto host = std::make_shared<RecordingHost>();
  const size_t jobs_before = running_job_count();
  const Reply reply = call(command, args, host);
  EXPECT_FALSE(reply.ok) << command << " " << args.dump();
  EXPECT_EQ(reply.text, refusal);
  EXPECT_EQ(running_job_count(), jobs_before);
  // A job, had one been started, would have sent something by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(host->events().empty());
}

JobRun run_job_answered(const std::string& command, const json& args,
                        const std::function<void(const std::string& job_id)>& on_answer,
                        std::shared_ptr<RecordingHost> host) {
  // The answer is handed over before the job is launched, so whatever
  // on_answer does happens before the job's first step.
  Reply reply;
  const bool known = dispatch_command({command, args,
                                       [&reply, &on_answer](bool ok, std::string text) {
                                         reply = {ok, std::move(text)};
                                         if (ok) on_answer(reply.value().at("jobId").get<std::string>());
                                       },
                                       host});
  if (!known || !reply.ok) return {host, reply, "", {}};
  JobRun run{host, reply, reply.value().at("jobId").get<std::string>(), {}};
  run.final_event = host->wait_final(run.id);
  return run;
}

JobRun run_started_job(const std::string& command, const json& args, std::shared_ptr<RecordingHost> host) {
  JobRun run = run_job(command, args, std::move(host));
  EXPECT_TRUE(run.answer.ok) << command << ": " << run.answer.text;
  return run;
}

JobRun run_job_cancelled_first(const std::string& command, const json& args, std::shared_ptr<RecordingHost> host) {
  return run_job_answered(command, args, cancel_job, std::move(host));
}

Result<void> CancellingHost::emit(std::string_view event, std::string payload_json) {
  const json payload = json::parse(payload_json);
  auto result = RecordingHost::emit(event, std::move(payload_json));
  if (!sent_ && event.ends_with("-progress") && (phase_.empty() || payload.value("phase", "") == phase_)) {
    sent_ = true;
    call(cancel_command_, {{"jobId", payload.at("jobId")}});
  }
  return result;
}

void expect_refuses_non_folders(const std::string& command, const std::function<json(const std::string&)>& args_for) {
  TempDir t;
  const std::string file = t.write("file", "x");
  fs::create_symlink(file, t.str() + "/link-to-file");
  fs::create_symlink(t.str() + "/missing", t.str() + "/dangling");
  for (const std::string& dir : {file, t.str() + "/missing", std::string(), t.str() + "/link-to-file",
                                 t.str() + "/dangling", t.str() + std::string("/a\0b", 4)}) {
    SCOPED_TRACE(dir);
    auto host = std::make_shared<RecordingHost>();
    const size_t jobs_before = running_job_count();
    const Reply reply = call(command, args_for(dir), host);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "不是目录: " + dir);
    EXPECT_EQ(running_job_count(), jobs_before);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(host->events().empty());
  }
}

void wait_until_no_jobs() {
  for (int i = 0; i < 5000 && running_job_count() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

MixedFolder::MixedFolder() {
  tmp.mkdir("sub");
  tmp.mkdir("_notes");
  tmp.mkdir("Alpha");
  tmp.mkdir(".git");
  tmp.write("B.txt", "bb");
  tmp.write("a.txt", "a");
  tmp.write("a.txt.bak", "abak");
  tmp.write(".env", "E=1");
  tmp.write("bad-\xff.txt", "x");
  tmp.write("sub/inner.txt", "inner");
  if (symlink("sub", (dir + "/link-dir").c_str()) != 0 || symlink("a.txt", (dir + "/link-file").c_str()) != 0 ||
      mkfifo((dir + "/fifo").c_str(), 0644) != 0) {
    throw std::runtime_error("cannot make the mixed folder");
  }
}

namespace {

// The folder of `path` opened one component at a time; -1 on failure.
int open_parent_chain(const std::string& path, std::string& last) {
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t at = 1;
  for (;;) {
    const size_t slash = path.find('/', at);
    if (slash == std::string::npos) {
      last = path.substr(at);
      return fd;
    }
    const std::string part = path.substr(at, slash - at);
    const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    if (next < 0) return -1;
    fd = next;
    at = slash + 1;
  }
}

}  // namespace

std::string deep_folder(const TempDir& tmp, size_t min_length) {
  std::string path = tmp.str();
  const std::string part(200, 'd');
  int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; path.size() <= min_length; ++i) {
    const std::string name = part + std::to_string(i);
    if (mkdirat(fd, name.c_str(), 0755) != 0) throw std::runtime_error("cannot make the deep folder");
    const int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    path += "/" + name;
  }
  close(fd);
  return path;
}

void write_deep_file(const std::string& path, std::string_view content) {
  std::string name;
  const int dir = open_parent_chain(path, name);
  if (dir < 0) throw std::runtime_error("no folder for " + path.substr(0, 80));
  const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  close(dir);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    throw std::runtime_error("cannot write " + name);
  }
  close(fd);
}

std::string folder_chain(const TempDir& tmp, const std::string& top, size_t depth, size_t files,
                         const std::string& last, std::string_view content) {
  const std::string path = tmp.mkdir(top);
  int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const auto put = [&](const std::string& name, std::string_view text) {
    const int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f < 0 || write(f, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("cannot write " + name);
    }
    close(f);
  };
  for (size_t level = 0; level < depth; ++level) {
    for (size_t i = 0; i < files; ++i) put("f" + std::to_string(i), "x");
    if (mkdirat(fd, "c", 0755) != 0) throw std::runtime_error("cannot make the chain");
    const int next = openat(fd, "c", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  put(last, content);
  close(fd);
  return path;
}

ScopedOpenFileLimit::ScopedOpenFileLimit(unsigned long soft) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("no open-file limit");
  saved_ = limit.rlim_cur;
  limit.rlim_cur = soft;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("cannot lower the open-file limit");
}

ScopedOpenFileLimit::~ScopedOpenFileLimit() {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = saved_;
  setrlimit(RLIMIT_NOFILE, &limit);
}

SampleTree::SampleTree() : root(tmp.mkdir("root")) {
  tmp.write("root/a.txt", "aaa");
  tmp.write("root/sub/b.txt", "bb");
  tmp.write("root/sub/deeper/c.txt", "c");
  tmp.write("root/sub/.cache/d.txt", "dd");
  tmp.write("root/sub/.env", "e");
  tmp.write("root/sub-x.txt", "sx");
  tmp.write("root/.hidden/h.txt", "h");
  tmp.write("root/bad-\xff.txt", "x");
  tmp.write("outside/o.txt", "o");
  if (symlink("../outside", (root + "/to-outside").c_str()) != 0 || symlink("a.txt", (root + "/to-a").c_str()) != 0 ||
      mkfifo((root + "/fifo").c_str(), 0644) != 0 || symlink("root", (top + "/root-link").c_str()) != 0) {
    throw std::runtime_error("cannot make the sample tree");
  }
}

std::vector<std::string> path_order_cases() {
  return {
      "!",
      ".h/in",
      ".hidden",
      "a/ b",
      "a/b/c",
      "a/b/c0/d",
      "a/b/c1",
      "a/b-c",
      "a/b.c",
      "a\x01",
      "a b/ c",
      "a-b/c",
      "a.b",
      "ab/x",
      "ab.c",
      "abc",
      "a\xc3\xa9",
      "a\xff",
      "empty/sub/deeper/f",
      "m/n/ o",
      "m/n/o",
      "m/n/o-p",
      "m/n/o.p/q",
      "m/n-o",
      "m/n.o",
      "m/n0",
      "z/z/z/a",
      "z/z/z/z/a",
      "z/z/z/z/z0",
      "z/z/z/za",
      "z/z/z0",
      "zz",
  };
}

}  // namespace ordalis::testing
