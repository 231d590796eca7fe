/*
 * Sends spdlog loggers and Qt's own messages to one rolling log file. configure_root_log builds
 * the file handler, a sink around it and the default logger; loggers that get_logger creates
 * afterwards share the sink. The sink masks, shortens and formats each message before the handler
 * stores it. A mutex guards the shared handler and sink pointers, and shutdown_log closes the
 * handler.
 */
#include "core/logging/log.h"

#include <QDir>
#include <QtGlobal>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

#include "core/common/held_secrets.h"
#include "core/common/text_utils.h"
#include "core/common/timestamps.h"

namespace zelo::logging {
namespace {

class LastNSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LastNSink(std::shared_ptr<LastNFileHandler> handler) : handler_(std::move(handler)) {}

 protected:
  // base_sink holds its mutex during this call, so records from loggers sharing the sink arrive
  // one at a time. The line is built by format_record, so spdlog's pattern setting has no effect
  // on it.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    handler_->emit(format_record(msg.time, std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                                 log_message_text(std::string_view(msg.payload.data(), msg.payload.size()))));
  }
  void flush_() override { handler_->flush(); }

 private:
  std::shared_ptr<LastNFileHandler> handler_;
};

std::mutex g_mutex;
std::shared_ptr<LastNFileHandler> g_handler;
std::shared_ptr<LastNSink> g_sink;

void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  auto logger = spdlog::default_logger();
  const std::string text = msg.toStdString();
  switch (type) {
    case QtDebugMsg: logger->debug(text); break;
    case QtInfoMsg: logger->info(text); break;
    case QtWarningMsg: logger->warn(text); break;
    case QtCriticalMsg: logger->error(text); break;
    case QtFatalMsg: logger->critical(text); break;
  }
}

}  // namespace

std::string log_message_text(std::string_view message) {
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  // Masking comes before shortening, since a secret cut in half would no longer match the mask.
  std::string masked = mask->empty() ? std::string(message) : mask->apply_utf8(message);
  if (masked.size() <= static_cast<size_t>(common::kErrorTextLimit)) return masked;
  return common::bounded_error_text_utf8(masked);
}

const char* level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
  }
}

// An empty logger name is written as "root", giving "<time> - root - INFO - text".
std::string format_record(spdlog::log_clock::time_point time, const std::string& logger_name,
                          spdlog::level::level_enum level, std::string_view message) {
  std::string out = common::asctime_text(std::chrono::time_point_cast<std::chrono::system_clock::duration>(time));
  out += " - ";
  out += logger_name.empty() ? "root" : logger_name;
  out += " - ";
  out += level_name(level);
  out += " - ";
  out += message;
  return out;
}

std::shared_ptr<LastNFileHandler> configure_root_log(const QString& app_dir, size_t max_records) {
  std::lock_guard lock(g_mutex);
  auto handler = std::make_shared<LastNFileHandler>(QDir(app_dir).filePath("logs/app.log"), max_records);
  auto sink = std::make_shared<LastNSink>(handler);
  auto root = std::make_shared<spdlog::logger>("root", sink);
  root->set_level(spdlog::level::debug);
  // drop_all also clears the default logger, so the new one is set after it. Dropped names are
  // free again, and the next get_logger call for one builds a logger on the new sink.
  spdlog::drop_all();
  spdlog::set_default_logger(root);
  g_handler = handler;
  g_sink = sink;
  qInstallMessageHandler(qt_message_handler);
  return handler;
}

std::shared_ptr<LastNFileHandler> root_handler() {
  std::lock_guard lock(g_mutex);
  return g_handler;
}

std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
  // Lookup and registration happen under one lock, because register_logger fails on a name that is
  // already taken.
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(name)) return existing;
  std::shared_ptr<spdlog::logger> logger;
  if (g_sink) {
    logger = std::make_shared<spdlog::logger>(name, g_sink);
  } else {
    // Before configuration there is no file sink, so the logger borrows the default logger's
    // sinks.
    logger = spdlog::default_logger()->clone(name);
  }
  logger->set_level(spdlog::level::debug);
  spdlog::register_logger(logger);
  return logger;
}

void shutdown_log() {
  std::shared_ptr<LastNFileHandler> handler;
  {
    std::lock_guard lock(g_mutex);
    handler = g_handler;
  }
  // Closing waits for the writer thread, so it runs after the lock is released and does not hold
  // up get_logger. The handler stays in g_handler, and records logged later are written
  // synchronously.
  if (handler) handler->close();
}

}  // namespace zelo::logging
