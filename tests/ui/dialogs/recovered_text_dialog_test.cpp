// The recovered-text offer beside the file's text, and the stop signal's
// question that answers itself: the real Qt boxes, answered by a click or
// by nobody.
#include "ui/dialogs/recovered_text_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "core/common/qt_ui_dispatcher.h"
#include "ui/dialogs/qt_dialog_port.h"

namespace {

using zelo::ui::dialogs::QtDialogPort;
using zelo::ui::dialogs::RecoveredTextChoice;
using zelo::ui::dialogs::RecoveredTextDialog;
using zelo::ui::dialogs::RecoveredTextOffer;
using zelo::ui::dialogs::SaveChoice;

// Searches the whole child tree and compares labels with "&" stripped, because Qt keeps the
// shortcut mark in text(): "&Discard" has to match "Discard". Gives null when no label matches, so
// callers check before they click.
QPushButton* button_named(QWidget* dialog, const QString& text) {
  for (auto* b : dialog->findChildren<QPushButton*>()) {
    if (b->text().remove(u'&') == text) return b;
  }
  return nullptr;
}

// Clicks `text` on the modal box once it is open.
void click_when_open(const QString& text) {
  // Has to be called before the box is opened. exec() blocks, and the zero timer can fire only
  // inside the event loop that exec() runs, when the box is already the active modal widget.
  QTimer::singleShot(0, [text] {
    QWidget* modal = QApplication::activeModalWidget();
    // ASSERT_NE returns from the function it stands in, which is fine here because the lambda
    // returns void.
    ASSERT_NE(modal, nullptr);
    QPushButton* b = button_named(modal, text);
    ASSERT_NE(b, nullptr) << text.toStdString();
    b->click();
  });
}

TEST(RecoveredTextDialog, ShowsBothTextsReadOnlyAndEachButtonGivesItsAnswer) {
  RecoveredTextOffer offer;
  offer.file_label = QStringLiteral("/p/main.py");
  offer.saved_at = QStringLiteral("2026-03-01 10:00:00");
  offer.reason = QStringLiteral("the file was changed on disk");
  offer.recovered_text = QStringLiteral("mine\n");
  offer.disk_text = QStringLiteral("theirs\n");
  const std::pair<const char*, RecoveredTextChoice> buttons[] = {
      {"Open in Editor", RecoveredTextChoice::Open},
      {"Discard", RecoveredTextChoice::Discard},
      {"Later", RecoveredTextChoice::Later},
  };
  // An answered dialog is finished, so each of the three answers gets a dialog of its own, built
  // from the same offer.
  for (const auto& [text, choice] : buttons) {
    SCOPED_TRACE(text);
    RecoveredTextDialog dialog(offer, nullptr);
    EXPECT_EQ(dialog.recovered_view()->toPlainText(), QStringLiteral("mine\n"));
    EXPECT_EQ(dialog.disk_view()->toPlainText(), QStringLiteral("theirs\n"));
    EXPECT_TRUE(dialog.recovered_view()->isReadOnly());
    EXPECT_TRUE(dialog.disk_view()->isReadOnly());
    const auto* intro = dialog.findChild<QLabel*>(QStringLiteral("recovered_text_intro"));
    ASSERT_NE(intro, nullptr);
    EXPECT_TRUE(intro->text().contains(QStringLiteral("/p/main.py")));
    EXPECT_TRUE(intro->text().contains(QStringLiteral("changed on disk")));
    // Queued first, then exec() on the next line blocks until the click lands. In the other order
    // the click would never be queued.
    click_when_open(QString::fromLatin1(text));
    dialog.exec();
    EXPECT_EQ(dialog.choice(), choice);
  }
  // Closed without a button: Later.
  RecoveredTextDialog closed(offer, nullptr);
  // Capturing by reference is sound because exec() returns only after this reject() has run, while
  // `closed` is still in scope.
  QTimer::singleShot(0, [&closed] { closed.reject(); });
  closed.exec();
  EXPECT_EQ(closed.choice(), RecoveredTextChoice::Later);
}

TEST(RecoveredTextDialog, AnUntitledTextSaysItIsInNoFile) {
  RecoveredTextOffer offer;
  offer.file_label = QStringLiteral("Untitled");
  offer.untitled = true;
  offer.recovered_text = QStringLiteral("draft");
  // Stands in for disk_text, which is left unset: there is no file to compare with, and the disk
  // view is expected to be disabled.
  offer.disk_note = QStringLiteral("An untitled buffer: it has no file on disk");
  RecoveredTextDialog dialog(offer, nullptr);
  const auto* intro = dialog.findChild<QLabel*>(QStringLiteral("recovered_text_intro"));
  ASSERT_NE(intro, nullptr);
  EXPECT_TRUE(intro->text().contains(QStringLiteral("It is in no file yet"))) << intro->text().toStdString();
  EXPECT_FALSE(dialog.disk_view()->isEnabled());
}

// The stop's question: a click answers as on the untimed box; nobody
// answering closes it at its deadline with no answer.
TEST(StopQuestion, AClickAnswersAndNobodyAnsweringEndsAtTheDeadline) {
  zelo::common::QtUiDispatcher timers;
  QtDialogPort port;
  // The 60000 ms deadline is far longer than a queued click needs, so the answer in these three
  // rounds comes from the button and not from the timer.
  for (const auto& [text, choice] : {std::pair{"Cancel", SaveChoice::Cancel}, std::pair{"Discard", SaveChoice::Discard},
                                     std::pair{"Save", SaveChoice::Save}}) {
    SCOPED_TRACE(text);
    click_when_open(QString::fromLatin1(text));
    EXPECT_EQ(port.ask_save_discard_cancel_timed(nullptr, QStringLiteral("Unsaved Changes"), QStringLiteral("x"),
                                                 timers, 60000),
              choice);
  }
  QString counted;
  // Reads the countdown on the first turn of the box's event loop, before the 150 ms run out. If
  // no message box is open, `counted` stays empty and the check on it below fails.
  QTimer::singleShot(0, [&counted] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) counted = box->informativeText();
  });
  EXPECT_EQ(port.ask_save_discard_cancel_timed(nullptr, QStringLiteral("Unsaved Changes"), QStringLiteral("x"), timers,
                                               150),
            std::nullopt);
  // 150 ms is announced as "within 1 s": the remaining time is rounded up to whole seconds, since
  // rounding down would show 0.
  EXPECT_TRUE(counted.contains(QStringLiteral("within 1 s"))) << counted.toStdString();
  // The expired question has to take its box down as well as return nullopt, or the box would go
  // on blocking the application's windows.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
