#include "core/session/session_writer.h"

#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "core/session/session_files.h"
#include "core/session/session_records.h"

namespace zelo::session {
namespace {

QString key_of(const ordered_json& entry) {
  const std::optional<QString> key = read_string(entry, "key");
  return key.value_or(QString());
}

}  // namespace

ordered_json splice_chat_messages(const ordered_json& stored, const ordered_json& chat, const QStringList& keys) {
  ordered_json out = ordered_json::array();
  const ordered_json list = stored.is_array() ? stored : ordered_json::array();
  std::optional<size_t> first;
  size_t last = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const QString key = key_of(list[i]);
    if (key.isEmpty() || !keys.contains(key)) continue;
    if (!first) first = i;
    last = i;
  }
  const size_t head = first ? *first : list.size();
  const size_t tail = first ? last + 1 : list.size();
  for (size_t i = 0; i < head; ++i) out.push_back(list[i]);
  for (const ordered_json& entry : chat) out.push_back(entry);
  for (size_t i = tail; i < list.size(); ++i) out.push_back(list[i]);
  return out;
}

common::Result<void> write_session_save(const SessionSave& save) {
  if (auto written = write_session_file(save.global_path, save.global); !written) return written;
  if (!save.project) return common::Ok();
  ordered_json record = save.project->record;
  if (save.project->chat) record["chat_messages"] = stored_chat_messages(*save.project->chat);
  if (save.project->splice_keys) {
    const SessionFileRead stored = read_session_file(save.project->read_path);
    const ordered_json normalised = normalize_session_chat_messages(
        stored.object.contains("chat_messages") ? stored.object["chat_messages"] : ordered_json::array());
    record["chat_messages"] = splice_chat_messages(normalised, record["chat_messages"], *save.project->splice_keys);
  }
  return write_session_file(save.project->path, record);
}

SessionWriter::SessionWriter(FailureSink on_failure) : on_failure_(std::move(on_failure)) {}

SessionWriter::~SessionWriter() { close(); }

void SessionWriter::submit(SessionSave save) {
  {
    std::unique_lock lock(mutex_);
    if (!closed_) {
      ++submitted_;
      const auto same_target = [&](const SessionSave& waiting) {
        return waiting.project.has_value() == save.project.has_value() &&
               (!save.project || waiting.project->path == save.project->path);
      };
      // The newest global record goes with every waiting save.
      for (SessionSave& waiting : pending_) waiting.global = save.global;
      auto it = std::find_if(pending_.begin(), pending_.end(), same_target);
      if (it != pending_.end()) {
        *it = std::move(save);
        ++written_;  // the replaced save counts as done: the newer one covers it
      } else {
        pending_.push_back(std::move(save));
      }
      if (!thread_.running()) thread_.start("session_writer", [this](const common::StopEvent& stop) { run(stop); });
      changed_.notify_all();
      return;
    }
  }
  // After close: written here, in the caller's order.
  if (auto written = write_session_save(save); !written && on_failure_) on_failure_(written.error());
}

void SessionWriter::flush() {
  std::unique_lock lock(mutex_);
  const uint64_t target = submitted_;
  changed_.wait(lock, [&] { return written_ >= target || closed_; });
}

void SessionWriter::close() {
  {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    closing_ = true;
    changed_.notify_all();
  }
  thread_.stop_and_join();
  std::deque<SessionSave> left;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    left.swap(pending_);
    written_ = submitted_;
    changed_.notify_all();
  }
  // Nothing is left unless the thread never started.
  for (const SessionSave& save : left) {
    if (auto written = write_session_save(save); !written && on_failure_) on_failure_(written.error());
  }
}

void SessionWriter::run(const common::StopEvent&) {
  for (;;) {
    SessionSave save;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !pending_.empty() || closing_; });
      if (pending_.empty()) return;
      save = std::move(pending_.front());
      pending_.pop_front();
      writing_ = true;
    }
    common::Result<void> written = common::Ok();
    try {
      written = write_session_save(save);
    } catch (const std::exception& e) {
      written = common::Err(QString::fromUtf8(e.what()));
      spdlog::error("Session write failed: {}", e.what());
    }
    // The failure is handed on before the save counts as done, so a flush
    // returns after it.
    if (!written && on_failure_) {
      try {
        on_failure_(written.error());
      } catch (...) {
        spdlog::error("Session failure sink threw");
      }
    }
    {
      std::unique_lock lock(mutex_);
      writing_ = false;
      ++written_;
      changed_.notify_all();
    }
  }
}

}  // namespace zelo::session
