// The application's file and folder choosers (Qt's own dialogs, offscreen)
// open in the user's home folder, or where the user last chose something
// while that folder exists; never in the working folder, which is the
// application's.
#include "ui/dialogs/qt_dialog_port.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelo::ui::dialogs {
namespace {

class QtDialogPortTest : public ::testing::Test {
 protected:
  QtDialogPortTest() : saved_home_(qgetenv("HOME")), saved_cwd_(QDir::currentPath()) {
    qputenv("HOME", home.path().toUtf8());
    QDir::setCurrent(app_folder.path());
  }
  ~QtDialogPortTest() override {
    qputenv("HOME", saved_home_);
    QDir::setCurrent(saved_cwd_);
  }

  // Runs `choose` while the chooser it opens records the folder it shows
  // and then picks `pick` (a path) or, when `pick` is empty, is cancelled.
  template <class Choose>
  auto with_chooser(const QString& pick, Choose choose) {
    QTimer::singleShot(0, [this, pick] {
      auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!chooser) {
        shown = QStringLiteral("<no chooser>");
        return;
      }
      shown = QDir(chooser->directory()).canonicalPath();
      if (pick.isEmpty()) {
        chooser->reject();
        return;
      }
      chooser->selectFile(pick);
      QMetaObject::invokeMethod(chooser, "accept", Qt::DirectConnection);
    });
    return choose();
  }

  test::TempDir home;
  test::TempDir app_folder;
  QString shown;

 private:
  QByteArray saved_home_;
  QString saved_cwd_;
};

TEST_F(QtDialogPortTest, ChoosersStartAtHomeThenWhereTheUserLastChose) {
  QtDialogPort port;
  const QString projects = home.file(QStringLiteral("projects"));
  ASSERT_TRUE(QDir().mkpath(projects + QStringLiteral("/site")));
  const QString site = QDir(projects + QStringLiteral("/site")).canonicalPath();

  // A cancelled chooser remembers nothing.
  EXPECT_FALSE(with_chooser({}, [&] { return port.choose_folder(nullptr, QStringLiteral("Open Folder")); }));
  EXPECT_EQ(shown, home.path());

  const auto folder = with_chooser(site, [&] { return port.choose_folder(nullptr, QStringLiteral("Open Folder")); });
  EXPECT_EQ(shown, home.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ(QDir(*folder).canonicalPath(), site);

  // The next chooser, of any kind, starts in the chosen folder.
  EXPECT_FALSE(with_chooser({}, [&] { return port.choose_open_file(nullptr, QStringLiteral("Open File"), {}); }));
  EXPECT_EQ(shown, site);

  // A chosen file's folder is remembered.
  const QString notes = home.write(QStringLiteral("notes/today.txt"), "x");
  const auto file = with_chooser(notes, [&] { return port.choose_open_file(nullptr, QStringLiteral("Open File"), {}); });
  ASSERT_TRUE(file);
  EXPECT_FALSE(with_chooser({}, [&] { return port.choose_folder(nullptr, QStringLiteral("Open Folder")); }));
  EXPECT_EQ(shown, QDir(home.file(QStringLiteral("notes"))).canonicalPath());

  // Once that folder is gone, home again; a chooser given its own folder
  // starts there.
  ASSERT_TRUE(QDir(home.file(QStringLiteral("notes"))).removeRecursively());
  EXPECT_FALSE(with_chooser({}, [&] { return port.choose_folder(nullptr, QStringLiteral("Open Folder")); }));
  EXPECT_EQ(shown, home.path());
  EXPECT_FALSE(with_chooser({}, [&] {
    return port.choose_new_file(nullptr, QStringLiteral("New File"), projects, QStringLiteral("All (*)"), "py");
  }));
  EXPECT_EQ(shown, QDir(projects).canonicalPath());
}

}  // namespace
}  // namespace zelo::ui::dialogs
