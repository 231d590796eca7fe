/*
 * Turns each key press into background work and a later step on the UI thread. A snapshot of the
 * text and file goes to run(), whose worker calls the suggestion source or the applier on that
 * copy. The answer is posted back, compared with the editor again and only then handed to a
 * callback that changes the text, chat, popup or progress. Workers get copies of what they need,
 * so the popup list, the position and the refused suggestions are touched on the UI thread alone
 * and need no lock. Refusals are kept with the snapshot they belong to and filter later
 * suggestions for the same text.
 */
#include "core/assist/quality/refactoring_keys.h"

#include <algorithm>
#include <optional>
#include <spdlog/spdlog.h>

#include "core/assist/editor_port.h"
#include "core/assist/feature_progress_sink.h"
#include "core/logging/qstring_format.h"

namespace zelo::assist::quality {

namespace {

const QString kUntitled = QStringLiteral("untitled.txt");

struct QuickOutcome {
  int kept = 0;
  QString title;
  RefactoringResult result;
  // Tried in rank order before the one applied (or all of them, when the
  // applier accepted none).
  std::vector<RefactoringSuggestion> refused;
};

// Suggestions are computed afresh on each key press, so a refused one is recognised by its content
// and not by its address. Title, confidence and the other ratings play no part in the match.
bool same_suggestion(const RefactoringSuggestion& a, const RefactoringSuggestion& b) {
  return a.suggestion_id == b.suggestion_id && a.before_code == b.before_code && a.after_code == b.after_code &&
         a.line_numbers == b.line_numbers;
}

bool listed(const std::vector<RefactoringSuggestion>& list, const RefactoringSuggestion& s) {
  return std::any_of(list.begin(), list.end(), [&](const RefactoringSuggestion& r) { return same_suggestion(r, s); });
}

}  // namespace

RefactoringKeys::RefactoringKeys(RefactoringKeysParts parts) : parts_(std::move(parts)) {
  if (!parts_.suggest) parts_.suggest = get_refactoring_suggestions;
  if (!parts_.applier) parts_.applier = get_smart_refactoring();
}

RefactoringKeys::~RefactoringKeys() { destroy(); }

RefactoringKeys::Snapshot RefactoringKeys::take_snapshot() const {
  Snapshot s;
  s.text = parts_.editor->document_text();
  s.open_file = parts_.editor->active_file_path();
  // Only path gets the placeholder name. open_file stays empty for an unsaved text, because
  // unchanged() compares it with what the editor reports and a placeholder there would make every
  // result look stale.
  s.path = s.open_file.isEmpty() ? kUntitled : s.open_file;
  return s;
}

bool RefactoringKeys::unchanged(const Snapshot& s) const {
  return parts_.editor->active_file_path() == s.open_file && parts_.editor->document_text() == s.text;
}

// Work runs on a new thread, and its result travels through the scheduler to done. If work throws
// a std::exception, the error is logged under the name in what, the optional stays empty and done
// is never called.
template <class Result>
void RefactoringKeys::run(const char* what, Snapshot snapshot, std::function<Result(const Snapshot&)> work,
                          std::function<void(const Snapshot&, Result)> done) {
  if (destroyed_) return;
  // Joins workers that ended since the last key press; otherwise workers_ would grow until
  // destroy().
  reap_finished_workers();
  auto worker = std::make_unique<common::OwnedThread>();
  // The thread and the posted callback hold only this weak pointer, so neither keeps the keys
  // alive nor follows a dangling this.
  std::weak_ptr<RefactoringKeys*> alive = alive_;
  auto scheduler = parts_.scheduler;
  const std::string name = what;
  worker->start("refactoring", [alive, scheduler, snapshot, work, done, name](const common::StopEvent& stop) {
    std::optional<Result> result;
    try {
      result = work(snapshot);
    } catch (const std::exception& e) {
      spdlog::error("{}: {}", name, e.what());
    }
    // This spares a useless post. The check inside the callback is still needed, since the keys
    // can be destroyed between posting and running.
    if (!result || stop.is_set() || alive.expired()) return;
    scheduler->call_later(0, [alive, snapshot, done, name, value = std::move(*result)]() mutable {
      const auto keys = alive.lock();
      if (!keys || (*keys)->destroyed_) return;
      // Runs on the same thread as done and directly before it, so no edit can slip in between the
      // comparison and the replacement.
      if (!(*keys)->unchanged(snapshot)) {
        spdlog::info("Refactoring result dropped: the editor changed while it was worked out");
        return;
      }
      try {
        done(snapshot, std::move(value));
      } catch (const std::exception& e) {
        spdlog::error("{}: {}", name, e.what());
      }
    });
  });
  workers_.push_back(std::move(worker));
}

void RefactoringKeys::_show_refactoring_suggestions() {
  const auto suggest = parts_.suggest;
  run<std::vector<RefactoringSuggestion>>(
      "Refactoring suggestions error", take_snapshot(),
      [suggest](const Snapshot& s) { return suggest(s.text, s.path); },
      [this](const Snapshot& s, std::vector<RefactoringSuggestion> suggestions) {
        // Read when the result arrives, not at the key press, so a refusal recorded while the
        // worker ran is filtered out too.
        const std::vector<RefactoringSuggestion> refused = refused_for(s);
        suggestions.erase(std::remove_if(suggestions.begin(), suggestions.end(),
                                         [&](const RefactoringSuggestion& c) { return listed(refused, c); }),
                          suggestions.end());
        if (suggestions.empty()) {
          parts_.chat(QStringLiteral("🔧 No refactoring suggestions available for current code"),
                      QStringLiteral("system"));
          return;
        }
        _show_refactoring_popup(suggestions);
      });
}

void RefactoringKeys::_apply_quick_refactoring() {
  const auto suggest = parts_.suggest;
  const auto applier = parts_.applier;
  const Snapshot snapshot = take_snapshot();
  // The refused list is copied into the worker's lambda here, on the UI thread, because the worker
  // must not read refused_ itself.
  run<QuickOutcome>(
      "Quick refactoring error", snapshot,
      [suggest, applier, known_refused = refused_for(snapshot)](const Snapshot& s) {
        QuickOutcome out;
        // These pointers refer into all, which is const and lives until the lambda returns; what
        // leaves the lambda is copied.
        std::vector<const RefactoringSuggestion*> kept;
        const auto all = suggest(s.text, s.path);
        for (const auto& candidate : all) {
          if (!candidate.auto_applicable || candidate.risk_level != QLatin1String("low")) continue;
          if (listed(known_refused, candidate)) continue;
          kept.push_back(&candidate);
        }
        out.kept = static_cast<int>(kept.size());
        // The first the applier accepts; the refused ones are remembered.
        // The first the applier accepts. When it accepts none, the best
        // one's reasons are reported.
        for (const RefactoringSuggestion* candidate : kept) {
          RefactoringResult result = applier->apply_refactoring(s.text, *candidate, s.path);
          // True until something has been refused. If A and B are refused and C is accepted, the
          // outcome holds A's result, skips B's and ends with C's, while refused is A, B. If C is
          // refused as well, A's errors remain to be reported.
          const bool first = out.refused.empty();
          if (result.success || first) {
            out.title = candidate->title;
            out.result = result;
          }
          if (result.success) break;
          spdlog::info("Quick refactoring passed over '{}': {}", candidate->title, result.errors.join(QStringLiteral("; ")));
          out.refused.push_back(*candidate);
        }
        return out;
      },
      [this](const Snapshot& s, QuickOutcome outcome) {
        for (const auto& refused : outcome.refused) remember_refused(s, refused);
        if (outcome.kept == 0) {
          parts_.chat(QStringLiteral("🔧 No quick refactoring suggestions available"), QStringLiteral("system"));
          return;
        }
        report(outcome.result, outcome.title);
        if (outcome.result.success) {
          // The value grows with the number of candidates that passed the filter, not the number
          // tried: three candidates give 36.
          parts_.progress->update_feature_progress(QStringLiteral("refactoring"), 30 + 2 * outcome.kept);
        }
      });
}

void RefactoringKeys::_show_refactoring_popup(const std::vector<RefactoringSuggestion>& suggestions) {
  _close_refactoring_popup();
  current_refactorings_ = suggestions;
  refactoring_position_ = 0;
  // The shown items are a prefix of the full list, so an index from the window is valid in
  // current_refactorings_ unchanged.
  std::vector<RefactoringSuggestion> shown(
      suggestions.begin(), suggestions.begin() + std::min<size_t>(suggestions.size(), kShownItems));
  std::weak_ptr<RefactoringKeys*> alive = alive_;
  parts_.popup->open(shown, [alive](int index) {
    const auto keys = alive.lock();
    if (!keys) return;
    const auto& list = (*keys)->current_refactorings_;
    if (index >= 0 && static_cast<size_t>(index) < list.size()) {
      (*keys)->_apply_refactoring_from_popup(list[static_cast<size_t>(index)]);
    }
  });
  popup_open_ = true;
}

// The argument may refer into current_refactorings_, so the lambdas capture a copy; the list can
// be replaced while the worker runs. If Apply is pressed twice, the second result is dropped once
// the first has changed the text.
void RefactoringKeys::_apply_refactoring_from_popup(const RefactoringSuggestion& suggestion) {
  const auto applier = parts_.applier;
  run<RefactoringResult>(
      "Apply refactoring error", take_snapshot(),
      [applier, suggestion](const Snapshot& s) { return applier->apply_refactoring(s.text, suggestion, s.path); },
      [this, suggestion](const Snapshot& s, RefactoringResult result) {
        const QString& title = suggestion.title;
        if (result.success) {
          replace_text(result.refactored_code);
          _close_refactoring_popup();
          parts_.chat(QStringLiteral("🔧 Applied refactoring: %1").arg(title), QStringLiteral("system"));
          for (const auto& w : result.warnings) parts_.chat(QStringLiteral("⚠️ %1").arg(w), QStringLiteral("warning"));
          parts_.progress->update_feature_progress(QStringLiteral("refactoring"), 35);
          return;
        }
        remember_refused(s, suggestion);
        for (const auto& e : result.errors) {
          parts_.chat(QStringLiteral("❌ Refactoring failed: %1").arg(e), QStringLiteral("error"));
        }
      });
}

std::vector<RefactoringSuggestion> RefactoringKeys::refused_for(const Snapshot& s) const {
  const bool same = refused_snapshot_.text == s.text && refused_snapshot_.open_file == s.open_file;
  return same ? refused_ : std::vector<RefactoringSuggestion>{};
}

// Refusals are held for one snapshot at a time. Editing alone does not clear them: going back to
// the earlier text makes them count again, unless a refusal for another text was recorded
// meanwhile.
void RefactoringKeys::remember_refused(const Snapshot& s, const RefactoringSuggestion& suggestion) {
  if (refused_snapshot_.text != s.text || refused_snapshot_.open_file != s.open_file) {
    refused_snapshot_ = s;
    refused_.clear();
  }
  if (!listed(refused_, suggestion)) refused_.push_back(suggestion);
}

void RefactoringKeys::report(const RefactoringResult& result, const QString& title) {
  if (!result.success) {
    for (const auto& e : result.errors) {
      parts_.chat(QStringLiteral("❌ Refactoring failed: %1").arg(e), QStringLiteral("error"));
    }
    return;
  }
  replace_text(result.refactored_code);
  parts_.chat(QStringLiteral("🔧 Applied refactoring: %1").arg(title), QStringLiteral("system"));
  for (const auto& w : result.warnings) parts_.chat(QStringLiteral("⚠️ %1").arg(w), QStringLiteral("warning"));
}

void RefactoringKeys::replace_text(const QString& text) {
  // The editor keeps one closing line break that is not part of the
  // document; the analysed text carried it, the replacement leaves it.
  const QString current = parts_.editor->document_text();
  QString body = text;
  // Removes at most one line break, so a text ending in two keeps one.
  if (body.endsWith(QLatin1Char('\n'))) body.chop(1);
  // The end of the range is counted in code points, not in QString's UTF-16 units: "a🔧" is 2 here,
  // while size() would give 3.
  parts_.editor->replace_range(0, current.toUcs4().size(), body);
}

void RefactoringKeys::_refactoring_navigate_up() {
  if (refactoring_position_ > 0) --refactoring_position_;
}

void RefactoringKeys::_refactoring_navigate_down() {
  // The cast to int matters for an empty list: the bound becomes -1 and the position stays 0,
  // where unsigned arithmetic would wrap to a huge number.
  if (refactoring_position_ < static_cast<int>(current_refactorings_.size()) - 1) ++refactoring_position_;
}

void RefactoringKeys::_refactoring_select() {
  if (current_refactorings_.empty()) return;
  _apply_refactoring_from_popup(current_refactorings_[static_cast<size_t>(refactoring_position_)]);
}

void RefactoringKeys::_close_refactoring_popup() {
  if (!popup_open_) return;
  // Cleared before the call, so a nested call made while the window closes returns at once.
  popup_open_ = false;
  parts_.popup->close();
}

void RefactoringKeys::reap_finished_workers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->finished()) {
      (*it)->stop_and_join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

// The flag is set first, so run() starts nothing more and results already posted are ignored. All
// workers are asked to stop before the first join, letting them wind down side by side. The stop
// request is looked at only after work returns, so a join can last as long as a running analysis.
// The destructor's call does nothing if this already ran.
void RefactoringKeys::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  for (auto& w : workers_) w->request_stop();
  for (auto& w : workers_) w->stop_and_join();
  workers_.clear();
  _close_refactoring_popup();
}

}  // namespace zelo::assist::quality
