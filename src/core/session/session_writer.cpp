#include "core/session/session_writer.h"

#include <QSet>
#include <algorithm>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include "core/common/atomic_file.h"

#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/session/project_snapshot.h"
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

namespace {

// Whether `mine` holds every entry of `others` (by key).
bool holds_every(const std::vector<ChatMessage>& mine, const std::vector<ChatMessage>& others) {
  QSet<QString> mine_keys;
  for (const ChatMessage& m : mine) mine_keys.insert(m.message_key);
  return std::all_of(others.begin(), others.end(), [&](const ChatMessage& m) { return mine_keys.contains(m.message_key); });
}

}  // namespace

std::vector<ChatMessage> chat_kept_beside(const std::vector<ChatMessage>& others, const ChatMessage& marker,
                                          const std::vector<ChatMessage>& mine) {
  if (holds_every(mine, others)) return mine;
  QSet<QString> other_keys;
  for (const ChatMessage& m : others) other_keys.insert(m.message_key);
  std::vector<ChatMessage> out = others;
  const size_t before = out.size();
  for (const ChatMessage& m : mine) {
    if (other_keys.contains(m.message_key) || m.message_key == marker.message_key) continue;
    if (out.size() == before) out.push_back(marker);
    out.push_back(m);
  }
  return out;
}

SessionWriter::SessionWriter(FailureSink on_failure, KeptBesideSink on_kept_beside)
    : on_failure_(std::move(on_failure)), on_kept_beside_(std::move(on_kept_beside)) {}

void SessionWriter::note_stored(const QString& path, StoredCopy copy) {
  std::lock_guard lock(stored_mutex_);
  stored_[path] = std::move(copy);
}

void SessionWriter::renew_identity(const QString& path, const StoredIdentity& before, const StoredIdentity& after) {
  std::lock_guard lock(stored_mutex_);
  const auto it = stored_.find(path);
  if (it != stored_.end() && it->second.identity == before) it->second.identity = after;
}

std::optional<StoredCopy> SessionWriter::stored(const QString& path) const {
  std::lock_guard lock(stored_mutex_);
  const auto it = stored_.find(path);
  return it == stored_.end() ? std::nullopt : std::optional<StoredCopy>(it->second);
}

common::Result<void> SessionWriter::write_save(const SessionSave& save) {
  const std::optional<StoredCopy> known = stored(save.global_path);
  if (!known || known->identity != stored_identity(save.global_path) || known->record != save.global) {
    if (auto written = write_session_file(save.global_path, save.global); !written) return written;
    StoredCopy copy;
    copy.identity = stored_identity(save.global_path);
    copy.record = save.global;
    note_stored(save.global_path, std::move(copy));
  }
  if (!save.project) return common::Ok();
  return write_project(*save.project);
}

common::Result<void> SessionWriter::write_project(const ProjectSessionWrite& write) {
  ordered_json bare = write.record;
  bare.erase("chat_messages");
  // A file this copy never read or wrote is known as absent: one that is
  // there was written by another copy.
  const std::optional<StoredCopy> known = stored(write.path).value_or(StoredCopy{});
  const StoredIdentity now = stored_identity(write.path);
  const bool same_file = known && known->identity == now;
  // Nothing changed since this copy read or wrote the file: nothing to write.
  if (same_file && write.chat && known->chat == *write.chat && known->splice_keys == write.splice_keys &&
      known->record == bare)
    return common::Ok();

  StoredCopy next;
  next.record = bare;
  next.splice_keys = write.splice_keys;
  if (write.chat) next.chat = *write.chat;
  if (known) {
    next.others = known->others;
    next.marker = known->marker;
  }
  // Another copy wrote the file since this one read or wrote it: its chat
  // stays, this copy's follows it as another conversation.
  bool kept_beside = false;
  if (known && !same_file && write.chat) {
    const SessionFileRead stored = read_session_file(write.path);
    if (stored.set_aside_reason && stored.existed && !stored.object.contains("chat_messages"))
      spdlog::warn("The changed session file {} could not be read: {}", write.path, *stored.set_aside_reason);
    std::vector<ChatMessage> others = chat_messages_from_normalised(normalize_session_chat_messages(
        stored.object.contains("chat_messages") ? stored.object["chat_messages"] : ordered_json::array()));
    // It becomes part of the chat in memory: masked as the history keeps it.
    keep_entries(others);
    if (!others.empty()) {
      next.others = std::move(others);
      next.marker = ChatMessage::new_chat_marker(chat_timestamp_now());
      kept_beside = true;
      spdlog::warn("[SYSTEM] The session file {} was changed by another copy since this one read it: its chat is "
                   "kept and this copy's follows it as another conversation",
                   write.path);
    }
  }

  ordered_json record = write.record;
  if (!next.others.empty() && next.marker && !holds_every(next.chat, next.others)) {
    record["chat_messages"] = stored_chat_messages(chat_kept_beside(next.others, *next.marker, next.chat));
  } else {
    // The chat in memory holds the other copy's chat (or there is none): it
    // is the whole chat again.
    kept_beside = false;
    next.others.clear();
    next.marker.reset();
    if (write.chat) record["chat_messages"] = stored_chat_messages(*write.chat);
    if (write.splice_keys) {
      const SessionFileRead stored = read_session_file(write.read_path);
      const ordered_json normalised = normalize_session_chat_messages(
          stored.object.contains("chat_messages") ? stored.object["chat_messages"] : ordered_json::array());
      record["chat_messages"] = splice_chat_messages(normalised, record["chat_messages"], *write.splice_keys);
    }
  }
  StoredIdentity placed;
  if (auto written = write_session_file(write.path, record, &placed); !written) return written;
  ++project_writes_;
  // The file this copy put in place; not present when another took its
  // name at once (the next save then finds it changed).
  next.identity = placed;
  // What the file names, for the prune; only the file written.
  if (const auto named = snapshot_ids_named(record); named && placed.present)
    chat_ids_.note(write.path, placed, *named);
  else
    chat_ids_.forget(write.path);
  const std::vector<ChatMessage> others = next.others;
  const std::optional<ChatMessage> marker = next.marker;
  note_stored(write.path, std::move(next));
  if (kept_beside && on_kept_beside_) on_kept_beside_(write.path, others, *marker);
  return common::Ok();
}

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
  if (auto written = write_save(save); !written && on_failure_) on_failure_(written.error());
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
    if (auto written = write_save(save); !written && on_failure_) on_failure_(written.error());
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
      written = write_save(save);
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
