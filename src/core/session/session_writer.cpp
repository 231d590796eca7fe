#include "core/session/session_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/held_secrets.h"
#include "core/common/secret_mask.h"
#include "core/common/unique_fd.h"

#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/session/project_snapshot.h"
#include "core/session/session_files.h"
#include "core/session/session_records.h"
#include "core/session/stored_chat_bytes.h"

namespace zelo::session {
namespace {

QString key_of(const ordered_json& entry) {
  const std::optional<QString> key = read_string(entry, "key");
  return key.value_or(QString());
}

}  // namespace

ordered_json splice_chat_messages(const ordered_json& stored, const ordered_json& chat, const QStringList& keys,
                                  const QSet<QString>& removed) {
  ordered_json out = ordered_json::array();
  ordered_json list = ordered_json::array();
  if (stored.is_array()) {
    for (const ordered_json& entry : stored) {
      const QString key = key_of(entry);
      if (key.isEmpty() || !removed.contains(key)) list.push_back(entry);
    }
  }
  // The conversation's place: its loaded entries, and what an earlier save
  // put there after them (the chat's own entries).
  QSet<QString> placed(keys.begin(), keys.end());
  if (chat.is_array())
    for (const ordered_json& entry : chat)
      if (const QString key = key_of(entry); !key.isEmpty()) placed.insert(key);
  std::optional<size_t> first;
  size_t last = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const QString key = key_of(list[i]);
    if (key.isEmpty() || !placed.contains(key)) continue;
    if (!first) first = i;
    last = i;
  }
  const size_t head = first ? *first : list.size();
  const size_t tail = first ? last + 1 : list.size();
  for (size_t i = 0; i < head; ++i) out.push_back(list[i]);
  for (const ordered_json& entry : chat) out.push_back(entry);
  for (size_t i = tail; i < list.size(); ++i) out.push_back(list[i]);
  // A user entry's id is its index in the list, as normalising makes it.
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i].is_object() && read_string(out[i], "role") == QLatin1String("user") && out[i].contains("id"))
      out[i]["id"] = i;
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
  // Only the chat of the project last read or written is kept: another
  // project's (what it held when it was open) is let go, after the lock.
  std::vector<std::vector<ChatMessage>> let_go;
  {
    std::lock_guard lock(stored_mutex_);
    const bool project_chat = !copy.chat.empty() || copy.splice_keys;
    StoredCopy& noted = stored_[path];
    if (!noted.chat.empty()) let_go.push_back(std::exchange(noted.chat, {}));
    noted = std::move(copy);
    if (project_chat) {
      // A project's file and the files its chat is kept in beside it.
      const auto project_of = [](const QString& file) {
        const QString name = QFileInfo(file).fileName();
        const qsizetype kept = name.indexOf(QLatin1String(".kept-"));
        return kept >= 0 ? name.left(kept) : QFileInfo(file).completeBaseName();
      };
      const QString project = project_of(path);
      for (auto& [other, known] : stored_) {
        if (other == path || project_of(other) == project || known.chat.empty()) continue;
        let_go.push_back(std::exchange(known.chat, {}));
        known.others.clear();
        known.marker.reset();
        known.splice_keys.reset();
      }
    }
  }
  if (!let_go.empty()) free_.drop(std::move(let_go));
}

void SessionWriter::renew_identity(const QString& path, const StoredIdentity& before, const StoredIdentity& after,
                                   const QByteArray& digest) {
  std::lock_guard lock(stored_mutex_);
  const auto it = stored_.find(path);
  if (it == stored_.end() || it->second.identity != before) return;
  it->second.identity = after;
  it->second.digest = digest;
}

void SessionWriter::note_loaded_conversation(const QString& path, const StoredIdentity& read, const QByteArray& digest,
                                             std::vector<ChatMessage> conversation, QStringList keys,
                                             QSet<QString> removed,
                                             std::shared_ptr<const common::SecretMask> stored_under) {
  std::vector<ChatMessage> before;
  {
    std::lock_guard lock(stored_mutex_);
    const auto it = stored_.find(path);
    // Only of the file this copy knows, holding no other copy's chat ahead
    // of its own; a write since the read (or under way) leaves it as it is.
    if (it == stored_.end() || !read.present || it->second.identity != read || it->second.digest.isEmpty() ||
        it->second.digest != digest || !it->second.others.empty() || it->second.marker)
      return;
    if (stored_identity(path) != read) return;
    before = std::exchange(it->second.chat, std::move(conversation));
    it->second.splice_keys = std::move(keys);
    it->second.removed_keys = std::move(removed);
    it->second.stored_under = std::move(stored_under);
  }
  // The whole chat it knew before may be the last holder of its texts.
  if (!before.empty()) free_.drop(std::move(before));
}

