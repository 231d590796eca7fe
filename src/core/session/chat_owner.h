#pragma once
// The one owner of the chat in memory. Every road that changes the chat is
// a change (ChatChange) this owner decides by its one state (ChatState)
// from one table (decide_chat_change): applied now, waiting until the
// state ends (then decided again, in the order the changes came), or
// refused with a line that says why. The window's roads (a send, New Chat,
// Clear, a project switch) hand their change to submit(); the session's
// parts (Load this chat, a deletion, a restore, the start-up load, another
// copy's chat kept beside) do the same, and write the chat only through
// the owner's edits below.
//
// Work done on another thread (a stored chat read, the stored list a
// deletion read, another copy's chat the writer found) comes back as a
// change applied to the chat as it is when it lands: entries appended
// meanwhile (a request, a turn's messages) stay, and nothing is replaced
// with what was read earlier. While a read, a deletion or a restore is
// under way the owner holds its state (begin()/end()); a turn on its way is
// the window's to say (SessionWindowPort::turn_running()), and so is a
// turn's tail after the input is back, until the turn's last post has run
// (SessionWindowPort::turn_settling(), ended by turn_over()): a stopped
// reply or a reply's tool results land in the conversation they belong to
// before anything replaces it.
//
// Besides the state, the owner keeps what the chat in memory is of the
// project's stored list: the whole list, or one conversation loaded from it
// (the keys of its entries, which the next save puts back in its place),
// the keys this window took out of the chat (a deletion, a restore's cut,
// Undo), and the markers of other copies' chats this
// chat was given the shape of (the writer keeps another copy's chat in the
// file until the chat in memory holds it).
//
// A turn's messages (its request, replies, tool results) come from other
// threads: they pass the owner's door (ChatDoor), which the chat history
// asks before it keeps one, and which answers from the table in the
// owner's state as the owner published it for other threads.
//
// Threads: UI thread only, but for the door. The chat itself (the window's
// history) keeps the turn's appends under its own lock; the owner's edits
// are made in one locked step with them (SessionWindowPort::edit_chat).
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/session/chat_message.h"
#include "core/session/chat_replay.h"
#include "core/session/session_window_port.h"

namespace zelo::session {

enum class ChatState {
  NotLoaded,       // nothing read yet: the start-up load has not begun (otherwise as Idle)
  Idle,            // nothing under way
  TurnRunning,     // a request or its follow-ups are on their way
  TurnSettling,    // the input is back, a turn's last messages are still landing
  LoadingAtStart,  // the start-up load reads the stored chat
  ReadingProject,  // a project was opened and its stored chat is read
  DeleteRead,      // a deletion reads the stored list
  RestoreOffered,  // the start-up restore is looked for or asked
  Restoring,       // a restore sets the project's files back
};

enum class ChatChange {
  Send,              // the user's request (it starts a turn)
  TurnMessages,      // a turn's replies and tool results (appends)
  NewChat,           // a new-chat marker
  Clear,             // the chat emptied
  DropLastExchange,  // Edit > Undo: the last request and its reply leave the chat
  ListHistory,       // Chat History: the stored list is read and listed
  Delete,            // a conversation removed from the stored list
  LoadThread,        // Load this chat
  RestoreToMessage,  // the project and the chat set back to a message
  ProjectSwitch,     // another project opened, or the project closed
  StartupLoad,       // the start-up load
  KeptBeside,        // another copy's chat kept ahead of this one
};

inline constexpr std::array<ChatState, 9> kChatStates = {
    ChatState::NotLoaded,      ChatState::Idle,           ChatState::TurnRunning,
    ChatState::TurnSettling,   ChatState::LoadingAtStart, ChatState::ReadingProject,
    ChatState::DeleteRead,     ChatState::RestoreOffered, ChatState::Restoring};
inline constexpr std::array<ChatChange, 12> kChatChanges = {
    ChatChange::Send,          ChatChange::TurnMessages,     ChatChange::NewChat,     ChatChange::Clear,
    ChatChange::DropLastExchange, ChatChange::ListHistory,   ChatChange::Delete,      ChatChange::LoadThread,
    ChatChange::RestoreToMessage, ChatChange::ProjectSwitch, ChatChange::StartupLoad, ChatChange::KeptBeside};

QString chat_state_name(ChatState state);
QString chat_change_name(ChatChange change);

enum class ChatVerdict { Apply, Wait, Refuse };

struct ChatDecision {
  ChatVerdict verdict = ChatVerdict::Apply;
  // What the user is told of a change that waits or is refused.
  QString line;
};

// The one table: what becomes of `change` in `state`. A pure function.
ChatDecision decide_chat_change(ChatState state, ChatChange change);

// The door a turn's messages pass into the chat, from any thread (the
// turn's workers, the send road): the chat history asks it before it keeps
// an entry or changes one (ChatHistory::set_door). It answers from the
// table for a turn's messages, in the owner's state as the owner last
// published it: the activity under way (a stored chat read, a deletion's
// read, a restore), else a turn running, since the message comes from one.
// A turn cannot hold its messages until a state of the UI thread is over,
// so only Apply lets an entry in; any other answer keeps it out, and that
// is logged and told (posted to the owner). The table applies a turn's
// messages in every state: what lands later (a deletion, a restore's cut,
// a stored chat read) lands on the chat with them, by key. Asked per
// message, never per streamed chunk; no lock but for a refusal.
class ChatDoor {
 public:
  // Whether a turn's entry may land now (any thread).
  bool lets_in() const;
  // The state the door answers in now.
  ChatState state() const;
  // Which conversation the chat is (any thread): a number the owner moves
  // on whenever the chat is replaced or cut so that it becomes another
  // conversation (New Chat, Clear, Load this chat, a deletion of the
  // conversation on screen, a project's or the start-up's stored chat
  // read). Work begun in one conversation and ending later (a terminal
  // command's result) compares it before it adds to the chat.
  uint64_t conversation() const { return conversation_.load(); }

