#pragma once
// Services of the main window that their own issues build, each behind a
// small interface with a stand-in or null form until then:
// - WindowSessionHooks: the session load at start-up, the save (on close,
//   around a send and a new chat, before a project switch), the stored chat
//   of a project being opened, the snapshot pruning, the pre-turn snapshot
//   and the restore to a message; the stand-in takes the road of a first
//   start (no stored session), stores no chat and no snapshot.
// - TooltipService: the hover captions (null: Qt's own tool tips show the
//   texts the layout sets).
// - EditorCompletion: the editor's completion keys and list, attached to the
//   editor once the layout has built it (null: Tab and Ctrl+Space act as in
//   any text field).
// - ProfileSessionSource: the saved account session the Profile button's
//   tooltip reads (null: nobody is signed in).
// The window calls them on the UI thread and stops each once at shutdown.
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/assist/autocomplete/completion_manager.h"
#include "core/common/result.h"
#include "core/session/chat_message.h"
#include "core/session/chat_replay.h"

class QWidget;

namespace zelo::assist {
class EditorPort;
}
namespace zelo::assist::autocomplete {
class CompletionChat;
}
namespace zelo::common {
class UiScheduler;
}
namespace zelo::ui::editor {
class CodeEditor;
}

namespace zelo::ui::window {

class StartupPresentation;

class WindowSessionHooks {
 public:
  virtual ~WindowSessionHooks() = default;
  // 500 ms after construction. Must end, on every road, in the window's
  // reveal and splash dismissal, and either schedule the terminal start or
  // hand the snapshot-restore callbacks to a background restore.
  virtual void load_session(StartupPresentation& window) = 0;
  // On close (unless a restart is under way), and for the project still
  // open before another one is opened or the project is closed.
  virtual void save_session() = 0;
  // The chat stored for the project in `folder` (the chat of its project
  // session file), for a project being opened: `done` gets it (nothing when
  // the project has no stored chat or it cannot be read) on the UI thread,
  // before this returns or once the file has been read; never when another
  // project was opened (or the window closed) meanwhile.
  using ProjectChatDone = std::function<void(std::optional<session::ReadChat>)>;
  virtual void load_project_chat(const QString& folder, ProjectChatDone done) = 0;
  // A stored chat is being read (the start-up load, a project being
  // opened): the chat in memory is not the stored one yet.
  virtual bool reading() const { return false; }
  // On close: deletes snapshot files that no chat refers to.
  virtual void prune_orphan_snapshots_on_exit() = 0;
  // Stores a snapshot of the project before a user turn; its id, or why it
  // could not be stored. Called on a worker thread.
  virtual common::Result<QString> store_project_snapshot() = 0;
  // The restore button of a user line: the entry with this message key.
  virtual void restore_to_message(const QString& message_key) = 0;
  // The window's shutdown, after the last save: pending writes are finished
  // and nothing is written afterwards.
  virtual void shutdown() {}
};

// The road of a first start: nothing stored, so the window is revealed
// 200 ms after the load with the default dividers, the splash is dismissed
// when the UI is next idle, and the terminal starts 250 ms after the load.
class StandInSessionHooks final : public WindowSessionHooks {
 public:
  void load_session(StartupPresentation& window) override;
  void save_session() override {}
  // Nothing is stored until the sessions land.
  void load_project_chat(const QString&, ProjectChatDone done) override { done(std::nullopt); }
  void prune_orphan_snapshots_on_exit() override {}
  // No snapshots until the sessions land.
  common::Result<QString> store_project_snapshot() override { return common::Err("no snapshot store"); }
  void restore_to_message(const QString& message_key) override;
};

class TooltipService {
 public:
  virtual ~TooltipService() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

class NullTooltipService final : public TooltipService {
 public:
  void start() override {}
  void stop() override { ++stop_calls; }
  int stop_calls = 0;
};

// What the completion keys work with, handed over once the editor exists.
struct EditorCompletionSetup {
  // The window (owner of the list windows) and its editor.
  QWidget* window = nullptr;
  editor::CodeEditor* editor = nullptr;
  // The editor as the assistance features see it.
  assist::EditorPort* port = nullptr;
  // The window's timers.
  std::shared_ptr<common::UiScheduler> timers;
  // The model of the model-assisted list (the chat engine's) and the
  // language servers' completions; either may be missing.
  std::shared_ptr<assist::autocomplete::CompletionChat> model;
  assist::autocomplete::LanguageServerCompletions language_servers;
};

class EditorCompletion {
 public:
  virtual ~EditorCompletion() = default;
  // Once, on the UI thread, right after the layout.
  virtual void attach(const EditorCompletionSetup&) {}
  // Cancels a pending request and removes the popup.
  virtual void destroy() = 0;
};

class NullEditorCompletion final : public EditorCompletion {
 public:
  void destroy() override { ++destroy_calls; }
  int destroy_calls = 0;
};

// The account session saved on this device: its user record (null when
// there is none) and its token.
struct SavedProfileSession {
  nlohmann::ordered_json user;
  std::optional<QString> token;
};

class ProfileSessionSource {
 public:
  virtual ~ProfileSessionSource() = default;
  // Any failure reads as no session.
  virtual SavedProfileSession load_saved_profile_session() = 0;
};

class NullProfileSessionSource final : public ProfileSessionSource {
 public:
  SavedProfileSession load_saved_profile_session() override { return {}; }
};

}  // namespace zelo::ui::window
