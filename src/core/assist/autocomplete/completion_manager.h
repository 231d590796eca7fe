#pragma once
// Ctrl+Space: a list of model-assisted and language-server completions
// under the cursor, for the freshest request only, and only while the
// cursor stays where it was.
//
// A request takes a snapshot of the editor on the UI thread (text, cursor
// line and column, open file), numbers it, and hands it to a worker thread
// of its own. The worker asks the model-assisted engine (code-point offset)
// and the language servers (line from 0, UTF-16 column), sorts by priority
// (model-assisted items first among equals), keeps ten, and posts the
// result to the UI thread. There it is dropped when a newer request was
// made or the manager was destroyed, hides the list when the cursor moved
// (or there is nothing to show, or the cursor is out of view), and is shown
// under the cursor otherwise.
//
// Threads: every method on the UI thread. Workers of earlier requests may
// still run when a new one starts; each ends on its own and is joined at
// the next request or by destroy(). destroy() sets each worker's stop
// event, which ends its model call (and only that call: a running chat turn
// is untouched), skips a language-server request not yet begun, and joins
// them all; a language server already answering is waited for within its
// own time limit.
#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/assist/autocomplete/ai_completion_engine.h"
#include "core/assist/autocomplete/completion_item.h"
#include "core/common/owned_thread.h"
#include "core/common/ui_scheduler.h"
#include "core/lsp/lsp_records.h"

namespace zelo::assist {
class EditorPort;
}

namespace zelo::assist::autocomplete {

// The snapshot of one request.
struct CompletionRequest {
  // The cursor: line from 1, column in code points from 0.
  int line = 1;
  int column = 0;
  // The cursor's code-point offset into all_text.
  int64_t offset = 0;
  // The whole editor text, with its closing line break.
  QString all_text;
  // The open file; empty when none.
  QString file_path;

  std::pair<int, int> cursor_pos() const { return {line, column}; }
};

// The list window as the manager drives it (UI thread).
class CompletionListView {
 public:
  virtual ~CompletionListView() = default;
  // Shows the items under the cursor's box (screen coordinates); an empty
  // list hides the window.
  virtual void show_completions(const std::vector<CompletionItem>& items, const QRect& cursor_box) = 0;
  virtual void hide() = 0;
  // Removes the window for good.
  virtual void destroy() = 0;
};

// A language server's completions: (file, whole text, line from 0, UTF-16
// character from 0). Callers enter one at a time per server; the client
// serialises its exchanges itself.
using LanguageServerCompletions =
    std::function<std::vector<lsp::LSPCompletion>(const QString& file_path, const QString& text, int line,
                                                  int character)>;

struct CompletionManagerParts {
  // Required: the editor and the list window, which outlive the manager.
  EditorPort* editor = nullptr;
  CompletionListView* popup = nullptr;
  // The typing trigger's timer and the result step's zero-delay call.
  std::shared_ptr<common::UiScheduler> scheduler;
  // Either source may be missing.
  std::shared_ptr<AICompletionEngine> ai_engine;
  LanguageServerCompletions language_servers;
};

class CompletionManager {
 public:
  static constexpr int kCompletionDelayMs = 300;
  static constexpr size_t kMaxItems = 10;

  explicit CompletionManager(CompletionManagerParts parts);
  // destroy().
  ~CompletionManager();
  CompletionManager(const CompletionManager&) = delete;
  CompletionManager& operator=(const CompletionManager&) = delete;

  // Ctrl+Space: cancels a pending typing trigger and requests at once.
  void request_manual_completion();
  // The typing trigger: a request 300 ms after the last call.
  void _trigger_completion();
  // A request at once.
  void _get_completions();
  // Accepts an item of the list: the word left of the cursor (on its line)
  // is replaced by the item's insert text, or its text when that is empty,
  // verbatim, as one undo step; the list hides.
  void _accept_completion(const CompletionItem& item);
  // Once: no result is shown afterwards, the list window goes, every worker
  // is stopped and joined. Later calls do nothing.
  void destroy();

  int request_sequence() const { return request_sequence_; }
  bool destroyed() const { return destroyed_; }
  // Workers started and not yet joined.
  size_t live_workers() const { return workers_.size(); }

  // The worker's step: both sources' items, sorted and cut to ten.
  static std::vector<CompletionItem> _load_completions(const CompletionRequest& request,
                                                       AICompletionEngine* ai_engine,
                                                       const LanguageServerCompletions& language_servers,
                                                       const common::StopEvent& stop);

 private:
  void _request_completion();
  void _apply_completion_result(int request_id, const CompletionRequest& request,
                                const std::vector<CompletionItem>& items);
  void reap_finished_workers();

  CompletionManagerParts parts_;
  std::optional<common::UiScheduler::TimerId> completion_timer_;
  int request_sequence_ = 0;
  bool destroyed_ = false;
  // Read by workers before they post.
  std::shared_ptr<std::atomic<bool>> destroyed_flag_ = std::make_shared<std::atomic<bool>>(false);
  // Posted results reach the manager only while this lives (UI thread).
  std::shared_ptr<CompletionManager*> alive_ = std::make_shared<CompletionManager*>(this);
  std::vector<std::unique_ptr<common::OwnedThread>> workers_;
};

}  // namespace zelo::assist::autocomplete
