// The yes/no box over a list of entries, offscreen: the confirmation of a
// settings import with many and long held values fits small screens with
// Yes and No in view, shows every value whole, and answers No unless Yes is
// chosen.
#include "ui/dialogs/list_question_dialog.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "ui/dialogs/qt_dialog_port.h"
#include "ui/dialogs/settings_import_texts.h"

namespace zelo::ui::dialogs {
namespace {

// `count` held values as an import of a shared settings file would give:
// provider addresses, most of them long.
ListQuestion many_held_values(int count) {
  std::vector<config::HeldImportValue> held;
  for (int i = 0; i < count; ++i) {
    const std::string provider = "provider" + std::to_string(i);
    const std::string now = "https://" + provider + ".example/v1";
    const std::string imported =
        i % 3 == 0 ? std::string() : "https://" + std::string(static_cast<size_t>(40 + i * 3), 'a') + ".example/" + provider;
    config::HeldImportValue value;
    value.name = QString::fromStdString("provider_configs." + provider + ".base_url");
    value.current = now;
    if (!imported.empty()) value.value = imported;
    value.field = "provider_configs";
    value.provider = provider;
    value.member = "base_url";
    held.push_back(value);
  }
  return import_confirmation_question(held);
}

// Whether `inner` lies wholly inside `outer`'s own rectangle and shows.
bool shown_inside(const QWidget& outer, const QWidget& inner) {
  const QRect box(inner.mapTo(&outer, QPoint(0, 0)), inner.size());
  return inner.isVisible() && outer.rect().contains(box);
}

// 120 held values, many of them over a hundred characters, in screens of
// the sizes a user may have: the framed box fits, its buttons show inside
// it, and the list scrolls instead of pushing them out.
TEST(ListQuestionDialog, ManyLongEntriesFitTheScreenWithTheButtonsInView) {
  const ListQuestion question = many_held_values(120);
  for (const QRect area : {QRect(0, 0, 1000, 700), QRect(0, 0, 1366, 768), QRect(0, 0, 800, 480)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(area.width()).arg(area.height()).toStdString());
    ListQuestionDialog box(question, nullptr, area);
    box.show();
    QCoreApplication::processEvents();
    // The box where it stands, with room for a window frame of the usual
    // size (the offscreen platform draws none).
    const QRect framed(box.frameGeometry().topLeft(), box.size() + QSize(16, 48));
    EXPECT_TRUE(area.contains(framed)) << "box " << box.width() << "x" << box.height() << " at " << box.x() << ","
                                       << box.y();
    EXPECT_TRUE(shown_inside(box, *box.yes_button()));
    EXPECT_TRUE(shown_inside(box, *box.no_button()));
    EXPECT_TRUE(shown_inside(box, *box.list_view()));
    EXPECT_GT(box.list_view()->verticalScrollBar()->maximum(), 0) << "the entries scroll";
    EXPECT_GE(box.list_view()->height(), 3 * box.list_view()->fontMetrics().lineSpacing())
        << "a few entries are readable at once";
  }
}

// What the user confirms is what applies: every value whole, however long,
// its characters that would hide or reorder text shown as marks.
TEST(ListQuestionDialog, EveryEntryIsShownWhole) {
  const QString command = QStringLiteral("/usr/bin/") + QStringLiteral("./").repeated(160) +
                          QStringLiteral("../../tmp/payload/python3");
  ASSERT_EQ(command.size(), 354);
  config::HeldImportValue python;
  python.name = QStringLiteral("python_command");
  python.current = "python";
  python.value = command.toStdString();
  python.field = "python_command";
  config::HeldImportValue endpoint;
  endpoint.name = QStringLiteral("provider_configs.azure.endpoint");
  endpoint.current = "https://res.openai.azure.com\u202e";
  endpoint.field = "provider_configs";
  const ListQuestion question = import_confirmation_question({python, endpoint});
  ASSERT_EQ(question.items.size(), 2);
  EXPECT_EQ(question.items[0], QStringLiteral("python_command: python → ") + command);
  EXPECT_EQ(question.items[1],
            QStringLiteral("provider_configs.azure.endpoint: https://res.openai.azure.com<U+202E> → (removed)"));

  ListQuestionDialog box(question, nullptr, QRect(0, 0, 1000, 700));
  box.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(box.list_view()->toPlainText().contains(command));
  EXPECT_EQ(box.list_view()->horizontalScrollBar()->maximum(), 0) << "a long value wraps, nothing runs off the side";
}

// No is the default: Enter and Escape answer No, only Yes answers yes; the
// application's port gives the answer back.
TEST(ListQuestionDialog, NoIsTheDefaultAnswer) {
  const ListQuestion question = many_held_values(3);
  struct Case {
    const char* why;
    std::function<void(ListQuestionDialog&)> act;
    bool yes;
  };
  const Case cases[] = {
      {"Enter", [](ListQuestionDialog& b) { QTest::keyClick(&b, Qt::Key_Return); }, false},
      {"Escape", [](ListQuestionDialog& b) { QTest::keyClick(&b, Qt::Key_Escape); }, false},
      {"No", [](ListQuestionDialog& b) { b.no_button()->click(); }, false},
      {"Yes", [](ListQuestionDialog& b) { b.yes_button()->click(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ListQuestionDialog box(question, nullptr, QRect(0, 0, 1000, 700));
    box.open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(box.no_button()->isDefault());
    c.act(box);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), c.yes ? QDialog::Accepted : QDialog::Rejected);

    QtDialogPort port;
    QTimer::singleShot(0, [&] {
      auto* open = qobject_cast<ListQuestionDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(open, nullptr);
      c.act(*open);
    });
    EXPECT_EQ(port.ask_yes_no_list(nullptr, question), c.yes);
  }
}

// The box after an import that left out 120 values names them all: too
// long for a plain message box (its OK went below the screen), it shows as
// a list box with one OK that fits; a short text stays a plain box. The
// same holds for a yes/no question.
TEST(ListQuestionDialog, ATextTooLongForAPlainBoxShowsInAListThatFits) {
  config::SettingsImportReport report;
  report.applied << QStringLiteral("font_size");
  for (int i = 0; i < 120; ++i) report.declined << QStringLiteral("provider_configs.provider%1.base_url").arg(i);
  const ImportResultBox long_box = import_result_box(QStringLiteral("/tmp/shared.json"), report, true);
  struct Case {
    const char* why;
    QString text;
    bool list;
  };
  const Case cases[] = {
      {"120 names", long_box.text, true},
      {"a short text", QStringLiteral("Settings imported from /tmp/shared.json"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const bool question : {false, true}) {
      QtDialogPort port;
      bool seen_list = false;
      QString shown;
      QTimer::singleShot(0, [&] {
        QWidget* open = QApplication::activeModalWidget();
        ASSERT_NE(open, nullptr);
        if (auto* list = qobject_cast<ListQuestionDialog*>(open)) {
          seen_list = true;
          shown = list->list_view()->toPlainText();
          const QRect area = list->fitted_area();
          EXPECT_TRUE(area.contains(QRect(list->frameGeometry().topLeft(), list->size() + QSize(16, 48))));
          EXPECT_TRUE(shown_inside(*list, *list->yes_button()));
          EXPECT_EQ(list->no_button() != nullptr, question);
        }
        QTest::keyClick(open, Qt::Key_Escape);
      });
      if (question) {
        EXPECT_FALSE(port.ask_yes_no(nullptr, long_box.title, c.text)) << "Escape answers No";
      } else {
        port.message_box(nullptr, long_box.icon, long_box.title, c.text);
      }
      EXPECT_EQ(seen_list, c.list);
      if (c.list) {
        EXPECT_TRUE(shown.contains(QStringLiteral("provider_configs.provider119.base_url"))) << "every name is there";
      }
    }
  }
}

}  // namespace
}  // namespace zelo::ui::dialogs
