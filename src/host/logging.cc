#include "host/logging.h"

#include <fcntl.h>
#include <glib.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "platform/app_dirs.h"
#include "platform/fs.h"

namespace ordalis::host {

namespace {

GLogWriterOutput forward_glib_record(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  spdlog::level::level_enum spd;
  if (level & G_LOG_LEVEL_ERROR) {
    spd = spdlog::level::critical;
  } else if (level & G_LOG_LEVEL_CRITICAL) {
    spd = spdlog::level::err;
  } else if (level & G_LOG_LEVEL_WARNING) {
    spd = spdlog::level::warn;
  } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    spd = spdlog::level::info;
  } else {
    return G_LOG_WRITER_HANDLED;  // debug records are below the log's level
  }
  std::string_view domain = "glib", message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length >= 0 && key != "MESSAGE" && key != "GLIB_DOMAIN") continue;
    const auto* value = static_cast<const char*>(fields[i].value);
    if (value == nullptr) continue;
    if (key == "MESSAGE") message = value;
    if (key == "GLIB_DOMAIN") domain = value;
  }
  spdlog::log(spd, "[{}] {}", domain, message);
  return G_LOG_WRITER_HANDLED;
}

// O_NOFOLLOW: a link at the path is refused, not written through.
// O_NONBLOCK: a FIFO without a reader fails at once instead of holding
// start-up; one with a reader is refused by the check that follows.
struct LogFile {
  int fd;
  size_t size;
};

Result<LogFile> open_log_file(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return fail(path + ": " + platform::system_error_text(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return fail(path + ": " + platform::system_error_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail(path + ": not a regular file");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return LogFile{fd, static_cast<size_t>(st.st_size)};
}

// One log file that starts again from nothing when the next record would
// take it past its size. It writes and empties only the descriptor it was
// given; the path is never opened again.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LogFileSink(int fd, size_t size) : fd_(fd), size_(size) {}
  ~LogFileSink() override { close(fd_); }
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (size_ > 0 && size_ + formatted.size() > kMaxLogFileBytes) {
      // O_APPEND puts the next write at the new end, the start.
      if (ftruncate(fd_, 0) != 0) return;  // a file that cannot be cut back is not grown
      size_ = 0;
    }
    const char* data = formatted.data();
    size_t left = formatted.size();
    while (left > 0) {
      const ssize_t n = write(fd_, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      left -= static_cast<size_t>(n);
      size_ += static_cast<size_t>(n);
    }
  }

  void flush_() override {}  // every record goes straight to the file

 private:
  int fd_;
  size_t size_;
};

}  // namespace

Result<void> start_logging() {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  if (auto dir = platform::app_log_dir()) {
    std::error_code ignored;
    std::filesystem::create_directories(*dir, ignored);  // a failure shows in the open
    auto file = open_log_file(*dir + "/Varnelo Ordalis.log");
    if (!file) return fail("cannot open the log file " + file.error());
    sinks.push_back(std::make_shared<LogFileSink>(file->fd, file->size));
  }
  auto logger = std::make_shared<spdlog::logger>("Varnelo Ordalis", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  g_log_set_writer_func(forward_glib_record, nullptr, nullptr);
  return {};
}

void log_error(std::string_view text) { spdlog::error("{}", text); }

void log_info(std::string_view text) { spdlog::info("{}", text); }

void flush_logging() {
  if (auto logger = spdlog::default_logger()) logger->flush();
}

}  // namespace ordalis::host