 private:
  friend class ChatOwner;
  using Teller = std::function<void(const QString& line)>;
  explicit ChatDoor(Teller tell) : tell_(std::move(tell)) {}
  // The owner's activity under way (none: -1), set on the UI thread.
  void publish(std::optional<ChatState> activity);
  // The owner is gone: a refusal is only logged.
  void detach();

  std::atomic<int> activity_{-1};
  std::atomic<uint64_t> conversation_{0};
  mutable std::mutex tell_mutex_;
  Teller tell_;
};

class ChatOwner {
 public:
  explicit ChatOwner(SessionWindowPort& window);
  ~ChatOwner();
  ChatOwner(const ChatOwner&) = delete;
  ChatOwner& operator=(const ChatOwner&) = delete;

  // The state now: the activity begun last and not yet ended (the
  // start-up offer only when no turn is on its way), else a turn on its
  // way, else a turn's tail, else idle (NotLoaded before the start-up
  // load).
  ChatState state() const;
  // Whether this activity is under way (the start-up restore is offered
  // before the start-up load has ended, so two may be at once).
  bool holds(ChatState activity) const;
  // A stored chat is being read into the chat (the start-up load, a
  // project being opened).
  bool reading() const { return holds(ChatState::LoadingAtStart) || holds(ChatState::ReadingProject); }

  // The table's answer now, without acting.
  ChatDecision ask(ChatChange change) const { return decide_chat_change(state(), change); }
  // Decides the change now: runs `apply`, queues it (decided again, in
  // order, when the state ends), or drops it; a change that waits or is
  // refused is told to the window with its line.
  ChatDecision submit(ChatChange change, std::function<void()> apply);

  // An activity begins or ends (UI thread); ending one applies the changes
  // that waited for it, as far as the state now lets them.
  void begin(ChatState activity);
  void end(ChatState activity);
  // Drops what waits (the window's close).
  void close();
  // A turn has settled (its last post ran): what waited for it is decided
  // again at once.
  void turn_over() { run_waiting(); }
  // Which conversation the chat is now (ChatDoor::conversation()).
  uint64_t conversation() const { return door_->conversation(); }
  // The door of a turn's messages (any thread); the chat history keeps it,
  // also past the owner.
  std::shared_ptr<const ChatDoor> door() const { return door_; }

