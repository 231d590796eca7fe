#include "core/session/chat_owner.h"

#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/session/chat_threads.h"
#include "core/session/session_writer.h"

namespace zelo::session {
namespace {

// How often a change that waits for a turn asks whether it has ended.
constexpr int kTurnWatchMs = 250;

bool loading_state(ChatState state) { return state == ChatState::LoadingAtStart || state == ChatState::ReadingProject; }

// Why a change may not be made now.
QString why_held(ChatState state) {
  switch (state) {
    case ChatState::TurnRunning:
      return QStringLiteral("a reply is on its way (stop it or let it end first)");
    case ChatState::TurnSettling:
      return QStringLiteral("the last reply is still being written into the chat");
    case ChatState::LoadingAtStart:
    case ChatState::ReadingProject:
      return QStringLiteral("the chat is still loading");
    case ChatState::DeleteRead:
      return QStringLiteral("a conversation is being deleted from the history");
    case ChatState::RestoreOffered:
      return QStringLiteral("a restore of the project's files is offered");
    case ChatState::Restoring:
      return QStringLiteral("a restore is running");
    case ChatState::NotLoaded:
    case ChatState::Idle:
      break;
  }
  return QString();
}

// When a waiting change follows.
QString once_state_over(ChatState state) {
  switch (state) {
    case ChatState::TurnRunning:
      return QStringLiteral("the reply has ended");
    case ChatState::TurnSettling:
      return QStringLiteral("the last reply is in the chat");
    case ChatState::LoadingAtStart:
    case ChatState::ReadingProject:
      return QStringLiteral("the chat has loaded");
    case ChatState::DeleteRead:
      return QStringLiteral("the conversation is deleted");
    case ChatState::RestoreOffered:
      return QStringLiteral("the offer is answered");
    case ChatState::Restoring:
      return QStringLiteral("the restore is over");
    case ChatState::NotLoaded:
    case ChatState::Idle:
      break;
  }
  return QString();
}

ChatDecision applied_now() { return {ChatVerdict::Apply, QString()}; }
ChatDecision waits_with(QString line) { return {ChatVerdict::Wait, std::move(line)}; }
ChatDecision refused_with(QString line) { return {ChatVerdict::Refuse, std::move(line)}; }

// The line of a refused change.
QString refused_line(ChatState state, ChatChange change) {
  const QString reason = why_held(state);
  const bool still_loading = loading_state(state);
  switch (change) {
    case ChatChange::Send:
      return still_loading ? QStringLiteral("The chat is still loading; press Enter again once it shows.")
                           : QStringLiteral("Not sent: %1. Press Enter again once %2.").arg(reason, once_state_over(state));
    case ChatChange::NewChat:
      return still_loading ? QStringLiteral("The chat is still loading; start the new chat once it shows.")
                           : QStringLiteral("No new chat was started: %1; try again once %2.").arg(reason, once_state_over(state));
    case ChatChange::Clear:
      return still_loading ? QStringLiteral("The chat is still loading; nothing was cleared.")
                           : QStringLiteral("Nothing was cleared: %1; try again once %2.").arg(reason, once_state_over(state));
    case ChatChange::ListHistory:
      return still_loading ? QStringLiteral("The chat is still loading; the history opens once it shows.")
                           : QStringLiteral("The history was not opened: %1.").arg(reason);
    case ChatChange::DropLastExchange:
      return QStringLiteral("Undo left the chat's last exchange in place: %1.").arg(reason);
    case ChatChange::Delete:
      return QStringLiteral("Nothing was deleted: %1; try again once it is over.").arg(reason);
    case ChatChange::LoadThread:
      return QStringLiteral("The chat was not loaded: %1; try again once it is over.").arg(reason);
    case ChatChange::RestoreToMessage:
      return still_loading ? QStringLiteral("System: The chat is still loading; nothing was restored.")
                           : QStringLiteral("System: Nothing was restored: %1; try again once it is over.").arg(reason);
    case ChatChange::ProjectSwitch:
      return still_loading ? QStringLiteral("The chat is still loading; the project was not changed.")
                           : QStringLiteral("The project was not changed: %1.").arg(reason);
    case ChatChange::StartupLoad:
      return QStringLiteral("The session is loaded once, at start; nothing was loaded again.");
    case ChatChange::TurnMessages:
    case ChatChange::KeptBeside:
      break;
  }
  return reason;
}

// The line of a change that waits.
QString waiting_line(ChatState state, ChatChange change) {
  const QString until = once_state_over(state);
  switch (change) {
    case ChatChange::ListHistory:
      return QStringLiteral("The history opens once %1.").arg(until);
    case ChatChange::KeptBeside:
      return QStringLiteral("Another window of Zelo AI Agent changed this project's stored chat: the file keeps "
                            "both chats, and this window's chat takes the same shape once %1.")
          .arg(until);
    default:
      break;
  }
  return QStringLiteral("%1 waits until %2.").arg(chat_change_name(change), until);
}

}  // namespace

QString chat_state_name(ChatState state) {
  switch (state) {
    case ChatState::NotLoaded: return QStringLiteral("not loaded");
    case ChatState::Idle: return QStringLiteral("idle");
    case ChatState::TurnRunning: return QStringLiteral("turn running");
    case ChatState::TurnSettling: return QStringLiteral("a turn settling");
    case ChatState::LoadingAtStart: return QStringLiteral("loading at start");
    case ChatState::ReadingProject: return QStringLiteral("reading a project's chat");
    case ChatState::DeleteRead: return QStringLiteral("reading for a deletion");
    case ChatState::RestoreOffered: return QStringLiteral("a restore offered");
    case ChatState::Restoring: return QStringLiteral("restoring");
  }
  return QString();
}

QString chat_change_name(ChatChange change) {
  switch (change) {
    case ChatChange::Send: return QStringLiteral("Send");
    case ChatChange::TurnMessages: return QStringLiteral("A turn's messages");
    case ChatChange::NewChat: return QStringLiteral("New Chat");
    case ChatChange::Clear: return QStringLiteral("Clear");
    case ChatChange::DropLastExchange: return QStringLiteral("Undo of the last exchange");
    case ChatChange::ListHistory: return QStringLiteral("Chat History");
    case ChatChange::Delete: return QStringLiteral("Delete");
    case ChatChange::LoadThread: return QStringLiteral("Load this chat");
    case ChatChange::RestoreToMessage: return QStringLiteral("Restore to a message");
    case ChatChange::ProjectSwitch: return QStringLiteral("Project switch");
    case ChatChange::StartupLoad: return QStringLiteral("Start-up load");
    case ChatChange::KeptBeside: return QStringLiteral("Another copy's chat kept beside");
  }
  return QString();
}

ChatDecision decide_chat_change(ChatState state, ChatChange change) {
  using S = ChatState;
  using C = ChatChange;
  // The start-up offer changes no chat: what it holds back is another
  // restore (and another start-up load); the rest goes on as when idle.
  if (state == S::RestoreOffered && change != C::RestoreToMessage && change != C::StartupLoad) state = S::Idle;
  const bool quiet = state == S::NotLoaded || state == S::Idle;
  // A turn's tail: the input is back, but the turn's last messages (a
  // stopped reply, its tool results) have not all landed. What would go
  // in front of them, or split them from their request, waits for them;
  // what would replace or cut the conversation they belong to is refused.
  const bool settling = state == S::TurnSettling;
  switch (change) {
    // Appends land on whatever the chat is; what lands later keeps them.
    case C::TurnMessages:
      return applied_now();
    // A request starts a turn; a deletion lands on it by its keys. Not
    // into a chat that is not read yet, nor while a restore sets the
    // project back. In a turn's tail it follows the turn's last messages.
    case C::Send:
      if (quiet || state == S::TurnRunning || state == S::DeleteRead) return applied_now();
      if (settling) return waits_with(waiting_line(state, change));
      return refused_with(refused_line(state, change));
    // A marker or an empty chat in the middle of a reply would split the
    // exchange, and while a deletion reads a request sent meanwhile would
    // overtake them. After a turn's tail they are made as pressed.
    case C::NewChat:
    case C::Clear:
      if (quiet) return applied_now();
      if (settling) return waits_with(waiting_line(state, change));
      return refused_with(refused_line(state, change));
    // Edit > Undo takes the last request and its reply out. While a reply
    // is on its way that request is the one being answered: its reply would
    // land without it. It is refused rather than made once the reply ends,
    // because by then the last exchange is that new one, which the user had
    // not seen when pressing Undo (the editor's edit is undone either way;
    // Undo again once the reply has ended takes the exchange out). While a
    // stored chat is read, a deletion reads or a restore runs, it would cut
    // the chat under them (a deletion's read would bring it back): refused
    // as the other cuts are.
    case C::DropLastExchange:
      if (quiet) return applied_now();
      return refused_with(refused_line(state, change));
    // The list reads the stored file and changes nothing in memory; a
    // second press while a deletion reads shows the list once it is done.
    case C::ListHistory:
      if (quiet || state == S::TurnRunning || settling || state == S::Restoring) return applied_now();
      if (state == S::DeleteRead) return waits_with(waiting_line(state, change));
      return refused_with(refused_line(state, change));
    // These replace or cut the chat: only when nothing else changes it (a
    // turn's late messages would land in the conversation that replaced
    // theirs). Their roads cannot wait: refused with the reason.
    case C::Delete:
    case C::LoadThread:
    case C::ProjectSwitch:
      if (quiet) return applied_now();
      return refused_with(refused_line(state, change));
    // A restore stops a turn on its way first and waits for its lock,
    // which the turn holds until its last message is in.
    case C::RestoreToMessage:
      if (quiet || state == S::TurnRunning || settling) return applied_now();
      return refused_with(refused_line(state, change));
    case C::StartupLoad:
      if (state == S::NotLoaded) return applied_now();
      return refused_with(refused_line(state, change));
    // The file keeps both chats meanwhile (the writer holds the other
    // copy's chat in it); the chat in memory takes that shape when nothing
    // else is changing it.
    case C::KeptBeside:
      if (quiet) return applied_now();
      return waits_with(waiting_line(state, change));
  }
  return refused_with(QString());
}

ChatState ChatDoor::state() const {
  const int activity = activity_.load();
  return activity < 0 ? ChatState::TurnRunning : static_cast<ChatState>(activity);
}

bool ChatDoor::lets_in() const {
  const ChatDecision decision = decide_chat_change(state(), ChatChange::TurnMessages);
  if (decision.verdict == ChatVerdict::Apply) return true;
  spdlog::warn("A turn's message was kept out of the chat ({}): {}", chat_state_name(state()), decision.line);
  std::lock_guard lock(tell_mutex_);
  if (tell_) tell_(decision.line);
  return false;
}

void ChatDoor::publish(std::optional<ChatState> activity) {
  activity_.store(activity ? static_cast<int>(*activity) : -1);
}

void ChatDoor::detach() {
  std::lock_guard lock(tell_mutex_);
  tell_ = nullptr;
}

ChatOwner::ChatOwner(SessionWindowPort& window) : window_(window), alive_(std::make_shared<bool>(true)) {
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  // A refusal is told on the UI thread, while the owner is there.
  door_ = std::shared_ptr<ChatDoor>(new ChatDoor([this, alive, scheduler](const QString& line) {
    scheduler->call_later(0, [this, alive, line] {
      if (!alive.expired()) tell({ChatVerdict::Refuse, line});
    });
  }));
}

ChatOwner::~ChatOwner() {
  close();
  door_->detach();
  alive_.reset();
}

void ChatOwner::publish_state() {
  // As state() ranks them, a turn aside: the newest activity but the
  // start-up offer, which a turn outranks.
  std::optional<ChatState> activity;
  for (auto it = activities_.rbegin(); it != activities_.rend() && !activity; ++it)
    if (*it != ChatState::RestoreOffered) activity = *it;
  door_->publish(activity);
}

void ChatOwner::close() {
  if (!waiting_.empty())
    spdlog::info("{} chat change(s) still waiting at close were dropped", waiting_.size());
  waiting_.clear();
}

ChatState ChatOwner::state() const {
  // The newest activity; a turn on its way outranks the start-up offer,
  // which holds back only another restore.
  for (auto it = activities_.rbegin(); it != activities_.rend(); ++it)
    if (*it != ChatState::RestoreOffered) return *it;
  if (window_.turn_running()) return ChatState::TurnRunning;
  if (window_.turn_settling()) return ChatState::TurnSettling;
  if (holds(ChatState::RestoreOffered)) return ChatState::RestoreOffered;
  return loaded_ ? ChatState::Idle : ChatState::NotLoaded;
}

bool ChatOwner::holds(ChatState activity) const {
  return std::find(activities_.begin(), activities_.end(), activity) != activities_.end();
}

void ChatOwner::tell(const ChatDecision& decision) {
  if (decision.line.isEmpty()) return;
  spdlog::info("Chat change {}: {}", decision.verdict == ChatVerdict::Wait ? "waits" : "refused", decision.line);
  window_.tell(decision.line);
}

ChatDecision ChatOwner::submit(ChatChange change, std::function<void()> apply_change) {
  const ChatDecision decision = ask(change);
  const auto is_list = [](const Waiting& w) { return w.change == ChatChange::ListHistory; };
  switch (decision.verdict) {
    case ChatVerdict::Apply:
      // A list shown now covers one that waited.
      if (change == ChatChange::ListHistory)
        waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), is_list), waiting_.end());
      // The conversation is replaced (or its last exchange taken out): a
      // follow-up of what it replaces that may still be scheduled, such as
      // one waiting for a command's end, never starts in it. One that began a
      // turn before the stop reached it is a turn now, asked again: it
      // would land in the conversation that replaced its own.
      if (apply_change && (change == ChatChange::LoadThread || change == ChatChange::ProjectSwitch ||
                           change == ChatChange::NewChat || change == ChatChange::Clear ||
                           change == ChatChange::DropLastExchange)) {
        window_.request_turn_stop();
        if (const ChatDecision again = ask(change); again.verdict != ChatVerdict::Apply) {
          const ChatDecision refused{ChatVerdict::Refuse, again.line};
          tell(refused);
          return refused;
        }
      }
      apply(change, apply_change);
      break;
    case ChatVerdict::Wait: {
      // One list waits at most: pressing Chat History again shows it once.
      const auto listed = change == ChatChange::ListHistory
                              ? std::find_if(waiting_.begin(), waiting_.end(), is_list)
                              : waiting_.end();
      if (listed != waiting_.end()) listed->apply = std::move(apply_change);
      else waiting_.push_back({change, std::move(apply_change)});
      tell(decision);
      watch_turn();
      break;
    }
    case ChatVerdict::Refuse:
      tell(decision);
      break;
  }
  return decision;
}

