#include "core/session/stored_chat_reader.h"

#include <QSet>
#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <utility>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "core/protocol/completion_signals.h"
#include "core/session/chat_history.h"
#include "core/session/chat_replay.h"
#include "core/session/session_chat_read.h"
#include "core/session/session_records.h"

namespace zelo::session {

struct StoredChatReader::Landing {
  std::mutex mutex;
  std::condition_variable over_signal;
  bool over = false;
  std::function<void()> land;

  // The read is over; `then` (nothing when it was stopped or failed) runs
  // on the UI thread.
  void finish(std::function<void()> then) {
    {
      std::lock_guard lock(mutex);
      land = std::move(then);
      over = true;
    }
    over_signal.notify_all();
  }
  std::function<void()> take() {
    std::lock_guard lock(mutex);
    return std::exchange(land, nullptr);
  }
  // Whether the read was over within `limit` (none: waits until it is).
  bool wait(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex);
    if (!limit) {
      over_signal.wait(lock, [this] { return over; });
      return true;
    }
    return over_signal.wait_for(lock, *limit, [this] { return over; });
  }
};

StoredChatReader::StoredChatReader(SessionWindowPort& window, const SessionFiles& files, ChatOwner& owner,
                                   AppFolderHold& folder, SessionSaver& saver)
    : window_(window), files_(files), owner_(owner), folder_(folder), saver_(saver), alive_(std::make_shared<bool>(true)) {}

StoredChatReader::~StoredChatReader() {
  close();
  alive_.reset();
}

void StoredChatReader::close() {
  thread_.stop_and_join();
  ++generation_;
  landing_.reset();
  if (reading_) end_read();
  // The window closes while a deletion reads without finishing it first:
  // the stored chat keeps the conversation, as the chat in memory saved at
  // the close does.
  if (deleting_) spdlog::warn("A deletion from the chat history was not made: the window closed while it read");
  deletion_done_ = nullptr;
  end_deletion();
}

std::optional<DeleteThreadOutcome> StoredChatReader::finish_deletion(std::optional<std::chrono::milliseconds> limit) {
  if (!deleting_) return std::nullopt;
  deletion_outcome_.reset();
  const std::shared_ptr<Landing> landing = landing_;
  if (landing && landing->wait(limit)) {
    // Its answer lands now, not when the call it posted comes.
    if (std::function<void()> land = landing->take()) land();
  }
  if (!deleting_) return deletion_outcome_;
  // Not read in time (or the read ended without an answer): it is stopped,
  // and nothing of it is applied; the stored file is as it was.
  thread_.stop_and_join();
  ++generation_;
  landing_.reset();
  if (reading_) end_read();
  spdlog::warn("A deletion from the chat history was not made: the stored chat was not read within {} ms of the "
               "close; the stored file keeps the conversation",
               limit ? limit->count() : -1);
  deletion_over({DeleteThreadOutcome::Kind::Error,
                 QStringLiteral("Failed to delete chat thread: the stored chat could not be read before the window "
                                "closed; it keeps the conversation.")});
  end_deletion();
  return deletion_outcome_;
}

void StoredChatReader::deletion_over(const DeleteThreadOutcome& outcome) {
  deletion_outcome_ = outcome;
  if (DeleteDone done = std::exchange(deletion_done_, nullptr)) done(outcome);
}

