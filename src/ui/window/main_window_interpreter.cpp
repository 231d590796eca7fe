// The main window's Python interpreter choice: the selection dialog, the
// virtual environment dialog, applying the chosen interpreter and resolving
// the one that runs the user's files.
//
// Discovery (a version probe per interpreter), the terminal's restart and
// the creation of an environment run on the window's worker threads; their
// results come back through 0 ms window timers, so the UI thread never waits
// for a child process.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <spdlog/spdlog.h>

#include "core/agent/worker_threads.h"
#include "core/turn/chat_tags.h"
#include "core/engine/ai_engine.h"
#include "core/logging/qstring_format.h"
#include "core/python/python_interpreters.h"
#include "core/terminal/shell_platform.h"
#include "core/terminal/terminal.h"
#include "core/terminal/terminal_controller.h"
#include "core/terminal/windows_command_translator.h"
#include "core/workspace/file_manager.h"
#include "ui/controllers/controller_facade.h"
#include "ui/dialogs/interpreter_dialog.h"
#include "ui/dialogs/venv_dialog.h"
#include "ui/editor/syntax_highlighter.h"
#include "ui/window/default_interpreter.h"
#include "ui/window/main_window.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

using turn::chat_tags::kSystem;
using turn::chat_tags::kWarning;
using turn::chat_tags::kError;

// Finds Python interpreters, lets the user pick one or make a virtual environment, and carries the
// choice into the window, the terminal, the AI engine, the file manager and the saved setting.
// Both dialogs start from discover_interpreters_then and end in apply_interpreter, which records
// the choice at once and leaves the remaining steps to finish_interpreter_apply. The two halves
// are split because the terminal step may run on a worker in between. selected_interpreter_ and
// active_python_interpreter_ hold the choice, and _get_active_python_interpreter_path reads them
// before it turns to the saved setting and the default.
QString text_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

// QFileInfo follows symbolic links, so the linked python of a virtual environment counts as a
// file, while a directory or a dangling link does not.
bool is_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

}  // namespace

// The result is never empty: when the search finds nothing, the fixed path is returned without a
// check that it exists.
QString MainWindow::default_python_interpreter() {
  const QString found = find_default_interpreter();
  return found.isEmpty() ? QStringLiteral("/usr/bin/python3") : found;
}

// Null when no dialog is open, because the handler of the dialog's finished signal clears the
// pointer before Qt deletes the object.
dialogs::InterpreterSelectionDialog* MainWindow::interpreter_dialog() const { return interpreter_dialog_.data(); }
dialogs::VenvDialog* MainWindow::venv_dialog() const { return venv_dialog_.data(); }

namespace {

using Discover = std::function<std::vector<python::PythonInterpreterInfo>(const common::StopEvent&)>;

// A callable given in the window's options wins. Otherwise the returned function carries the
// default interpreter by value, so the worker that runs it needs nothing from the window.
Discover discovery_of(const Discover& given, const QString& default_interpreter) {
  if (given) return given;
  return [default_interpreter](const common::StopEvent& stop) {
    // The options keep only a pointer to the registry. A static object outlives each call, and C++
    // initialises it once even when two workers arrive together.
    static const python::NoPythonRegistry kNoRegistry;
    python::DiscoveryOptions options;
    options.default_interpreter = default_interpreter;
    // qEnvironmentVariable gives an empty string when the variable is not set, as is usual outside
    // Windows.
    options.system_root = qEnvironmentVariable("SystemRoot");
    options.username = qEnvironmentVariable("USERNAME");
    options.registry = &kNoRegistry;
    return python::find_python_interpreters(options, stop);
  };
}

}  // namespace

// ---------------------------------------------------------------------------
// Selecting

bool MainWindow::discover_interpreters_then(const std::string& thread_name, DiscoveryDone done) {
  // The search function is settled here, on the caller's thread, and copied into the worker. A
  // return value of false means that no worker started and that done will not be called, so the
  // caller has to report it.
  const Discover discover = discovery_of(options_.discover_interpreters, default_python_interpreter());
  auto timers = timers_;
  return workers_->start(thread_name, [discover, timers, done](const common::StopEvent& stop) {
    std::vector<python::PythonInterpreterInfo> found;
    QString failure;
    try {
      // Either found or failure carries the news: when the search throws, the assignment does not
      // happen and found stays empty.
      found = discover(stop);
    } catch (const std::exception& e) {
      failure = text_of(e);
    }
    // After a stop request the result is dropped and done is not called.
    if (stop.is_set()) return;
    // The window's timers are cancelled before the window goes.
    timers->call_later(0, [done, found, failure] { done(found, failure); });
  });
}