std::optional<StoredCopy> SessionWriter::stored(const QString& path) const {
  std::lock_guard lock(stored_mutex_);
  const auto it = stored_.find(path);
  return it == stored_.end() ? std::nullopt : std::optional<StoredCopy>(it->second);
}

std::optional<QString> SessionWriter::chat_not_stored() const {
  std::lock_guard lock(stored_mutex_);
  return chat_not_stored_;
}

void SessionWriter::set_chat_not_stored(std::optional<QString> why) {
  std::lock_guard lock(stored_mutex_);
  chat_not_stored_ = std::move(why);
}

common::Result<void> SessionWriter::write_save(const SessionSave& save) {
  common::Result<void> global_written = common::Ok();
  // No global path: the window's state is another copy's to write.
  const std::optional<StoredCopy> known = stored(save.global_path);
  if (!save.global_path.isEmpty() &&
      (!known || known->identity != stored_identity(save.global_path) || known->record != save.global)) {
    StoredCopy copy;
    global_written = write_session_file(save.global_path, save.global, &copy.identity, &copy.digest);
    if (global_written) {
      copy.record = save.global;
      note_stored(save.global_path, std::move(copy));
    }
  }
  // The chat is written even when the window's state could not be.
  if (!save.project) return global_written;
  common::Result<void> project_written = save.project->kept_only ? write_kept(*save.project) : write_project(*save.project);
  return global_written ? project_written : global_written;
}

common::Result<void> SessionWriter::write_kept(const ProjectSessionWrite& write) {
  ordered_json record = write.record;
  record.erase("chat_messages");
  // The chat is what the project's file held when this copy read it: it
  // is stored there already.
  if (const std::optional<StoredCopy> shared = stored(write.path);
      shared && write.chat && !write.splice_keys && shared->chat == *write.chat &&
      shared->identity == stored_identity(write.path)) {
    // A copy kept earlier (of a change since undone) is not needed either.
    if (session_path_present(write.kept_path) && QFile::remove(write.kept_path)) {
      std::lock_guard lock(stored_mutex_);
      stored_.erase(write.kept_path);
    }
    set_chat_not_stored(std::nullopt);
    return common::Ok();
  }
  const std::optional<StoredCopy> known = stored(write.kept_path);
  if (known && write.chat && known->chat == *write.chat && known->record == record &&
      known->identity == stored_identity(write.kept_path)) {
    set_chat_not_stored(std::nullopt);
    return common::Ok();
  }
  StoredCopy copy;
  copy.record = record;
  if (write.chat) {
    copy.chat = *write.chat;
    record["chat_messages"] = stored_chat_messages(*write.chat);
  }
  if (auto written = write_session_file(write.kept_path, record, &copy.identity, &copy.digest); !written) {
    // The chat is on disk nowhere: the close says so.
    set_chat_not_stored(written.error());
    return written;
  }
  note_stored(write.kept_path, std::move(copy));
  set_chat_not_stored(std::nullopt);
  return common::Ok();
}

