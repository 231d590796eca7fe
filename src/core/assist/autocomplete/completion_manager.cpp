/*
 * Gathers completions for the cursor on a worker thread and shows them only if they still fit when
 * they come back. Both triggers end in _request_completion, whose worker runs _load_completions
 * and posts to _apply_completion_result through the scheduler. request_sequence_ ties a result to
 * its request. The editor, the list window and the plain members are touched on the UI thread
 * alone; workers see copies, shared pointers and the atomic destroyed flag.
 */
#include "core/assist/autocomplete/completion_manager.h"

#include <algorithm>

#include "core/assist/autocomplete/completion_words.h"
#include "core/assist/editor_port.h"
#include "core/common/text_utils.h"
#include "core/assist/autocomplete/completion_log.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"

namespace zelo::assist::autocomplete {

namespace {


// The cursor's column in UTF-16 units, as language servers count by default.
int utf16_column(const QString& text, int line, int column) {
  qsizetype start = 0;
  for (int n = 1; n < line; ++n) {
    const qsizetype br = text.indexOf(QLatin1Char('\n'), start);
    if (br < 0) break;
    start = br + 1;
  }
  qsizetype end = text.indexOf(QLatin1Char('\n'), start);
  if (end < 0) end = text.size();
  const QString line_text = text.mid(start, end - start);
  return static_cast<int>(common::cp_index_to_utf16(line_text, column));
}

CompletionItem lsp_item(const lsp::LSPCompletion& c) {
  // Filled by position, so the order must follow CompletionItem's fields. The plain label is what
  // _accept_completion falls back on when insert_text is empty.
  return {c.label, QStringLiteral("🔧 ") + c.label, QStringLiteral("lsp"), c.priority, c.detail, c.insert_text};
}

}  // namespace

CompletionManager::CompletionManager(CompletionManagerParts parts) : parts_(std::move(parts)) {}

CompletionManager::~CompletionManager() {
  destroy();
  // Calls still queued in the scheduler hold only a weak pointer; dropping the owner turns them
  // into no-ops instead of letting them reach a dead manager.
  alive_.reset();
}

void CompletionManager::request_manual_completion() {
  if (completion_timer_) {
    parts_.scheduler->cancel(*completion_timer_);
    completion_timer_.reset();
  }
  _request_completion();
}

void CompletionManager::_trigger_completion() {
  if (destroyed_) return;
  // Restarts the wait: triggers at 0, 100 and 200 ms lead to one request at about 500 ms.
  if (completion_timer_) parts_.scheduler->cancel(*completion_timer_);
  completion_timer_ = parts_.scheduler->call_later(kCompletionDelayMs, [alive = std::weak_ptr(alive_)] {
    if (auto manager = alive.lock()) (*manager)->_request_completion();
  });
}

void CompletionManager::_get_completions() { _request_completion(); }

void CompletionManager::_request_completion() {
  // When the timer led here its id is spent; keeping it would make the next trigger cancel a call
  // that has already run.
  completion_timer_.reset();
  if (destroyed_) return;
  CompletionRequest request;
  try {
    const EditorCursor cursor = parts_.editor->cursor();
    request.line = cursor.line;
    request.column = cursor.column;
    request.offset = cursor.offset;
    request.all_text = parts_.editor->document_text();
    request.file_path = parts_.editor->active_file_path();
  } catch (const std::exception& e) {
    completion_log()->error("Completion context error: {}", e.what());
    parts_.popup->hide();
    return;
  }
  // Taken only once the snapshot has succeeded. After request 2 is numbered, a late result of
  // request 1 no longer matches request_sequence_.
  const int request_id = ++request_sequence_;
  reap_finished_workers();
  auto worker = std::make_unique<common::OwnedThread>();
  // Captures no this: the worker owns its snapshot and shares the engine, scheduler and flag, so
  // it never reads members the UI thread may be changing.
  worker->start("completion_request", [request = std::move(request), request_id, ai = parts_.ai_engine,
                                       servers = parts_.language_servers, scheduler = parts_.scheduler,
                                       destroyed = destroyed_flag_,
                                       alive = std::weak_ptr(alive_)](const common::StopEvent& stop) {
    std::vector<CompletionItem> items;
    try {
      items = _load_completions(request, ai.get(), servers, stop);
    } catch (const std::exception& e) {
      completion_log()->error("Completion error: {}", e.what());
      items.clear();
    }
    // destroyed_ is a plain bool for the UI thread, so the worker reads the atomic twin. destroy()
    // may still come right after this check; the weak pointer and the test in
    // _apply_completion_result cover that.
    if (destroyed->load()) return;
    scheduler->call_later(0, [alive, request_id, request, items = std::move(items)] {
      if (auto manager = alive.lock()) (*manager)->_apply_completion_result(request_id, request, items);
    });
  });
  workers_.push_back(std::move(worker));
}

std::vector<CompletionItem> CompletionManager::_load_completions(const CompletionRequest& request,
                                                                 AICompletionEngine* ai_engine,
                                                                 const LanguageServerCompletions& language_servers,
                                                                 const common::StopEvent& stop) {
  std::vector<CompletionItem> items;
  if (ai_engine) {
    // Each source has its own try block, so when one throws, the other's items are still returned.
    try {
      items = ai_engine->get_completions(request.all_text, request.offset, request.file_path, &stop);
    } catch (const std::exception& e) {
      completion_log()->debug("AI completion error: {}", e.what());
    }
  }
  if (language_servers && !stop.is_set()) {
    try {
      const int character = utf16_column(request.all_text, request.line, request.column);
      for (const lsp::LSPCompletion& c : language_servers(request.file_path, request.all_text, request.line - 1,
                                                           character)) {
        items.push_back(lsp_item(c));
      }
    } catch (const std::exception& e) {
      completion_log()->debug("LSP completion error: {}", e.what());
    }
  }
  // Model-assisted items stay before language-server items of equal
  // priority: they were collected first.
  std::stable_sort(items.begin(), items.end(),
                   [](const CompletionItem& a, const CompletionItem& b) { return a.priority > b.priority; });
  if (items.size() > kMaxItems) items.resize(kMaxItems);
  return items;
}

void CompletionManager::_apply_completion_result(int request_id, const CompletionRequest& request,
                                                 const std::vector<CompletionItem>& items) {
  // A stale result returns without hiding, since the list may already show a newer request's
  // items.
  if (destroyed_ || request_id != request_sequence_) return;
  EditorCursor cursor;
  try {
    cursor = parts_.editor->cursor();
  } catch (const std::exception& e) {
    completion_log()->error("Completion context error: {}", e.what());
    parts_.popup->hide();
    return;
  }
  if (std::pair(cursor.line, cursor.column) != request.cursor_pos()) {
    parts_.popup->hide();
    return;
  }
  const std::optional<QRect> box = items.empty() ? std::nullopt : parts_.editor->cursor_box();
  if (box) {
    parts_.popup->show_completions(items, *box);
  } else {
    parts_.popup->hide();
  }
}

void CompletionManager::_accept_completion(const CompletionItem& item) {
  const QString text = parts_.editor->document_text();
  const EditorCursor cursor = parts_.editor->cursor();
  // The cursor offset counts code points and word_start_before UTF-16 units, hence the conversion
  // both ways. With "😀pri" and the cursor at offset 4, the index is 5, the word starts at index 2,
  // which is offset 1, and the range 1 to 4 is replaced.
  const qsizetype at = common::cp_index_to_utf16(text, cursor.offset);
  const int64_t word_start = common::utf16_index_to_cp(text, word_start_before(text, at));
  parts_.editor->replace_range(word_start, cursor.offset, item.insert_text.isEmpty() ? item.text : item.insert_text);
  parts_.popup->hide();
}

void CompletionManager::reap_finished_workers() {
  std::erase_if(workers_, [](const std::unique_ptr<common::OwnedThread>& worker) {
    // A running worker is kept, so the join below does not hold up the UI thread for a request
    // still in progress.
    if (!worker->finished()) return false;
    worker->stop_and_join();
    return true;
  });
}

void CompletionManager::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  destroyed_flag_->store(true);
  ++request_sequence_;
  if (completion_timer_) {
    parts_.scheduler->cancel(*completion_timer_);
    completion_timer_.reset();
  }
  // A failure here is only logged, because the workers below must still be stopped and joined.
  try {
    parts_.popup->destroy();
  } catch (const std::exception& e) {
    completion_log()->warn("Completion list removal failed: {}", e.what());
  }
  // Every model call ends at once; then each worker is joined.
  for (auto& worker : workers_) worker->request_stop();
  // A separate pass, after every stop request is out, so the workers wind down together rather
  // than one after another.
  for (auto& worker : workers_) worker->stop_and_join();
  workers_.clear();
}

}  // namespace zelo::assist::autocomplete