void ChatOwner::apply(ChatChange change, const std::function<void()>& apply_change) {
  if (!apply_change) return;
  // Each of these replaces the chat or cuts its end: what a command started
  // before it reports no longer belongs to the chat that follows.
  if (change == ChatChange::NewChat || change == ChatChange::Clear || change == ChatChange::LoadThread ||
      change == ChatChange::DropLastExchange || change == ChatChange::RestoreToMessage)
    next_conversation();
  apply_change();
}

void ChatOwner::next_conversation() { door_->conversation_.fetch_add(1); }

void ChatOwner::begin(ChatState activity) {
  if (activity == ChatState::LoadingAtStart) loaded_ = true;
  // A stored chat read replaces the chat (a project switch, the start-up).
  if (activity == ChatState::LoadingAtStart || activity == ChatState::ReadingProject) next_conversation();
  activities_.push_back(activity);
  publish_state();
}

void ChatOwner::end(ChatState activity) {
  const auto it = std::find(activities_.rbegin(), activities_.rend(), activity);
  if (it == activities_.rend()) return;
  activities_.erase(std::next(it).base());
  publish_state();
  run_waiting();
}

void ChatOwner::run_waiting() {
  if (running_waiting_) return;
  running_waiting_ = true;
  while (!waiting_.empty()) {
    const ChatDecision decision = ask(waiting_.front().change);
    if (decision.verdict == ChatVerdict::Wait) break;
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    if (decision.verdict == ChatVerdict::Refuse) {
      // It waited and may still not be made: said, never dropped silently.
      tell(decision);
      continue;
    }
    try {
      apply(next.change, next.apply);
    } catch (const std::exception& e) {
      spdlog::error("A waiting chat change ({}) failed: {}", chat_change_name(next.change), e.what());
    }
  }
  running_waiting_ = false;
  watch_turn();
}