  // --- what the chat in memory is of the stored list ---
  // The keys of the loaded conversation (nothing: the chat is the whole
  // stored list).
  const std::optional<QStringList>& loaded_keys() const { return loaded_keys_; }
  // Keys this window took out of the project's chat (a deletion of a
  // conversation, a restore's cut, Undo of the last exchange): the saves
  // keep them out of the file, around a loaded conversation and out of
  // another copy's chat kept beside this one (that copy read them from
  // this one; kept there, they would come back into this chat when it
  // takes the kept shape).
  const QSet<QString>& removed_keys() const { return removed_keys_; }
  // The markers of other copies' chats this chat took the shape of.
  const QStringList& merged_markers() const { return merged_markers_; }
  // The chat in memory is a project's whole stored chat, as just read (or
  // none): what was known of the chat before does not hold any longer.
  void chat_is_read();

  // --- the chat's changes (the session's only writes of the chat) ---
  // The number of entries now (without copying them).
  size_t size() const;
  // Load this chat: the conversation becomes the chat and the transcript
  // shows it; with a project, the next save puts it back in its place.
  void load_conversation(std::shared_ptr<const std::vector<ChatMessage>> conversation, bool with_project);
  // The start-up load's chat (`shown`: the same entries for the
  // transcript, copied by the thread that read them, or nothing): the chat
  // in memory becomes it, with `appended` (what was appended while it was
  // read) after it.
  void take_stored_chat(std::vector<ChatMessage> stored, std::shared_ptr<const std::vector<ChatMessage>> shown,
                        std::vector<ChatMessage> appended);
  // The entries appended since `from` (a read began when the chat held
  // `from` entries).
  std::vector<ChatMessage> appended_since(size_t from) const;
  // A deletion read the stored list without the conversation
  // (`remaining`) and the keys of what goes: they go from the chat as it
  // is now. When the conversation on screen lost entries, the chat starts
  // a new conversation (what was sent in the lost one meanwhile, which the
  // stored list did not hold yet, follows its marker) and the transcript
  // shows only that, so it shows what the model gets. What is no longer used (the old list, the rest of
  // `remaining`) is returned to be freed elsewhere.
  std::vector<ChatMessage> apply_deletion(std::vector<ChatMessage>& remaining, const QSet<QString>& removed);
  // Another copy's chat found in the project's file (the file now holds it
  // ahead of `marker` and this chat's entries it lacks): the chat takes
  // the same shape, and the transcript shows the conversation the model
  // continues with. False when the chat held it already.
  bool keep_beside(const std::vector<ChatMessage>& others, const ChatMessage& marker);
  // Edit > Undo (the table applied it): the last exchange leaves the chat
  // as it is now, in one step with the appends of other threads, and stays
  // out of the file. True when the chat held at least two entries (the
  // caller then saves it).
  bool drop_last_exchange();
  // A restore set the files back: the chat is cut before the entry with
  // `key` (or at `fallback` when it is gone) and rebuilt; what was cut
  // stays out of the file.
  void cut_after_restore(const QString& key, size_t fallback, const QString& prompt, const QString& line,
                         bool clear_todo);

 private:
  struct Waiting {
    ChatChange change;
    std::function<void()> apply;
  };
  // Applies the waiting changes the state now lets through, in order.
  void run_waiting();
  // While changes wait for a turn or its tail, whether it has ended is
  // asked again (turn_over() tells it at once; this covers a turn whose
  // last post never comes).
  void watch_turn();
  void tell(const ChatDecision& decision);
  // Runs a change the table applied; one that replaces the conversation
  // moves the door's conversation on first.
  void apply(ChatChange change, const std::function<void()>& apply_change);
  // The chat becomes another conversation.
  void next_conversation();
  // The door answers in the activity under way now.
  void publish_state();

  SessionWindowPort& window_;
  std::shared_ptr<bool> alive_;
  // The activities under way, oldest first.
  std::vector<ChatState> activities_;
  bool loaded_ = false;
  std::deque<Waiting> waiting_;
  bool running_waiting_ = false;
  bool watching_turn_ = false;
  std::shared_ptr<ChatDoor> door_;
  std::optional<QStringList> loaded_keys_;
  QSet<QString> removed_keys_;
  QStringList merged_markers_;
};

}  // namespace zelo::session
