#pragma once
// The window of project-aware suggestions: up to twelve framed items, each
// with its title and kind, description, how well it fits the cursor and the
// project, its confidence and reasoning, and an Apply button for the kinds
// that insert text (completions and pattern hints). Non-modal, transient
// for the host window; Escape closes it.
//
// UI thread only. The window is deleted later, never inside its own button
// handler, so an Apply that closes it is safe.
#include <QPointer>
#include <functional>

#include "core/assist/project/intelligent_suggestion_hooks.h"

class QWidget;

namespace zelo::ui::dialogs {

class ThemedToplevel;

class IntelligentSuggestionsPopup final : public assist::project::IntelligentSuggestionsView {
 public:
  explicit IntelligentSuggestionsPopup(QWidget* host);
  ~IntelligentSuggestionsPopup() override;

  void open(const std::vector<assist::project::IntelligentSuggestion>& shown,
            std::function<void(int index)> apply) override;
  void close() override;
  bool is_open() const override;

  // The open window, or null.
  ThemedToplevel* window() const { return window_; }

  static constexpr int kWidth = 700;
  static constexpr int kHeight = 500;

 private:
  QWidget* host_;
  QPointer<ThemedToplevel> window_;
};

}  // namespace zelo::ui::dialogs