void ChatOwner::watch_turn() {
  const ChatState now = state();
  if (watching_turn_ || waiting_.empty() || (now != ChatState::TurnRunning && now != ChatState::TurnSettling)) return;
  watching_turn_ = true;
  std::weak_ptr<bool> alive = alive_;
  window_.scheduler().call_later(kTurnWatchMs, [this, alive] {
    if (alive.expired()) return;
    watching_turn_ = false;
    run_waiting();
  });
}

void ChatOwner::chat_is_read() {
  loaded_keys_.reset();
  removed_keys_.clear();
  merged_markers_.clear();
}

size_t ChatOwner::size() const {
  size_t n = 0;
  window_.edit_chat([&](std::vector<ChatMessage>& chat) { n = chat.size(); });
  return n;
}

std::vector<ChatMessage> ChatOwner::appended_since(size_t from) const {
  std::vector<ChatMessage> out;
  window_.edit_chat([&](std::vector<ChatMessage>& chat) {
    if (from < chat.size()) out.assign(chat.begin() + static_cast<std::ptrdiff_t>(from), chat.end());
  });
  return out;
}

void ChatOwner::load_conversation(std::shared_ptr<const std::vector<ChatMessage>> conversation, bool with_project) {
  window_.clear_chat_state();
  window_.set_chat(*conversation, ChatReplay::WithoutRestoreButtons, conversation);
  QStringList keys;
  for (const ChatMessage& message : *conversation) keys << message.message_key;
  // With a project the next save puts the conversation back in its place;
  // the keys an earlier deletion took out stay out.
  if (with_project) loaded_keys_ = keys;
  else loaded_keys_.reset();
}