template <class Work, class Apply>
void StoredChatReader::run_read(const QString& root, Work work, Apply apply) {
  // An older read is dropped (its held saves are written first). The owner
  // lets no list or deletion begin while a deletion reads.
  thread_.stop_and_join();
  if (reading_) end_read();
  const uint64_t generation = ++generation_;
  reading_ = true;
  saver_.hold_saves();
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  auto landing = std::make_shared<Landing>();
  landing_ = landing;
  const bool started = thread_.start(
      "history_read", [this, root, generation, alive, scheduler, landing, hook = read_hook_, work = std::move(work),
                       apply = std::move(apply)](const common::StopEvent& stop) mutable {
        // Whatever ends the read, a close waiting for it is let go.
        struct Unanswered {
          Landing& landing;
          bool answered = false;
          ~Unanswered() {
            if (!answered) landing.finish(nullptr);
          }
        } unanswered{*landing};
        // What the chat in memory was saved as is on disk before the read.
        saver_.writer().flush();
        if (hook) hook(stop);
        auto result = std::make_shared<decltype(work(stop))>(work(stop));
        if (stop.is_set() || alive.expired()) return;
        // The answer waits in the landing before its call is posted: the
        // call never comes before it.
        landing->finish([this, root, generation, result, apply = std::move(apply)]() mutable {
          if (generation != generation_) return;
          end_read();
          // What was read is of a project no longer open: a listing or a
          // range of it would be shown or cut in another one's chat.
          if (window_.project_root() != std::optional<QString>(root)) {
            spdlog::info("Chat history read of {} dropped: the project changed meanwhile", root);
            if (deleting_)
              deletion_over({DeleteThreadOutcome::Kind::Error,
                             QStringLiteral("Failed to delete chat thread: another project was opened while it was "
                                            "read; nothing was deleted.")});
            end_deletion();
            return;
          }
          apply(std::move(*result));
          end_deletion();
        });
        unanswered.answered = true;
        scheduler->call_later(0, [alive, landing] {
          if (alive.expired()) return;
          if (std::function<void()> land = landing->take()) land();
        });
      },
      common::OwnedThread::Priority::Background);
  if (!started) {
    end_read();
    spdlog::error("Chat history read of {} could not start", root);
    if (deleting_)
      deletion_over({DeleteThreadOutcome::Kind::Error,
                     QStringLiteral("Failed to delete chat thread: the stored chat could not be read.")});
    end_deletion();
  }
}

void StoredChatReader::end_read() {
  reading_ = false;
  saver_.release_held_saves();
}

void StoredChatReader::end_deletion() {
  if (!deleting_) return;
  deleting_ = false;
  owner_.end(ChatState::DeleteRead);
}

namespace {

// Whether a reply may publish a todo list or mark tasks done (a superset:
// the todo list's rebuild reads only these).
bool may_change_todo_list(const QString& content) {
  return content.contains(QLatin1String("<TODO_LIST>"), Qt::CaseInsensitive) ||
         !protocol::extract_explicit_task_completion_records(content).empty() ||
         protocol::extract_all_tasks_completed_message(content).has_value();
}

// The listing of a project's stored file (the history thread); the
// normalised list is written back to `write_path` when one is given.
HistoryListing read_history_listing(const std::optional<QString>& path, const std::optional<QString>& write_path,
                                    SessionWriter& writer, const common::StopEvent& stop) {
  HistoryListing listing;
  if (!path) {
    listing.state = HistoryListing::State::NoStoredChat;
    return listing;
  }
  const StoredIdentity before = write_path ? stored_identity(*write_path) : StoredIdentity{};
  const StoredIdentity read_identity = stored_identity(*path);
  std::vector<ChatMessage> messages;
  // A list in its normal form is read entry by entry; another is read the
  // whole way and written back normalised.
  SessionChatRead chat = read_session_chat(*path, &stop);
  if (chat.file.stopped) return listing;
  if (chat.file.set_aside_reason) {
    listing.state = HistoryListing::State::ReadFailed;
    listing.error = *chat.file.set_aside_reason;
    return listing;
  }
  if (chat.normal_form) {
    if (!chat.has_chat || chat.messages.empty()) {
      listing.state = HistoryListing::State::NoStoredChat;
      return listing;
    }
    messages = std::move(chat.messages);
    listing.read = ListedFile{*path, read_identity, chat.file.digest, std::move(chat.stored_under)};
  } else {
    SessionFileRead read = read_session_file(*path, &stop);
    if (read.stopped) return listing;
    if (read.set_aside_reason) {
      listing.state = HistoryListing::State::ReadFailed;
      listing.error = *read.set_aside_reason;
      return listing;
    }
    const ordered_json& stored = read.object.contains("chat_messages") ? read.object["chat_messages"] : ordered_json();
    if (!stored.is_array() || stored.empty()) {
      listing.state = HistoryListing::State::NoStoredChat;
      return listing;
    }
    ordered_json normalised = normalize_session_chat_messages(stored, &stop);
    if (stop.is_set()) return listing;
    messages = chat_messages_from_normalised(normalised);
    keep_entries(messages, &stop);
    if (stop.is_set()) return listing;
    if (normalised_chat_differs(normalised, stored)) {
      read.object["chat_messages"] = std::move(normalised);
      if (write_path) {
        QByteArray digest;
        if (auto written = write_session_file(*write_path, read.object, nullptr, &digest); !written)
          spdlog::warn("Could not write back the normalised chat of {}: {}", *write_path, written.error());
        else
          writer.renew_identity(*write_path, before, stored_identity(*write_path), digest);
      }
    }
  }
  listing.threads = organize_chat_threads(std::move(messages));
  // Each conversation as "Load this chat" makes it the chat: the user ids
  // follow its own indexes, and the replies its todo list is rebuilt from
  // are picked out (here, not on the UI thread).
  for (ChatThread& thread : listing.threads) {
    thread.todo_sources.emplace();
    for (size_t i = 0; i < thread.messages.size(); ++i) {
      ChatMessage& message = thread.messages[i];
      if (message.role == ChatRole::User) message.id = static_cast<int>(i);
      if (message.role == ChatRole::Assistant && may_change_todo_list(message.content))
        thread.todo_sources->push_back(message);
    }
  }
  listing.state = listing.threads.empty() ? HistoryListing::State::NoThreads : HistoryListing::State::Threads;
  return listing;
}

}  // namespace


