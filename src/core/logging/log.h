#pragma once
// The process log.
//
// Components log through spdlog: spdlog::info(...) goes to the root log;
// get_logger("name") gives a named log. configure_root_log() routes every
// log into the rolling file with the line format
//   "YYYY-MM-DD HH:MM:SS,mmm - <name> - <LEVEL> - <message>"
// (level names DEBUG, INFO, WARNING, ERROR, CRITICAL) and no console output.
#include <QString>
#include <memory>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include <string>

#include "core/logging/last_n_file_handler.h"

namespace zelo::logging {

// Formats one record as the log file writes it.
std::string format_record(spdlog::log_clock::time_point time, const std::string& logger_name,
                          spdlog::level::level_enum level, std::string_view message);
// A record's message as the file keeps it: every secret the application
// holds masked (common/held_secrets.h: a key quoted in an answer that is
// logged), and at most common::kErrorTextLimit bytes, with a last line
// saying how much was left out.
std::string log_message_text(std::string_view message);
// The level name used in the file.
const char* level_name(spdlog::level::level_enum level);

// Configures the root log ("root") with one LastNFileHandler on
// <app_dir>/logs/app.log keeping max_records records, level DEBUG, and
// routes Qt's own messages into it. Returns the handler.
std::shared_ptr<LastNFileHandler> configure_root_log(const QString& app_dir, size_t max_records = 1000);

// The handler of the configured root log, or null.
std::shared_ptr<LastNFileHandler> root_handler();

// A named log writing to the same handler as the root log.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// Writes every pending record to disk and stops the writer (at exit).
void shutdown_log();

}  // namespace zelo::logging