void ChatOwner::take_stored_chat(std::vector<ChatMessage> stored, std::shared_ptr<const std::vector<ChatMessage>> shown,
                                 std::vector<ChatMessage> appended) {
  // Nothing else changes the chat while it is read; appends still land,
  // and stay after what was read.
  if (!shown) shown = std::make_shared<const std::vector<ChatMessage>>(stored);
  if (!appended.empty()) {
    auto both = std::make_shared<std::vector<ChatMessage>>(*shown);
    both->insert(both->end(), appended.begin(), appended.end());
    shown = std::move(both);
    stored.insert(stored.end(), std::make_move_iterator(appended.begin()), std::make_move_iterator(appended.end()));
  }
  chat_is_read();
  window_.set_chat(std::move(stored), ChatReplay::WithRestoreButtons, std::move(shown));
}

namespace {

// The index of the first entry of the conversation the model sees: its
// marker when there is one.
size_t shown_conversation_start(const std::vector<ChatMessage>& chat) {
  const size_t start = active_thread_start(chat);
  return start > 0 ? start - 1 : 0;
}

}  // namespace

std::vector<ChatMessage> ChatOwner::apply_deletion(std::vector<ChatMessage>& remaining, const QSet<QString>& removed) {
  std::vector<ChatMessage> before;
  std::vector<ChatMessage> still_shown;
  bool shown_lost = false;
  bool whole = !loaded_keys_;
  window_.edit_chat([&](std::vector<ChatMessage>& chat) {
    const size_t shown_start = shown_conversation_start(chat);
    for (size_t i = shown_start; i < chat.size() && !shown_lost; ++i)
      shown_lost = removed.contains(chat[i].message_key);
    // What stays: before the conversation on screen, and of it (a request
    // sent while the deletion read is not in the stored list it read).
    std::vector<ChatMessage> kept;
    std::vector<ChatMessage> kept_shown;
    kept.reserve(chat.size());
    for (size_t i = 0; i < chat.size(); ++i) {
      if (removed.contains(chat[i].message_key)) continue;
      (shown_lost && i >= shown_start ? kept_shown : kept).push_back(std::move(chat[i]));
    }
    std::vector<ChatMessage> out;
    if (loaded_keys_ && !shown_lost) {
      // The loaded conversation stays the chat; the saves keep what went
      // out of the stored list.
      out = std::move(kept);
    } else if (loaded_keys_) {
      // The loaded conversation itself went: the chat is the rest of the
      // stored list again, with what was kept of it in its place.
      const QSet<QString> keys(loaded_keys_->begin(), loaded_keys_->end());
      std::optional<size_t> first;
      size_t last = 0;
      for (size_t i = 0; i < remaining.size(); ++i) {
        if (!keys.contains(remaining[i].message_key)) continue;
        if (!first) first = i;
        last = i;
      }
      const size_t head = first ? *first : remaining.size();
      const size_t tail = first ? last + 1 : remaining.size();
      out.reserve(head + kept.size() + (remaining.size() - tail) + kept_shown.size() + 1);
      std::move(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(head), std::back_inserter(out));
      std::move(kept.begin(), kept.end(), std::back_inserter(out));
      std::move(remaining.begin() + static_cast<std::ptrdiff_t>(tail), remaining.end(), std::back_inserter(out));
      whole = true;
    } else {
      out = std::move(kept);
    }
    // The conversation on screen is gone: the model starts a new one, as
    // the emptied transcript shows; what was sent in it meanwhile follows
    // the new marker, never the conversation before it.
    const bool marked = kept_shown.empty() ? out.empty() || is_new_chat_marker_message(out.back())
                                           : is_new_chat_marker_message(kept_shown.front());
    if (shown_lost && !marked) out.push_back(ChatMessage::new_chat_marker(chat_timestamp_now()));
    still_shown = kept_shown;
    std::move(kept_shown.begin(), kept_shown.end(), std::back_inserter(out));
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i].role == ChatRole::User) out[i].id = static_cast<int>(i);
    before = std::exchange(chat, std::move(out));
  });
  if (whole) loaded_keys_.reset();
  // Kept out of the file, and out of another copy's chat that still holds
  // them when it is kept beside this one.
  for (const QString& key : removed) removed_keys_.insert(key);
  if (shown_lost) {
    next_conversation();
    window_.clear_transcript();
    for (const ChatMessage& message : still_shown)
      if (const auto line = replay_line(message, ReplayStyle::SessionLoad)) window_.write_entry(*line);
  }
  return before;
}

