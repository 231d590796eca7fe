/*
 * Shows a list of suggestions in a scrolling window and reports which one the user applies.
 * Opening first discards the previous window, then builds one frame per suggestion and gives its
 * button a copy of the callback together with the suggestion's position in the list. The guarded
 * window pointer is the only record of an open window, so it turns null by itself when the user
 * closes the window and Qt deletes it.
 */
#include "ui/dialogs/intelligent_suggestions_popup.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/dialogs/themed_toplevel.h"

namespace zelo::ui::dialogs {

namespace {

using assist::project::IntelligentSuggestion;
using assist::project::IntelligentSuggestionHooks;

// Hues for the dark dialog: blue kind, gray description, green fit, purple
// confidence, a deep blue for the reasoning (lightened to stay readable).
constexpr const char* kKindColor = "#60a5fa";
constexpr const char* kDescriptionColor = "#9ca3af";
constexpr const char* kFitColor = "#4ade80";
constexpr const char* kConfidenceColor = "#c084fc";
constexpr const char* kReasoningColor = "#93c5fd";
// Stays below the 700-pixel window width: the outer margins of 10 and the item margins of 8 on
// both sides leave at most 664, from which the borders and the vertical scroll bar still take
// their share.
constexpr int kWrapWidth = 650;

// Expects a fraction: 0.873 becomes "87.3%". Values outside 0 to 1 are not clamped.
QString percent(double value) { return QString::number(value * 100.0, 'f', 1) + QLatin1Char('%'); }

QLabel* label(const QString& text, int points, const char* color, QWidget* parent, bool bold = false,
              bool italic = false) {
  auto* l = new QLabel(text, parent);
  // Suggestion text is shown literally, even where it contains angle brackets or tags.
  l->setTextFormat(Qt::PlainText);
  QFont font(QStringLiteral("Arial"), points);
  font.setBold(bold);
  font.setItalic(italic);
  l->setFont(font);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(color)));
  return l;
}

QLabel* wrapped(QLabel* l) {
  l->setWordWrap(true);
  l->setMaximumWidth(kWrapWidth);
  return l;
}

QFrame* item(const IntelligentSuggestion& s, int index, const std::function<void(int)>& apply, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("suggestion_item"));
  frame->setFrameShape(QFrame::StyledPanel);
  // The object name in the selector keeps the border off the labels inside, which are QFrames too.
  frame->setStyleSheet(
      QStringLiteral("QFrame#suggestion_item { background: #252526; border: 1px solid #3c3c3c; border-radius: 3px; }"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(8, 6, 8, 6);
  column->setSpacing(3);

  auto* title_row = new QHBoxLayout;
  title_row->addWidget(label(s.title, 12, "#f3f4f6", frame, true), 1);
  title_row->addWidget(label(QStringLiteral("(%1)").arg(s.suggestion_type), 10, kKindColor, frame));
  column->addLayout(title_row);
  column->addWidget(wrapped(label(s.description, 10, kDescriptionColor, frame)));

  auto* info_row = new QHBoxLayout;
  info_row->addWidget(
      label(QStringLiteral("Context: %1 | Project: %2").arg(percent(s.context_relevance), percent(s.project_awareness)),
            9, kFitColor, frame),
      1);
  info_row->addWidget(label(QStringLiteral("Confidence: %1").arg(percent(s.confidence)), 9, kConfidenceColor, frame));
  column->addLayout(info_row);
  if (!s.reasoning.isEmpty())
    column->addWidget(wrapped(label(QStringLiteral("💡 %1").arg(s.reasoning), 9, kReasoningColor, frame, false, true)));

  if (IntelligentSuggestionHooks::can_apply(s)) {
    auto* button_row = new QHBoxLayout;
    button_row->addStretch(1);
    auto* button = new QPushButton(QStringLiteral("Apply"), frame);
    button->setObjectName(QStringLiteral("apply_suggestion"));
    button->setFixedSize(60, 25);
    // `apply` is captured by value because the reference passed in need not outlive open(), while
    // the button does. With `frame` as context, the connection ends when the item is destroyed.
    QObject::connect(button, &QPushButton::clicked, frame, [apply, index] { apply(index); });
    button_row->addWidget(button);
    column->addLayout(button_row);
  }
  return frame;
}

}  // namespace

IntelligentSuggestionsPopup::IntelligentSuggestionsPopup(QWidget* host) : host_(host) {}

// Deletes at once instead of through the event loop, so the window does not outlive this object; a
// null pointer is harmless here.
IntelligentSuggestionsPopup::~IntelligentSuggestionsPopup() { delete window_.data(); }

void IntelligentSuggestionsPopup::open(const std::vector<IntelligentSuggestion>& shown,
                                       std::function<void(int index)> apply) {
  close();
  auto* window = new ThemedToplevel(host_, QStringLiteral("🏗️ Intelligent Suggestions"), kWidth, kHeight);
  // Closing the window by its own means deletes it, which also clears `window_`.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setModal(false);
  window_ = window;

  auto* outer = new QVBoxLayout(window->content_frame);
  outer->setContentsMargins(10, 10, 10, 10);
  auto* scroll = new QScrollArea(window->content_frame);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto* list = new QWidget(scroll);
  list->setObjectName(QStringLiteral("suggestion_list"));
  list->setStyleSheet(QStringLiteral("QWidget#suggestion_list { background: %1; }").arg(window->colors().background));
  auto* items = new QVBoxLayout(list);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(3);
  // The index passed on is the position in `shown`, so the callback has to resolve it against that
  // same list.
  for (size_t i = 0; i < shown.size(); ++i) items->addWidget(item(shown[i], static_cast<int>(i), apply, list));
  // The stretch takes the spare height, keeping a few items at the top at their natural size.
  items->addStretch(1);
  scroll->setWidget(list);
  outer->addWidget(scroll);

  window->show_modal(host_);
  window->setFocus(Qt::PopupFocusReason);
}

void IntelligentSuggestionsPopup::close() {
  if (!window_) return;
  ThemedToplevel* window = window_;
  // Cleared before the deferred deletion runs, so is_open() is false at once and a following
  // open() starts afresh.
  window_ = nullptr;
  window->hide();
  window->deleteLater();
}

bool IntelligentSuggestionsPopup::is_open() const { return window_ && window_->isVisible(); }

}  // namespace zelo::ui::dialogs