void MainWindow::_select_python_interpreter() {
  _update_chat(QStringLiteral("🔍 Searching for Python interpreters...\n"), kSystem);
  const bool started = discover_interpreters_then("python_discovery", [this](const auto& found, const QString& failure) {
    // The failure is tested first because found is empty in that case too, and the user would
    // otherwise read that no interpreters exist.
    if (!failure.isEmpty()) {
      _update_chat(QStringLiteral("❌ Error selecting interpreter: %1\n").arg(failure), kError);
    } else if (found.empty()) {
      _update_chat(QStringLiteral("❌ No Python interpreters found\n"), kError);
    } else {
      _create_interpreter_selection_dialog(found);
    }
  });
  if (!started) _update_chat(QStringLiteral("❌ Error selecting interpreter: the window is closing\n"), kError);
}

void MainWindow::_create_interpreter_selection_dialog(const std::vector<python::PythonInterpreterInfo>& interpreters) {
  // One selection dialog at a time: an earlier one is closed before the new one is built and takes
  // over interpreter_dialog_.
  if (interpreter_dialog_) interpreter_dialog_->close();
  dialogs::InterpreterDialogCallbacks callbacks;
  callbacks.apply = [this](const python::PythonInterpreterInfo& chosen) { _apply_python_interpreter(chosen); };
  callbacks.chat_line = [this](const QString& text, const QString& tag) { _update_chat(text, tag); };
  callbacks.create_virtual_environment = [this](QWidget* host) { _create_virtual_environment(host); };
  auto* dialog = new dialogs::InterpreterSelectionDialog(this, interpreters, dialogs_, std::move(callbacks));
  interpreter_dialog_ = dialog;
  // Closed is gone for the window, also before Qt deletes it.
  connect(dialog, &QDialog::finished, this, [this, dialog] {
    // The comparison keeps a late signal of an older dialog from clearing the pointer to its
    // successor.
    if (interpreter_dialog_ == dialog) interpreter_dialog_.clear();
  });
  dialog->show_modal(this);
}

// ---------------------------------------------------------------------------
// Applying

void MainWindow::_apply_python_interpreter(const python::PythonInterpreterInfo& interpreter) {
  apply_interpreter(interpreter, nullptr);
}

// Records the choice first, so _get_active_python_interpreter_path can return it while the
// terminal is still being restarted. The callback then is handed on to finish_interpreter_apply,
// which runs it after the last step.
void MainWindow::apply_interpreter(const python::PythonInterpreterInfo& interpreter, std::function<void()> then) {
  try {
    const QString path = interpreter.path;
    const QString name = interpreter.name;
    selected_interpreter_ = path;
    active_python_interpreter_ = interpreter;
    // The status item is optional, and qobject_cast yields null for a widget that is not a label.
    // In both cases the change goes on without it.
    if (auto it = status_items.find(QStringLiteral("python_version")); it != status_items.end()) {
      if (auto* label = qobject_cast<QLabel*>(it->second)) label->setText(name);
    }
    _update_chat(QStringLiteral("✅ Python interpreter changed to: %1\n").arg(name), kSystem);
    _update_chat(QStringLiteral("📍 Path: %1\n").arg(path), kSystem);

    // The shell's restart waits for the old shell to end: a worker does it,
    // and the rest of the steps follow when it is done.
    terminal::TerminalController* controller = controllers_ ? &controllers_->terminal_controller() : nullptr;
    // Without a controller there is no terminal to update. The empty optional makes the second
    // half skip the terminal messages and do the rest at once.
    if (!controller) {
      finish_interpreter_apply(interpreter, std::nullopt, then);
      return;
    }
    auto timers = timers_;
    const bool started = workers_->start(
        "interpreter_apply", [this, controller, interpreter, then, timers](const common::StopEvent& stop) {
          const terminal::InterpreterApplyResult result = controller->apply_python_interpreter(interpreter.path);
          // A stop here ends the whole sequence: the second half does not run, so the interpreter
          // setting is not saved either.
          if (stop.is_set()) return;
          timers->call_later(0, [this, interpreter, result, then] { finish_interpreter_apply(interpreter, result, then); });
        });
    // With no worker available the terminal is left as it is, and the remaining steps run directly
    // on this thread.
    if (!started) finish_interpreter_apply(interpreter, std::nullopt, then);
  } catch (const std::exception& e) {
    _update_chat(QStringLiteral("❌ Error applying interpreter: %1\n").arg(text_of(e)), kError);
  }
}

