/*
 * Drives StartupProjectDialog through its real widgets while the fixture stands in for the program
 * behind it. Each callback records its call and returns an answer held in a fixture member, so a
 * test sets the answer, clicks or sends a key, and then checks the record, the feedback text and
 * window(). A null window() is how a closed dialog shows, and closes counts the on_close calls.
 * The later tests check geometry instead: equal cards, elided paths and a screen lower than the
 * dialog.
 */
#include "ui/dialogs/startup_project_dialog.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

#include "core/config/recent_manager.h"
#include "ui/dialogs/elided_label.h"
#include "ui/dialogs/themed_toplevel.h"

namespace {

using zelo::common::Err;
using zelo::common::Result;
using zelo::config::RecentItem;
using zelo::ui::dialogs::StartupProjectDialog;

class StartupProjectDialogTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture and read the answer members when they are called, so a test
  // may change an answer while the dialog is open. projects_root is different: it is passed on
  // here, so a test that wants another root must set it before calling make().
  std::unique_ptr<StartupProjectDialog> make(std::vector<RecentItem> recent = {}) {
    zelo::ui::dialogs::StartupProjectCallbacks callbacks;
    callbacks.format_last_opened = [](const QString& when) { return "formatted " + when; };
    callbacks.on_create_project = [this](const QString& name) -> Result<void> {
      created << name;
      return create_answer;
    };
    callbacks.on_open_folder = [this] {
      ++folder_choices;
      return folder_answer;
    };
    callbacks.on_open_recent = [this](const QString& path) {
      recent_opened << path;
      return recent_answer;
    };
    callbacks.on_close = [this] { ++closes; };
    return std::make_unique<StartupProjectDialog>(&parent, "Proje4", projects_root, std::move(recent),
                                                  std::move(callbacks));
  }
  // Counts by object name among all top-level widgets, which finds a second window even if the
  // dialog no longer points to it. The visibility check leaves out a window that is closed but not
  // yet deleted.
  static int open_windows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "startup_project_dialog" && w->isVisible()) ++count;
    }
    return count;
  }
  // sendEvent delivers the key before it returns, so the effect can be checked on the next line.
  // It needs neither keyboard focus nor an active window, and the event may live on the stack
  // because sendEvent does not take ownership.
  static void key(QWidget* target, int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
  }

  QWidget parent;
  QString projects_root = QStringLiteral("/home/u/ZeloAiEditorProject");
  QStringList created;
  QStringList recent_opened;
  int folder_choices = 0;
  int closes = 0;
  // The default is a failure, so a test that reaches on_create_project without choosing an answer
  // keeps its dialog open.
  Result<void> create_answer = Err(QStringLiteral("A project named 'Proje4' already exists."));
  bool folder_answer = false;
  bool recent_answer = false;
};

