#pragma once
// The one window class of the application's dialogs: a dark QDialog, built
// hidden and sized, with the application icon and one content frame that
// the caller fills.
//
// Callers build their widgets inside content_frame and call show_modal once:
// the dialog is centred over its host and shown above it with the focus.
// Qt keeps a parented dialog above its parent (also after the parent is
// restored from a minimised state), so no re-raising is needed. show_modal
// takes no input grab; a caller that must block the application sets
// Qt::ApplicationModal itself (or runs exec()).
//
// Minimum size: the smaller of the requested width and 360, and of the
// requested height and 220. A failure to find the icon leaves Qt's default.
// UI thread only.
#include <QDialog>
#include <QString>
#include <utility>

class QFrame;

namespace zelo::ui::dialogs {

struct ThemedColors {
  QString accent = QStringLiteral("#10a37f");
  QString background = QStringLiteral("#1e1e1e");
  QString title_bar = QStringLiteral("#18181b");
  QString border = QStringLiteral("#2b2b2b");
  QString text = QStringLiteral("#f3f4f6");
};

class ThemedToplevel : public QDialog {
  Q_OBJECT
 public:
  // `resizable`: horizontally, vertically. A fixed axis keeps the requested
  // size.
  ThemedToplevel(QWidget* parent, const QString& title = QString(), int width = 800, int height = 600,
                 ThemedColors colors = {}, std::pair<bool, bool> resizable = {true, true});

  QString title() const { return title_; }
  void title(const QString& text);

  // Places the dialog over `target` (else its own parent): centred, but never
  // left of or above the target's frame; centred on the screen without one.
  void center_on_parent(QWidget* target = nullptr);
  // Centres over `host` (else the parent), shows, raises and activates.
  void show_modal(QWidget* host = nullptr);

  const ThemedColors& colors() const { return colors_; }
  // The frame every caller builds its content in; fills the whole dialog.
  QFrame* content_frame = nullptr;

 private:
  QString title_;
  ThemedColors colors_;
};

}  // namespace zelo::ui::dialogs