// The second half of apply_interpreter. An empty terminal value means that no terminal step took
// place; a value with updated unset gives no terminal message either.
void MainWindow::finish_interpreter_apply(const python::PythonInterpreterInfo& interpreter,
                                          const std::optional<terminal::InterpreterApplyResult>& terminal,
                                          const std::function<void()>& then) {
  const QString path = interpreter.path;
  try {
    if (terminal && terminal->updated) {
      // Without an earlier path the message reads, for example, "(default) → /usr/bin/python3".
      const QString old_python = terminal->old_python.value_or(QStringLiteral("(default)"));
      _update_chat(QStringLiteral("🔄 Terminal Python path updated: %1 → %2\n").arg(old_python, path), kSystem);
      if (terminal->restarted) {
        _update_chat(QStringLiteral("🔄 Terminal restarted with new Python interpreter\n"), kSystem);
      } else {
        // A shell that simply did not start is a failure too, not silence.
        const QString why = terminal->restart_error.value_or(QStringLiteral("the terminal shell did not start"));
        _update_chat(QStringLiteral("⚠️ Terminal restart failed: %1\n").arg(why), kWarning);
      }
    }
    if (engine::AIEngine* engine = ai_engine()) {
      engine->set_python_path(path);
      _update_chat(QStringLiteral("🤖 AI Engine Python path updated\n"), kSystem);
    }
    if (workspace::FileManager* files = file_manager()) {
      files->set_python_path(path);
      _update_chat(QStringLiteral("📁 File Manager Python path updated\n"), kSystem);
    }
    // These two helpers catch their own exceptions, so a failure in one is reported and the
    // setting below is still saved.
    _update_run_commands(path);
    _update_linting_config(path);
    // A failed save is only reported. The choice stays in force for this window, but it has not
    // been stored for a later lookup.
    if (const auto saved = python::save_python_interpreter_setting(app_dir_, interpreter); !saved) {
      _update_chat(QStringLiteral("[ERROR] Error saving interpreter setting: %1\n").arg(saved.error()), kError);
    }
    _update_chat(QStringLiteral("🎉 New Python interpreter is now active!\n"), kSystem);
    _update_chat(QStringLiteral("💡 All Python operations will use this interpreter\n"), kSystem);
  } catch (const std::exception& e) {
    _update_chat(QStringLiteral("❌ Error applying interpreter: %1\n").arg(text_of(e)), kError);
  }
  // This stands outside the try block, so the caller's continuation also runs after a step above
  // has thrown.
  if (then) guarded("after the interpreter was applied", then);
}

// Stores only the quoted interpreter, with no script or arguments. The quoting must match the
// shell that will read it: PowerShell rules on a Windows host, single quotes for a shell
// elsewhere.
void MainWindow::_update_run_commands(const QString& python_path) {
  try {
    // Quoted for the shell, so no character of the path is ever run.
    run_command_ = terminal::host_shell_platform() == terminal::ShellPlatform::Windows
                       ? terminal::WindowsCommandTranslator::powershell_quote(python_path)
                       : terminal::Terminal::shell_single_quote(python_path);
    _update_chat(QStringLiteral("🏃 Run command updated: %1\n").arg(run_command_), kSystem);
  } catch (const std::exception& e) {
    _update_chat(QStringLiteral("⚠️ Failed to update run commands: %1\n").arg(text_of(e)), kWarning);
  }
}

void MainWindow::_update_linting_config(const QString& python_path) {
  try {
    // Without a highlighter there is nothing to update, and no message is shown.
    if (!highlighter) return;
    highlighter->setProperty("python_path", python_path);
    _update_chat(QStringLiteral("🎨 Syntax highlighter updated\n"), kSystem);
  } catch (const std::exception& e) {
    _update_chat(QStringLiteral("⚠️ Failed to update linting: %1\n").arg(text_of(e)), kWarning);
  }
}

// ---------------------------------------------------------------------------
// The active interpreter

std::optional<QString> MainWindow::_load_saved_interpreter_path() {
  // An exception while reading becomes "nothing saved", noted only in the debug log, so the lookup
  // can move on to the default interpreter.
  try {
    return python::load_saved_python_interpreter_path(app_dir_);
  } catch (const std::exception& e) {
    spdlog::debug("Saved interpreter load failed: {}", e.what());
    return std::nullopt;
  }
}

