#include "host/logging.h"

#include <glib.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>

#include "platform/app_dirs.h"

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

}  // namespace

Result<void> start_logging() {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  if (auto dir = platform::app_log_dir()) {
    try {
      // max_files 0: when the file is full it starts again, so one file is kept.
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(*dir + "/Varnelo Ordalis.log",
                                                                            kMaxLogFileBytes, 0));
    } catch (const std::exception& e) {
      return fail(std::string("cannot open the log file: ") + e.what());
    }
  }
  auto logger = std::make_shared<spdlog::logger>("Varnelo Ordalis", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  g_log_set_writer_func(forward_glib_record, nullptr, nullptr);
  return {};
}

void flush_logging() {
  if (auto logger = spdlog::default_logger()) logger->flush();
}

}  // namespace ordalis::host