bool ChatOwner::keep_beside(const std::vector<ChatMessage>& found, const ChatMessage& marker) {
  // What this chat's deletions took out stays out.
  std::vector<ChatMessage> others;
  others.reserve(found.size());
  for (const ChatMessage& m : found)
    if (!removed_keys_.contains(m.message_key)) others.push_back(m);
  bool changed = false;
  std::vector<ChatMessage> active;
  std::optional<ChatMessage> leading;
  window_.edit_chat([&](std::vector<ChatMessage>& chat) {
    std::vector<ChatMessage> merged = chat_kept_beside(others, marker, chat);
    changed = merged.size() != chat.size() ||
              !std::equal(merged.begin(), merged.end(), chat.begin(),
                          [](const ChatMessage& a, const ChatMessage& b) { return a.message_key == b.message_key; });
    if (!changed) return;
    chat = std::move(merged);
    const size_t start = active_thread_start(chat);
    if (start > 0) leading = chat[start - 1];
    active.assign(chat.begin() + static_cast<std::ptrdiff_t>(start), chat.end());
  });
  // The writer may stop keeping the other copy's chat in the file once a
  // save carries this marker.
  if (!merged_markers_.contains(marker.message_key)) merged_markers_ << marker.message_key;
  if (!changed) return false;
  // The chat in memory is the whole stored chat now.
  loaded_keys_.reset();
  window_.write_line(QStringLiteral("[WARNING] Another window of Zelo AI Agent changed this project's stored chat "
                                    "since this one read it. Both are kept: that chat stays, and this window's chat "
                                    "follows it as another conversation (Chat History lists both)."),
                     QStringLiteral("warning"));
  // The transcript shows the conversation the model continues with.
  if (leading)
    if (const auto line = replay_line(*leading, ReplayStyle::SessionLoad)) window_.write_entry(*line);
  for (const ChatMessage& message : active)
    if (const auto line = replay_line(message, ReplayStyle::SessionLoad)) window_.write_entry(*line);
  return true;
}

bool ChatOwner::drop_last_exchange() {
  bool held = false;
  std::vector<ChatMessage> dropped;
  window_.edit_chat([&](std::vector<ChatMessage>& chat) { held = session::drop_last_exchange(chat, dropped); });
  for (const ChatMessage& m : dropped) removed_keys_.insert(m.message_key);
  return held;
}

void ChatOwner::cut_after_restore(const QString& key, size_t fallback, const QString& prompt, const QString& line,
                                  bool clear_todo) {
  std::optional<size_t> at;
  QStringList cut;
  window_.edit_chat([&](std::vector<ChatMessage>& chat) {
    for (size_t i = 0; i < chat.size() && !at; ++i)
      if (chat[i].message_key == key) at = i;
    for (size_t i = at.value_or(fallback); i < chat.size(); ++i) cut << chat[i].message_key;
  });
  // What the restore cut stays out of the file, also where another copy's
  // chat kept beside this one still holds it.
  for (const QString& k : cut) removed_keys_.insert(k);
  window_.rebuild_chat_after_restore(at.value_or(fallback), prompt, line, clear_todo);
}

}  // namespace zelo::session