namespace {

// A project's file written from its own bytes (stored_chat_bytes.h).
struct ByBytes {
  enum class Kind {
    Written,
    // Not of a form the splice takes, or not the file this copy knows:
    // the chat is written the whole way.
    NotSpliced,
    // A newer save of the same file waits behind this one: the old file
    // stays, the newer save follows at once.
    Superseded,
    Failed,
  };
  Kind kind = Kind::NotSpliced;
  QString error;
  StoredIdentity placed;
  QByteArray digest;
  std::set<QString> snapshot_ids;
};

// The file is scanned once through its descriptor (digested as it is read:
// it must be the file `known` describes, `now` by its name), then the new
// file is written from the plan, the kept runs copied from the same
// descriptor; neither holds the file whole.
ByBytes write_by_bytes(const ProjectSessionWrite& write, const StoredCopy& known, const StoredIdentity& now,
                       const std::shared_ptr<const common::SecretMask>& mask, const std::function<bool()>& go_on) {
  ByBytes outcome;
  if (!write.chat || known.digest.isEmpty() || write.read_path != write.path) return outcome;
  bool stale = false;
  const std::function<bool()> keep_going = [&] { return !(stale = go_on && !go_on()); };
  const auto left_for_newer = [&] {
    outcome.kind = ByBytes::Kind::Superseded;
    return outcome;
  };
  if (!keep_going()) return left_for_newer();
  const auto native = common::native_path(write.path);
  if (!native) return outcome;
  common::UniqueFd stored(::open(native->constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat scanned {};
  if (!stored || ::fstat(stored.get(), &scanned) != 0 || !S_ISREG(scanned.st_mode) || identity_of(scanned) != now ||
      scanned.st_size > kMaxSessionFileBytes)
    return outcome;
  StoredDigest read;
  const std::optional<StoredChatLayout> layout = scan_stored_chat(stored.get(), read, keep_going);
  if (stale) return left_for_newer();
  if (!layout || read.result() != known.digest) return outcome;
  StoredChatBytes in;
  in.record = write.record;
  in.chat = &*write.chat;
  in.known = &known.chat;
  in.reuse_known = known.stored_under && known.stored_under == mask;
  in.splice_keys = write.splice_keys;
  in.removed = write.removed_keys;
  in.mask = mask.get();
  std::optional<SplicedChat> plan = plan_chat_splice(*layout, in);
  if (!plan) return outcome;

  if (!keep_going()) return left_for_newer();
  bool moved = false;
  StoredDigest written;
  const common::Result<void> result = write_session_content(
      write.path,
      [&](int out) {
        if (!write_spliced_chat(*plan, stored.get(), out, written, keep_going)) return false;
        // Nothing wrote into the stored file while its runs were copied.
        struct stat after {};
        if (::fstat(stored.get(), &after) != 0 || identity_of(after) != identity_of(scanned)) {
          moved = true;
          errno = ECANCELED;
          return false;
        }
        return true;
      },
      &outcome.placed);
  if (result) {
    outcome.kind = ByBytes::Kind::Written;
    outcome.digest = written.result();
    outcome.snapshot_ids = std::move(plan->snapshot_ids);
  } else if (moved) {
    spdlog::warn("The session file {} changed while it was written from its bytes; it is written the whole way",
                 write.path);
    outcome.kind = ByBytes::Kind::NotSpliced;
  } else {
    outcome.kind = stale ? ByBytes::Kind::Superseded : ByBytes::Kind::Failed;
    outcome.error = result.error();
  }
  return outcome;
}

}  // namespace

common::Result<void> SessionWriter::write_project(const ProjectSessionWrite& write) {
  // The secrets the chat is masked with as it is written.
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  ordered_json bare = write.record;
  bare.erase("chat_messages");
  // What this copy last read from or wrote to the file. A file it never
  // read or wrote is known as absent: one that is there is another copy's.
  StoredCopy known = stored(write.path).value_or(StoredCopy{});
  const StoredIdentity now = stored_identity(write.path);
  // Another copy changed what the file holds: its bytes are not the ones
  // this copy last read or wrote. A moved time or a new identity with the
  // same bytes is this copy's own file (a backup tool's touch, a mode set
  // again, a hard link, an extended attribute).
  bool changed_elsewhere = false;
  if (now != known.identity && now.present) {
    const std::optional<QByteArray> digest = file_digest(write.path);
    changed_elsewhere = !digest || known.digest.isEmpty() || *digest != known.digest;
    if (!changed_elsewhere) {
      known.identity = now;
      std::lock_guard lock(stored_mutex_);
      if (const auto it = stored_.find(write.path); it != stored_.end()) it->second.identity = now;
    }
  }
  // The chat in memory took the other copy's chat in: the file need not
  // keep it ahead of this chat any longer. What this copy deleted since
  // stays out of it.
  if (known.marker && write.merged_markers.contains(known.marker->message_key)) {
    known.others.clear();
    known.marker.reset();
  }
  if (!write.removed_keys.isEmpty())
    known.others.erase(std::remove_if(known.others.begin(), known.others.end(),
                                      [&](const ChatMessage& m) { return write.removed_keys.contains(m.message_key); }),
                       known.others.end());
  const bool same_file = now == known.identity;
  // Nothing changed since this copy read or wrote the file: nothing to write.
  if (same_file && write.chat && known.chat == *write.chat && known.splice_keys == write.splice_keys &&
      known.removed_keys == write.removed_keys && known.record == bare) {
    set_chat_not_stored(std::nullopt);
    return common::Ok();
  }

  StoredCopy next;
  next.record = bare;
  next.splice_keys = write.splice_keys;
  next.removed_keys = write.removed_keys;
  if (write.chat) next.chat = *write.chat;
  next.others = known.others;
  next.marker = known.marker;
  // Another copy wrote the file since this one read or wrote it: its chat
  // stays, this copy's follows it as another conversation.
  bool kept_beside = false;
  if (changed_elsewhere && write.chat) {
    const SessionFileRead stored = read_session_file(write.path);
    if (stored.set_aside_reason && stored.existed && !stored.object.contains("chat_messages"))
      spdlog::warn("The changed session file {} could not be read: {}", write.path, *stored.set_aside_reason);
    std::vector<ChatMessage> others = chat_messages_from_normalised(normalize_session_chat_messages(
        stored.object.contains("chat_messages") ? stored.object["chat_messages"] : ordered_json::array()));
    // It becomes part of the chat in memory: masked as the history keeps
    // it, without what this copy deleted from the stored list.
    keep_entries(others);
    others.erase(std::remove_if(others.begin(), others.end(),
                                [&](const ChatMessage& m) { return write.removed_keys.contains(m.message_key); }),
                 others.end());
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
  ByBytes by_bytes;
  if (!next.others.empty() && next.marker && !holds_every(next.chat, next.others)) {
    record["chat_messages"] = stored_chat_messages(chat_kept_beside(next.others, *next.marker, next.chat), *mask);
  } else {
    // The chat in memory holds the other copy's chat (or there is none): it
    // is the whole chat again.
    kept_beside = false;
    next.others.clear();
    next.marker.reset();
    // The file is the one this copy knows: what did not change keeps its
    // bytes, and only the rest is made JSON again.
    if (same_file && now.present && !changed_elsewhere)
      by_bytes = write_by_bytes(write, known, now, mask, [this, &write] { return !superseded(write.path); });
  }
  if (by_bytes.kind == ByBytes::Kind::Superseded) {
    left_for_newer(write.path);
    spdlog::info("A save of {} was left for the newer one waiting; the file stays as it was", write.path);
    return common::Ok();
  }
  {
    std::lock_guard lock(mutex_);
    left_for_newer_.clear();
  }
  const bool spliced = by_bytes.kind != ByBytes::Kind::NotSpliced;
  if (!spliced && !kept_beside) {
    if (write.chat) record["chat_messages"] = stored_chat_messages(*write.chat, *mask);
    if (write.splice_keys) {
      const SessionFileRead stored = read_session_file(write.read_path);
      const ordered_json normalised = normalize_session_chat_messages(
          stored.object.contains("chat_messages") ? stored.object["chat_messages"] : ordered_json::array());
      record["chat_messages"] =
          splice_chat_messages(normalised, record["chat_messages"], *write.splice_keys, write.removed_keys);
    }
  }
  StoredIdentity placed = by_bytes.placed;
  next.stored_under = mask;
  next.digest = by_bytes.digest;
  common::Result<void> written = common::Ok();
  if (!spliced)
    written = write_session_file(write.path, record, &placed, &next.digest);
  else if (by_bytes.kind == ByBytes::Kind::Failed)
    written = common::Err(by_bytes.error);
  if (!written) {
    // The chat goes to this copy's own file instead (a smaller file may
    // still fit); the next load takes it in.
    if (write.kept_path.isEmpty() || !write_kept(write)) {
      set_chat_not_stored(written.error());
      return written;
    }
    return common::Err(QStringLiteral("%1; this window's chat is kept in %2 until it can be saved")
                           .arg(written.error(), write.kept_path));
  }
  set_chat_not_stored(std::nullopt);
  ++project_writes_;
  // The file this copy put in place; not present when another took its
  // name at once (the next save then finds it changed).
  next.identity = placed;
  // What the file names, for the prune; only the file written.
  if (const auto named = spliced ? std::optional<std::set<QString>>(std::move(by_bytes.snapshot_ids))
                                  : snapshot_ids_named(record);
      named && placed.present)
    chat_ids_.note(write.path, placed, *named);
  else
    chat_ids_.forget(write.path);
  const std::vector<ChatMessage> others = next.others;
  const std::optional<ChatMessage> marker = next.marker;
  note_stored(write.path, std::move(next));
  // The project's file holds this copy's chat: its own file is not needed.
  if (!write.kept_path.isEmpty() && session_path_present(write.kept_path)) {
    if (!QFile::remove(write.kept_path)) spdlog::warn("Could not remove this copy's kept chat {}", write.kept_path);
  }
  {
    std::lock_guard lock(stored_mutex_);
    stored_.erase(write.kept_path);
  }
  if (kept_beside && on_kept_beside_) on_kept_beside_(write.path, others, *marker);
  return common::Ok();
}

SessionWriter::~SessionWriter() { close(); }

void SessionWriter::submit(SessionSave save) {
  {
    std::unique_lock lock(mutex_);
    if (!closed_) {
      const uint64_t seq = ++submitted_;
      const auto same_target = [&](const Waiting& waiting) {
        return waiting.save.project.has_value() == save.project.has_value() &&
               (!save.project || waiting.save.project->path == save.project->path);
      };
      // The newest global record goes with every waiting save.
      for (Waiting& waiting : pending_) waiting.save.global = save.global;
      auto it = std::find_if(pending_.begin(), pending_.end(), same_target);
      if (it != pending_.end()) {
        // The newer save takes the waiting one's place and stands for it.
        it->save = std::move(save);
      } else {
        pending_.push_back(Waiting{std::move(save), seq});
      }
      if (!thread_.running()) thread_.start("session_writer", [this](const common::StopEvent& stop) { run(stop); });
      changed_.notify_all();
      return;
    }
  }
  // After close: written here, in the caller's order.
  if (auto written = write_save(save); !written && on_failure_) on_failure_(written.error());
}

bool SessionWriter::written_through(uint64_t target) const {
  if (writing_first_ && *writing_first_ <= target) return false;
  return std::none_of(pending_.begin(), pending_.end(), [&](const Waiting& waiting) { return waiting.first <= target; });
}

void SessionWriter::flush() {
  std::unique_lock lock(mutex_);
  const uint64_t target = submitted_;
  changed_.wait(lock, [&] { return closed_ || written_through(target); });
}

bool SessionWriter::superseded(const QString& path) {
  if (block_probe_) block_probe_(path);
  std::lock_guard lock(mutex_);
  if (left_for_newer_ == path) return false;
  return std::any_of(pending_.begin(), pending_.end(), [&](const Waiting& waiting) {
    return waiting.save.project && !waiting.save.project->kept_only && waiting.save.project->path == path;
  });
}

void SessionWriter::left_for_newer(const QString& path) {
  std::lock_guard lock(mutex_);
  left_for_newer_ = path;
  // The newer save stands for the one left: a flush that waits for that
  // one waits until the newer is written.
  for (Waiting& waiting : pending_) {
    if (waiting.save.project && waiting.save.project->path == path) {
      if (writing_first_) waiting.first = std::min(waiting.first, *writing_first_);
      break;
    }
  }
}

void SessionWriter::close() {
  {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    closing_ = true;
    changed_.notify_all();
  }
  thread_.stop_and_join();
  std::deque<Waiting> left;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    left.swap(pending_);
    changed_.notify_all();
  }
  // Nothing is left unless the thread never started.
  for (const Waiting& waiting : left) {
    if (auto written = write_save(waiting.save); !written && on_failure_) on_failure_(written.error());
  }
}

void SessionWriter::run(const common::StopEvent&) {
  for (;;) {
    SessionSave save;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !pending_.empty() || closing_; });
      if (pending_.empty()) return;
      save = std::move(pending_.front().save);
      writing_first_ = pending_.front().first;
      pending_.pop_front();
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
      writing_first_.reset();
      changed_.notify_all();
    }
  }
}

}  // namespace zelo::session