void StoredChatReader::list(ListingDone done) {
  const SessionUiState state = window_.read_ui_state();
  if (!state.project_root || state.project_root->isEmpty()) {
    HistoryListing listing;
    listing.threads = organize_chat_threads(window_.chat_copy());
    listing.temporary = true;
    listing.state = listing.threads.empty() ? HistoryListing::State::NoProject : HistoryListing::State::Threads;
    done(std::move(listing));
    return;
  }
  const QString root = *state.project_root;
  // The list shows the file with the chat in memory in it.
  saver_.save_now();
  // Without the folder's lock the file is another copy's to write.
  const std::optional<QString> write_path =
      folder_.held() ? std::optional<QString>(files_.project_path(root)) : std::nullopt;
  run_read(
      root,
      [this, root, write_path](const common::StopEvent& stop) {
        return read_history_listing(files_.project_path_for_read(root), write_path, saver_.writer(), stop);
      },
      [this, done = std::move(done)](HistoryListing listing) {
        listing.normalised = true;
        listed_file_ = listing.read;
        listed_todo_sources_.clear();
        for (const ChatThread& thread : listing.threads)
          if (!thread.messages.empty() && thread.todo_sources)
            listed_todo_sources_[thread.messages.front().message_key] = *thread.todo_sources;
        done(std::move(listing));
      });
}

common::Result<bool> StoredChatReader::load_thread(const std::vector<ChatMessage>& messages, bool normalised) {
  // The listing may be older than the chat: a reply may have landed in the
  // listed conversation since, or entries of it been taken out. The
  // conversation is found by its keys in the chat as it is now and loaded
  // from there; one the chat does not hold is loaded as listed (it is
  // stored as listed), unless this window took entries of it out since.
  const QSet<QString> keys = message_keys(messages);
  std::optional<std::vector<ChatMessage>> current;
  window_.edit_chat([&](std::vector<ChatMessage>& chat) {
    if (const std::optional<ChatThreadRange> range = thread_holding(chat, keys))
      current.emplace(chat.begin() + static_cast<std::ptrdiff_t>(range->first),
                      chat.begin() + static_cast<std::ptrdiff_t>(range->end_idx));
  });
  if (!current) {
    const QSet<QString>& removed = owner_.removed_keys();
    if (std::any_of(messages.begin(), messages.end(),
                    [&](const ChatMessage& m) { return removed.contains(m.message_key); })) {
      spdlog::info("Load this chat refused: the listed conversation lost entries since it was listed");
      window_.tell(QStringLiteral(
          "The chat was not loaded: the conversation changed since the list was made. The list has been opened again."));
      return false;
    }
  }
  const bool as_listed =
      !current || (current->size() == messages.size() &&
                   std::equal(current->begin(), current->end(), messages.begin(),
                              [](const ChatMessage& a, const ChatMessage& b) { return a.message_key == b.message_key; }));
  // A listing of the project's file is normalised on the history thread
  // already; the chat in memory is normalised here.
  // One list, shared by the transcript's refill and this step; the chat in
  // memory gets its own copy.
  const auto shown = std::make_shared<const std::vector<ChatMessage>>(
      normalised && as_listed
          ? messages
          : chat_messages_from_normalised(normalize_session_chat_messages(stored_chat_messages(current ? *current : messages))));
  const std::vector<ChatMessage>& loaded = *shown;
  if (loaded.empty()) return common::Err("Chat thread is empty or invalid.");
  const SessionUiState state = window_.read_ui_state();
  const bool with_project = state.project_root && !state.project_root->isEmpty();
  owner_.load_conversation(shown, with_project);
  // The file the listing read holds the conversation as it is loaded:
  // saved unchanged, it is not written again.
  if (normalised && as_listed && with_project && listed_file_ && owner_.loaded_keys() &&
      listed_file_->path == files_.project_path(*state.project_root))
    saver_.writer().note_loaded_conversation(listed_file_->path, listed_file_->identity, listed_file_->digest, loaded,
                                             *owner_.loaded_keys(), owner_.removed_keys(), listed_file_->stored_under);
  // A conversation loaded as listed has its todo list rebuilt from the
  // replies its listing picked out.
  const auto listed = normalised && as_listed ? listed_todo_sources_.find(loaded.front().message_key)
                                              : listed_todo_sources_.end();
  const std::vector<ChatMessage>& todo_sources = listed != listed_todo_sources_.end() ? listed->second : loaded;
  guarded_session_step("todo from chat", [&] { window_.restore_todo_from_chat(todo_sources); });
  window_.write_line(QStringLiteral("System: Chat loaded. You can continue."), QStringLiteral("system"));
  return true;
}