// Tries the path selected in this window, then the recorded interpreter, then the saved setting,
// and takes the first that is still a file. If a selected environment has been deleted from disk,
// for example, its path fails is_file and the next source is asked.
QString MainWindow::_get_active_python_interpreter_path() {
  try {
    if (selected_interpreter_ && is_file(*selected_interpreter_)) return *selected_interpreter_;
    if (active_python_interpreter_ && is_file(active_python_interpreter_->path)) return active_python_interpreter_->path;
    if (const auto saved = _load_saved_interpreter_path(); saved && is_file(*saved)) {
      // Remembering the saved path lets the next call succeed at the first test without reading
      // the setting again.
      selected_interpreter_ = saved;
      return *saved;
    }
  } catch (const std::exception& e) {
    _update_chat(QStringLiteral("⚠️ Failed to resolve active Python interpreter: %1\n").arg(text_of(e)), kWarning);
  }
  // Reached when no source names an existing file, and also after an exception.
  return default_python_interpreter();
}

// ---------------------------------------------------------------------------
// Virtual environments

void MainWindow::_create_virtual_environment(QWidget* host) {
  // The host widget may be closed while the search runs. QPointer then turns null and the window
  // itself becomes the dialog's host.
  QPointer<QWidget> host_ptr(host ? host : this);
  const bool started =
      discover_interpreters_then("venv_bases", [this, host_ptr](const auto& found, const QString& failure) {
        // A failed search does not end the flow: the dialog opens with an empty list of bases and
        // still receives the default interpreter.
        if (!failure.isEmpty()) {
          _update_chat(QStringLiteral("[ERROR] Error finding interpreters: %1\n").arg(failure), kError);
        }
        open_venv_dialog(host_ptr ? host_ptr.data() : this, found);
      });
  if (!started) {
    _update_chat(QStringLiteral("❌ Error opening virtual environment dialog: the window is closing\n"), kError);
  }
}

void MainWindow::open_venv_dialog(QWidget* host, const std::vector<python::PythonInterpreterInfo>& bases) {
  try {
    if (venv_dialog_) venv_dialog_->close();
    const auto root = file_manager() ? file_manager()->root_path() : std::nullopt;
    // The project's root is the proposed location, or the process's current directory when no
    // project is open.
    const QString location = root.value_or(QDir::currentPath());
    dialogs::VenvDialogCallbacks callbacks;
    callbacks.chat_line = [this](const QString& text, const QString& tag) { _update_chat(text, tag); };
    // Built with empty callbacks because the create callback needs a guarded pointer to this very
    // dialog. The real callbacks are set below, before the dialog is shown.
    auto* dialog = new dialogs::VenvDialog(host, bases, location, default_python_interpreter(), dialogs_, {});
    QPointer<dialogs::VenvDialog> guard(dialog);
    callbacks.create = [this, guard](const python::VenvRequest& request) {
      auto timers = timers_;
      const bool started = workers_->start("venv_create", [this, request, timers, guard](const common::StopEvent& stop) {
        // Result needs a starting value. This error is replaced by the outcome of the call or by
        // the text of its exception.
        common::Result<python::VenvCreationResult> created = common::Err("not run");
        try {
          created = python::create_virtual_environment(request, nullptr, stop);
        } catch (const std::exception& e) {
          // Exceptions and returned errors end up in the same form, so the timer callback has a
          // single failure path.
          created = common::Err(text_of(e));
        }
        if (stop.is_set()) return;
        timers->call_later(0, [this, guard, created] {
          if (!created) {
            if (guard) guard->creation_finished(false);
            _update_chat(QStringLiteral("❌ Error creating virtual environment: %1\n").arg(created.error()), kError);
            return;
          }
          // The dialog may be gone: the environment is made all the same.
          if (guard) guard->create_button()->setEnabled(true);
          _update_chat(QStringLiteral("✅ Virtual environment created successfully!\n"), kSystem);
          for (const QString& warning : created->warnings) _update_chat(QStringLiteral("⚠️ %1\n").arg(warning), kWarning);
          // The dialog is told of success only in this continuation, after the new interpreter has
          // been applied. That may be some time later, since applying can wait for the terminal on
          // another worker.
          apply_interpreter(created->interpreter, [this, guard] {
            if (guard) guard->creation_finished(true);
            _update_chat(QStringLiteral("🎉 Virtual environment is now active!\n"), kSystem);
          });
        });
      });
      if (!started) {
        // No timer callback will follow in this case, so the dialog gets its answer here.
        if (guard) guard->creation_finished(false);
        _update_chat(QStringLiteral("❌ Error creating virtual environment: the window is closing\n"), kError);
      }
    };
    dialog->set_callbacks(std::move(callbacks));
    venv_dialog_ = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
      if (venv_dialog_ == dialog) venv_dialog_.clear();
    });
    dialog->show_modal(host);
  } catch (const std::exception& e) {
    _update_chat(QStringLiteral("❌ Error opening virtual environment dialog: %1\n").arg(text_of(e)), kError);
  }
}

}  // namespace zelo::ui::window
