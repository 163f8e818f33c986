#include "host/logging.h"

#include <glib.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "platform/app_dirs.h"
#include "platform/append_file.h"
#include "platform/write.h"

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

// One log file that starts again from nothing when the next record would
// take it past its size. It writes and empties only the file it was given;
// the path is never opened again.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogFileSink(platform::AppendFile file) : file_(std::move(file)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (file_.size() > 0 && file_.size() + formatted.size() > kMaxLogFileBytes) {
      if (!file_.truncate()) return;  // a file that cannot be cut back is not grown
    }
    file_.append(std::string_view(formatted.data(), formatted.size()));
  }

  void flush_() override {}  // every record goes straight to the file

 private:
  platform::AppendFile file_;
};

}  // namespace

Result<void> start_logging() {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  if (auto dir = platform::app_log_dir()) {
    // The folder's own failure is the one to tell: the open that would
    // follow could only say the file is not there.
    if (auto made = platform::make_dirs(*dir); !made) {
      return fail("cannot make the log folder " + *dir + ": " + made.error());
    }
    const std::string path = *dir + "/Varnelo Ordalis.log";
    auto file = platform::AppendFile::open(path);
    if (!file) return fail("cannot open the log file " + path + ": " + file.error());
    sinks.push_back(std::make_shared<LogFileSink>(std::move(*file)));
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
