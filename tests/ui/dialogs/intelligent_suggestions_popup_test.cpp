// The suggestions window driven by the real hooks over a plain editor:
// Apply inserts a completion or a pattern and closes the window, a
// refactoring has no Apply, Escape closes.
#include "ui/dialogs/intelligent_suggestions_popup.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include <map>

#include "support/completion_fakes.h"
#include "ui/dialogs/themed_toplevel.h"

namespace {

using namespace zelo::assist::project;
using zelo::ui::dialogs::IntelligentSuggestionsPopup;

// The scores are fixed so that the percentages in the labels can be checked as exact text. Only a
// refactoring gets an empty reasoning, which tests that the line for it is left out.
IntelligentSuggestion suggestion(const QString& type, const QString& title, const QString& code) {
  IntelligentSuggestion s;
  s.suggestion_type = type;
  s.title = title;
  s.description = "about " + title;
  s.suggested_code = code;
  s.context_relevance = 0.7;
  s.project_awareness = 0.25;
  s.confidence = 0.5;
  s.reasoning = type == "refactoring" ? QString() : QStringLiteral("why");
  return s;
}

// The hooks keep working with the other members, so they are declared last and destroyed first. A
// lambda also captures this, so a Popup must stay where it was built and not be copied or moved.
struct Popup {
  zelo::test::FakeEditorPort editor;
  zelo::test::RecordingProgress progress;
  QWidget host;
  IntelligentSuggestionsPopup view{&host};
  std::vector<std::pair<QString, QString>> chat;
  IntelligentSuggestionHooks hooks{IntelligentSuggestionHooksParts{
      &editor, &progress, [this](const QString& t, const QString& tag) { chat.emplace_back(t, tag); },
      [] { return std::optional<QString>("/p"); }, &view}};

  // The Apply buttons of the open window, by the title of their item.
  std::map<QString, QPushButton*> apply_buttons() const {
    // Every item gets an entry, with null where it has no Apply button, so the map's size counts
    // items and not buttons. The title is taken from the first label found in the item, and items
    // with equal titles would share one entry. The window must be open.
    std::map<QString, QPushButton*> out;
    for (auto* item : view.window()->findChildren<QFrame*>(QStringLiteral("suggestion_item"))) {
      auto* button = item->findChild<QPushButton*>(QStringLiteral("apply_suggestion"));
      out[item->findChildren<QLabel*>().front()->text()] = button;
    }
    return out;
  }
  // Collects the labels of the whole window, not just those inside the items.
  QStringList labels() const {
    QStringList out;
    for (auto* l : view.window()->findChildren<QLabel*>()) out << l->text();
    return out;
  }
};

TEST(IntelligentSuggestionsPopup, ShowsTwelveItemsWithApplyOnlyForInsertions) {
  Popup p;
  std::vector<IntelligentSuggestion> list{suggestion("completion", "Complete: xy", "xy"),
                                          suggestion("pattern_suggestion", "Apply p pattern", "# p"),
                                          suggestion("refactoring", "Use a comprehension", "new code")};
  // Makes 15 suggestions, three more than are shown. The first twelve are the three above and
  // "More 0" to "More 8".
  for (int i = 0; i < 12; ++i) list.push_back(suggestion("completion", QStringLiteral("More %1").arg(i), "m"));
  p.hooks._show_intelligent_suggestions_popup(list);
  ASSERT_TRUE(p.view.is_open());
  auto* window = p.view.window();
  EXPECT_EQ(window->windowTitle(), "🏗️ Intelligent Suggestions");
  EXPECT_EQ(window->size(), QSize(700, 500));
  EXPECT_FALSE(window->isModal());
  const auto buttons = p.apply_buttons();
  // Counts the refactoring's null entry too.
  EXPECT_EQ(buttons.size(), 12u);
  EXPECT_NE(buttons.at("Complete: xy"), nullptr);
  EXPECT_NE(buttons.at("Apply p pattern"), nullptr);
  // at() throws if the title is missing, so this proves that the item is shown and merely lacks
  // the button.
  EXPECT_EQ(buttons.at("Use a comprehension"), nullptr);
  EXPECT_EQ(buttons.count("More 10"), 0u);
  const QStringList labels = p.labels();
  EXPECT_TRUE(labels.contains("(pattern_suggestion)"));
  // 0.7 and 0.25 from the helper, as percentages with one decimal.
  EXPECT_TRUE(labels.contains("Context: 70.0% | Project: 25.0%"));
  EXPECT_TRUE(labels.contains("Confidence: 50.0%"));
  EXPECT_TRUE(labels.contains("💡 why"));
  // Twelve items are shown and one of them is the refactoring, which leaves 11.
  EXPECT_EQ(labels.count("💡 why"), 11) << "the refactoring has no reasoning line";
}

TEST(IntelligentSuggestionsPopup, ApplyInsertsAtTheCursorAndCloses) {
  Popup p;
  // The bar marks the cursor, here between "ab" and "cd"; marked() returns the text in the same
  // notation.
  p.editor.load("ab|cd");
  const std::vector<IntelligentSuggestion> list{suggestion("completion", "Complete: xy", "xy"),
                                                suggestion("pattern_suggestion", "Apply p pattern", "# p")};
  p.hooks._show_intelligent_suggestions_popup(list);
  // Watches the window itself, since the view may drop its own pointer when it closes.
  QPointer<QWidget> first = p.view.window();
  p.apply_buttons().at("Complete: xy")->click();
  // The completion goes in at the cursor with nothing around it, and the cursor ends up behind it.
  EXPECT_EQ(p.editor.marked(), "abxy|cd");
  EXPECT_FALSE(p.view.is_open());
  // Closing takes effect at once, but the window's deletion waits for its posted event.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  ASSERT_FALSE(p.chat.empty());
  EXPECT_EQ(p.chat.back().first, "🏗️ Applied intelligent suggestion: Complete: xy");

  // The same view and hooks must be able to open a window again after an Apply.
  p.hooks._show_intelligent_suggestions_popup(list);
  p.apply_buttons().at("Apply p pattern")->click();
  // Unlike a completion, a pattern gets a line break before and after it, so it stands on a line
  // of its own and the cursor starts the next one.
  EXPECT_EQ(p.editor.marked(), "abxy\n# p\n|cd");
}

TEST(IntelligentSuggestionsPopup, EscapeClosesAndANewListReplacesTheWindow) {
  Popup p;
  p.hooks._show_intelligent_suggestions_popup({suggestion("completion", "A", "a")});
  QPointer<QWidget> first = p.view.window();
  p.hooks._show_intelligent_suggestions_popup({suggestion("completion", "B", "b")});
  // Deletes the replaced window while the new one is open; the checks below make sure that this
  // does not close the view.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  ASSERT_TRUE(p.view.is_open());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Sent directly to the window, so the test does not depend on which widget has the focus.
  QApplication::sendEvent(p.view.window(), &escape);
  EXPECT_FALSE(p.view.is_open());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(p.view.window(), nullptr);
  // Neither replacing nor closing a window writes to the chat; in the test above, Apply does.
  EXPECT_TRUE(p.chat.empty());
}

}  // namespace