void StoredChatReader::delete_conversation(const QString& root, const QSet<QString>& keys, DeleteDone done) {
  using Kind = DeleteThreadOutcome::Kind;
  struct Read {
    DeleteThreadOutcome outcome;
    // The stored list without the conversation, and the keys of what goes.
    std::vector<ChatMessage> remaining;
    QSet<QString> removed;
  };
  // What the chat in memory holds now (a reply that landed since the
  // listing) is in the file before it is read.
  saver_.save_now();
  deleting_ = true;
  deletion_done_ = std::move(done);
  owner_.begin(ChatState::DeleteRead);
  // The file is read on the history thread; the conversation is found in
  // it by the keys of its listed entries (never by a listed position: the
  // list may be older than the file), and goes whole. What goes is known
  // by its keys, and the cut lands on the chat as it is then: an exchange
  // that ended or a request sent meanwhile stays.
  run_read(
      root,
      [this, root, keys](const common::StopEvent& stop) {
        Read out;
        const std::optional<QString> path = files_.project_path_for_read(root);
        if (!path) {
          out.outcome = {Kind::Error, QStringLiteral("Session file not found.")};
          return out;
        }
        const SessionFileRead read = read_session_file(*path, &stop);
        if (read.stopped) {
          out.outcome = {Kind::Error, QStringLiteral("Failed to delete chat thread: the read was stopped")};
          return out;
        }
        if (read.set_aside_reason) {
          out.outcome = {Kind::Error, QStringLiteral("Failed to delete chat thread: %1").arg(*read.set_aside_reason)};
          return out;
        }
        std::vector<ChatMessage> list = chat_messages_from_normalised(normalize_session_chat_messages(
            read.object.contains("chat_messages") ? read.object["chat_messages"] : ordered_json::array(), &stop));
        // The rest of the list becomes the chat in memory: masked as the
        // history keeps its entries.
        keep_entries(list, &stop);
        const std::optional<ChatThreadRange> range = thread_holding(list, keys);
        if (!range) {
          out.outcome = {Kind::Stale, QStringLiteral("Nothing was deleted: the stored chat changed since the list was "
                                                     "made. The list has been opened again.")};
          return out;
        }
        for (size_t i = 0; i < list.size(); ++i) {
          if (i < range->start_idx || i >= range->end_idx) out.remaining.push_back(list[i]);
          else out.removed.insert(list[i].message_key);
        }
        return out;
      },
      [this](Read read) {
        if (read.outcome.kind != Kind::Deleted) {
          if (read.outcome.kind == Kind::Stale) spdlog::info("Chat History delete refused: the listing was stale");
          deletion_over(read.outcome);
          return;
        }
        // What went leaves the chat as it is now; what was added to it
        // since it was read stays.
        std::vector<ChatMessage> before = owner_.apply_deletion(read.remaining, read.removed);
        window_.write_line(QStringLiteral("System: Chat thread deleted from history."), QStringLiteral("system"));
        saver_.save_now();
        free_.drop(std::make_pair(std::move(before), std::move(read)));
        deletion_over({Kind::Deleted, QString()});
      });
}

}  // namespace zelo::session