TEST_F(StartupProjectDialogTest, ShowTwiceBuildsOneWindow) {
  auto dialog = make();
  dialog->show();
  auto* first = dialog->window();
  dialog->show();
  EXPECT_EQ(dialog->window(), first);
  EXPECT_EQ(open_windows(), 1);
  EXPECT_EQ(first->windowTitle(), "Start Project");
  // 860 by 820, lower only on a screen without room for it.
  const int screen_height = QGuiApplication::primaryScreen()->availableGeometry().height();
  // Only the height gives way to the screen: with 600 pixels available the expected size is 860 by
  // 600.
  EXPECT_EQ(first->size(), QSize(860, std::min(820, screen_height)));
  EXPECT_EQ(first->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(dialog->name_entry()->text(), "Proje4");
  // The whole suggestion is selected, so the first typed character replaces it.
  EXPECT_EQ(dialog->name_entry()->selectedText(), "Proje4");
  // Wording as designed, also when another name is suggested.
  QStringList texts;
  for (auto* label : first->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("New Object"));
  EXPECT_TRUE(texts.contains("A new folder is created under your user folder in ZeloAiEditorProject. "
                             "The suggested name continues from Proje1."));
  EXPECT_TRUE(texts.contains("/home/u/ZeloAiEditorProject"));
  dialog->close();
  EXPECT_EQ(open_windows(), 0);
  EXPECT_EQ(closes, 1);
}

TEST_F(StartupProjectDialogTest, BlankNameIsRequiredWithoutTheCallback) {
  auto dialog = make();
  dialog->show();
  // Spaces and a tab trim to nothing. If the callback were reached, created would hold an entry
  // and the label would show the default error of create_answer instead.
  dialog->name_entry()->setText("  \t ");
  key(dialog->name_entry(), Qt::Key_Return);
  EXPECT_EQ(dialog->feedback_label()->text(), "Project name is required.");
  EXPECT_TRUE(created.isEmpty());
  EXPECT_NE(dialog->window(), nullptr);
}

// The callback's error stays until the next choice clears it; success closes.
TEST_F(StartupProjectDialogTest, CreateFailureStaysUntilTheNextChoice) {
  auto dialog = make();
  dialog->show();
  // The callback must receive the trimmed name, "Proje4", without the blanks around it.
  dialog->name_entry()->setText("  Proje4 ");
  dialog->window()->findChild<QPushButton*>("startup_create")->click();
  EXPECT_EQ(created, QStringList{"Proje4"});
  EXPECT_EQ(dialog->feedback_label()->text(), "A project named 'Proje4' already exists.");
  // folder_answer is still false, so this choice opens nothing and the window stays. What it must
  // do is clear the error of the failed creation.
  dialog->choose_folder();
  EXPECT_EQ(folder_choices, 1);
  EXPECT_TRUE(dialog->feedback_label()->text().isEmpty());
  EXPECT_NE(dialog->window(), nullptr);
  // The open dialog picks up the new answer, since the callback reads this member on each call.
  // The name is still in the entry from the first attempt.
  create_answer = zelo::common::Ok();
  dialog->create_project();
  EXPECT_EQ(dialog->window(), nullptr);
  EXPECT_EQ(closes, 1);
}

TEST_F(StartupProjectDialogTest, RecentOpenThatFailsKeepsTheDialog) {
  std::vector<RecentItem> recent;
  // Ten items, proj0 to proj9, are more than the dialog lists. The ninth, proj8, must get no
  // label.
  for (int i = 0; i < 10; ++i) {
    recent.push_back({QString("/p/proj%1").arg(i), QString("proj%1").arg(i), "folder", QString("t%1").arg(i), 0});
  }
  auto dialog = make(recent);
  dialog->show();
  const auto buttons = dialog->recent_open_buttons();
  // Fatal on purpose: buttons[2] below relies on the list having the expected length.
  ASSERT_EQ(buttons.size(), StartupProjectDialog::kMaxRecent);
  QStringList texts;
  for (auto* label : dialog->window()->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Last opened: formatted t0"));
  EXPECT_FALSE(texts.contains("proj8"));
  buttons[2]->click();
  EXPECT_EQ(recent_opened, QStringList{"/p/proj2"});
  EXPECT_NE(dialog->window(), nullptr);
  EXPECT_EQ(closes, 0);
  // The same kind of click that kept the window while the answer was false must now close it and
  // run on_close once.
  recent_answer = true;
  dialog->recent_open_buttons()[0]->click();
  EXPECT_EQ(dialog->window(), nullptr);
  EXPECT_EQ(closes, 1);
}

TEST_F(StartupProjectDialogTest, EscapeClosesAndOpensNothing) {
  auto dialog = make();
  dialog->show();
  // The key goes to the window itself, not to the name entry, so it tests the dialog's own
  // handling of Escape.
  key(dialog->window(), Qt::Key_Escape);
  EXPECT_EQ(dialog->window(), nullptr);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(created.isEmpty());
  EXPECT_EQ(folder_choices, 0);
  EXPECT_TRUE(recent_opened.isEmpty());
  // Shown again later, it is a new window.
  dialog->show();
  EXPECT_NE(dialog->window(), nullptr);
}

TEST_F(StartupProjectDialogTest, EmptyRecentListAndEqualCards) {
  auto dialog = make();
  dialog->show();
  // Lets pending layout work finish, because the card heights are compared below.
  QApplication::processEvents();
  EXPECT_NE(dialog->window()->findChild<QLabel*>("startup_recent_empty"), nullptr);
  EXPECT_TRUE(dialog->recent_open_buttons().isEmpty());
  EXPECT_EQ(dialog->create_card()->height(), dialog->open_card()->height());
  // Equal heights alone could also come from squeezing a card, so the height must not fall below
  // what its content needs.
  EXPECT_GE(dialog->create_card()->height(), dialog->create_card()->minimumSizeHint().height());
}

TEST_F(StartupProjectDialogTest, LongPathsKeepTheFolderNameVisibleWithTheWholePathAsCaption) {
  using zelo::ui::dialogs::ElidedLabel;
  projects_root = QStringLiteral("/home/someone-with-a-rather-long-account-name/Documents/Work/ZeloAiEditorProject");
  const QString recent_path =
      QStringLiteral("/srv/projects/customers/a-customer-with-a-long-name/2024/backend-services/BillingService");
  auto dialog = make({RecentItem{recent_path, "BillingService", "folder", "2024-05-01T10:00:00", 0}});
  dialog->show();
  QApplication::processEvents();
  struct Row {
    const char* name;
    QString path;
    QString folder;
  };
  // Both labels must obey the same rules, so one loop checks the projects root and the path of the
  // recent item.
  for (const Row& row : {Row{"startup_projects_root", projects_root, "/ZeloAiEditorProject"},
                         Row{"startup_recent_path", recent_path, "/BillingService"}}) {
    SCOPED_TRACE(row.name);
    auto* label = dialog->window()->findChild<ElidedLabel*>(row.name);
    ASSERT_NE(label, nullptr);
    label->grab();  // paints as the screen would
    EXPECT_EQ(label->text(), row.path);
    const QString shown = label->shown_text();
    // The end of the path has to survive the shortening, for example "/BillingService", since it
    // tells the user which folder is meant.
    EXPECT_TRUE(shown.endsWith(row.folder)) << shown.toStdString();
    // U+2026 is the ellipsis. Requiring it proves that the path really was too long; a path that
    // fits would meet the other checks without any shortening.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // Measured in the label's own font, so the shortened text fits the space it is drawn in.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    EXPECT_EQ(label->property("tooltip_text").toString(), row.path);
    // The label stays inside its card.
    const QWidget* card = label->parentWidget();
    while (card && card->objectName() != QLatin1String("startup_card")) card = card->parentWidget();
    // The walk up the parents ends at null when no ancestor is a card, and that must fail here
    // before card is used.
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->rect().contains(QRect(label->mapTo(card, QPoint(0, 0)), label->size())));
  }
  dialog->close();
}

TEST_F(StartupProjectDialogTest, OnAScreenLowerThanTheDialogTheCardsNeverOverlap) {
  // The test screen (800 by 600) is lower than the dialog's 820.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // A precondition, not a result: on a taller screen the dialog would keep its full height and the
  // test would prove nothing.
  ASSERT_LT(screen.height(), 820);
  auto dialog = make({RecentItem{"/home/u/a", "a", "folder", "2024-05-01T10:00:00", 0}});
  dialog->show();
  QApplication::processEvents();
  EXPECT_LE(dialog->window()->height(), screen.height());
  const QWidget* page = dialog->window()->findChild<QWidget*>("startup_page");
  ASSERT_NE(page, nullptr);
  const QList<QFrame*> cards = dialog->window()->findChildren<QFrame*>("startup_card");
  ASSERT_EQ(cards.size(), 4) << "heading, create, open and recent";
  // Compares each pair once, six pairs for four cards. Positions are mapped to the page first,
  // because a widget's own position is relative to its direct parent. Cards that merely touch
  // share no pixel and do not count as intersecting.
  for (int i = 0; i < cards.size(); ++i) {
    const QRect a(cards[i]->mapTo(page, QPoint(0, 0)), cards[i]->size());
    for (int j = i + 1; j < cards.size(); ++j)
      EXPECT_FALSE(a.intersects(QRect(cards[j]->mapTo(page, QPoint(0, 0)), cards[j]->size()))) << i << " and " << j;
  }
  dialog->close();
}

}  // namespace
