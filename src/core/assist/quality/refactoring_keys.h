#pragma once
// The editor's refactoring keys: Ctrl+R lists the ranked suggestions for the
// open text in a small window with Apply buttons; Ctrl+Alt+R applies the
// best automatic, low-risk one that the applier accepts, trying them in
// rank order. A suggestion the applier refused is offered again by neither
// key while the text stays the same. Results go to the chat, one line
// each, and to the progress sink ("refactoring").
//
// Each key takes the editor's whole text and the open file on the UI thread
// and works on a worker thread of its own (the analysis asks the Python
// syntax service). The result comes back through the scheduler and is used
// only when the editor's text and file are still those it started from;
// otherwise it is dropped (logged), so text typed meanwhile is never lost.
// A change replaces the whole text as one undo step.
//
// Threads: every method on the UI thread. destroy() stops and joins the
// workers; results posted after it are dropped.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "core/assist/quality/refactoring_engine.h"
#include "core/assist/quality/smart_refactoring.h"
#include "core/common/owned_thread.h"
#include "core/common/ui_scheduler.h"

namespace zelo::assist {
class EditorPort;
class FeatureProgressSink;
}  // namespace zelo::assist

namespace zelo::assist::quality {

// The suggestion window as the keys drive it (UI thread).
class RefactoringPopupView {
 public:
  virtual ~RefactoringPopupView() = default;
  // Opens the window with these items (the first ten of the list); `apply`
  // is called with an item's index when its Apply button is pressed. The
  // window sends Up, Down, Return and Escape to `keys`.
  virtual void open(const std::vector<RefactoringSuggestion>& shown, std::function<void(int index)> apply) = 0;
  virtual void close() = 0;
};

// A line in the chat with its tag ("system", "warning", "error").
using ChatLineSink = std::function<void(const QString& text, const QString& tag)>;
using SuggestionSource = std::function<std::vector<RefactoringSuggestion>(const QString& code, const QString& path)>;

struct RefactoringKeysParts {
  // Required: they outlive the keys.
  EditorPort* editor = nullptr;
  RefactoringPopupView* popup = nullptr;
  FeatureProgressSink* progress = nullptr;
  ChatLineSink chat;
  std::shared_ptr<common::UiScheduler> scheduler;
  // Defaults: the process-wide engine and applier.
  SuggestionSource suggest;
  std::shared_ptr<SmartRefactoring> applier;
};

class RefactoringKeys {
 public:
  static constexpr int kShownItems = 10;

  explicit RefactoringKeys(RefactoringKeysParts parts);
  ~RefactoringKeys();
  RefactoringKeys(const RefactoringKeys&) = delete;
  RefactoringKeys& operator=(const RefactoringKeys&) = delete;

  // Ctrl+R.
  void _show_refactoring_suggestions();
  // Ctrl+Alt+R.
  void _apply_quick_refactoring();
  // Closes any open window and opens one for these suggestions.
  void _show_refactoring_popup(const std::vector<RefactoringSuggestion>& suggestions);
  // Apply from the window: the window stays open on failure.
  void _apply_refactoring_from_popup(const RefactoringSuggestion& suggestion);
  // The window's keys. The position moves over the whole list (up to 20),
  // not only the ten items shown.
  void _refactoring_navigate_up();
  void _refactoring_navigate_down();
  void _refactoring_select();
  void _close_refactoring_popup();

  bool popup_open() const { return popup_open_; }
  int refactoring_position() const { return refactoring_position_; }
  const std::vector<RefactoringSuggestion>& current_refactorings() const { return current_refactorings_; }
  // Workers started and not yet joined.
  size_t live_workers() const { return workers_.size(); }

  // Once: stops and joins the workers and closes the window.
  void destroy();

 private:
  struct Snapshot {
    QString text;
    QString path;  // "untitled.txt" when no file is open
    QString open_file;
  };
  Snapshot take_snapshot() const;
  bool unchanged(const Snapshot& s) const;
  // Runs `work` on a worker and `done` on the UI thread with its result,
  // only while the keys live and the editor is unchanged.
  template <class Result>
  void run(const char* what, Snapshot snapshot, std::function<Result(const Snapshot&)> work,
           std::function<void(const Snapshot&, Result)> done);
  void replace_text(const QString& text);
  void report(const RefactoringResult& result, const QString& title);
  // The suggestions the applier refused for this snapshot's text and file.
  std::vector<RefactoringSuggestion> refused_for(const Snapshot& s) const;
  void remember_refused(const Snapshot& s, const RefactoringSuggestion& suggestion);
  void reap_finished_workers();

  RefactoringKeysParts parts_;
  bool popup_open_ = false;
  std::vector<RefactoringSuggestion> current_refactorings_;
  int refactoring_position_ = 0;
  // What the applier refused, and the text and file it refused them for.
  Snapshot refused_snapshot_;
  std::vector<RefactoringSuggestion> refused_;
  bool destroyed_ = false;
  std::shared_ptr<RefactoringKeys*> alive_ = std::make_shared<RefactoringKeys*>(this);
  std::vector<std::unique_ptr<common::OwnedThread>> workers_;
};

}  // namespace zelo::assist::quality
