/*
 * Shows recovered text next to the file's present text and records which of three answers the user
 * gave. The constructor builds everything from the offer: an introduction that fits the kind of
 * offer, two columns in a splitter and the buttons. Each button sets choice_ and then ends the
 * dialog, so the caller reads choice() after exec() and does the actual opening or deleting
 * itself.
 */
#include "ui/dialogs/recovered_text_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace zelo::ui::dialogs {
namespace {

// One titled, read-only column of text.
QPlainTextEdit* text_column(QSplitter* splitter, const QString& title, const QString& text, const QString& name) {
  // Creating the column as a child of the splitter also adds it there, so the order of calls
  // decides which text stands on the left.
  auto* column = new QWidget(splitter);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* heading = new QLabel(title, column);
  heading->setWordWrap(true);
  layout->addWidget(heading);
  auto* view = new QPlainTextEdit(column);
  view->setObjectName(name);
  view->setReadOnly(true);
  // Lines are not wrapped, so each line of text takes one row in both columns and they are easier
  // to compare.
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view->setPlainText(text);
  layout->addWidget(view, 1);
  return view;
}

}  // namespace

RecoveredTextDialog::RecoveredTextDialog(const RecoveredTextOffer& offer, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("recovered_text_dialog"));
  setWindowTitle(QStringLiteral("Recovered Text"));
  setModal(true);
  resize(900, 520);
  auto* layout = new QVBoxLayout(this);
  QString text;
  // An untitled buffer has no file to name, so this case comes first and uses only the time.
  if (offer.untitled) {
    text = QStringLiteral("Unsaved text of an untitled buffer was kept when the application was stopped (%1).\n"
                          "It is in no file yet.")
               .arg(offer.saved_at);
  } else if (offer.earlier_text) {
    text = QStringLiteral("The earlier text of %1 was kept when the application was stopped (%2): %3.\n"
                          "The file may hold only part of the new text now.")
               .arg(offer.file_label, offer.saved_at, offer.reason);
  } else {
    text = QStringLiteral("Unsaved text of %1 was kept when the application was stopped (%2): %3.\n"
                          "It has not been written into the file.")
               .arg(offer.file_label, offer.saved_at, offer.reason);
  }
  auto* intro = new QLabel(text, this);
  intro->setObjectName(QStringLiteral("recovered_text_intro"));
  intro->setWordWrap(true);
  intro->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(intro);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  recovered_ = text_column(splitter, QStringLiteral("Recovered text"), offer.recovered_text,
                           QStringLiteral("recovered_text_view"));
  // Without disk text the note takes the place of the heading and the empty view is disabled. An
  // empty file still has a value, so it shows as an enabled, empty view.
  disk_ = text_column(splitter,
                      offer.disk_text ? QStringLiteral("The file on disk now") : offer.disk_note,
                      offer.disk_text.value_or(QString()), QStringLiteral("recovered_disk_view"));
  disk_->setEnabled(offer.disk_text.has_value());
  layout->addWidget(splitter, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* open = buttons->addButton(QStringLiteral("Open in Editor"), QDialogButtonBox::AcceptRole);
  QPushButton* discard = buttons->addButton(QStringLiteral("Discard"), QDialogButtonBox::DestructiveRole);
  QPushButton* later = buttons->addButton(QStringLiteral("Later"), QDialogButtonBox::RejectRole);
  open->setDefault(true);
  open->setToolTip(QStringLiteral("Show the recovered text in the editor as unsaved changes"));
  discard->setToolTip(QStringLiteral("Delete the recovered text"));
  later->setToolTip(QStringLiteral("Keep it and ask again at the next start"));
  // choice_ is set before accept(), which ends exec(). Open and Discard both accept, so the
  // dialog's result alone does not say which was clicked.
  connect(open, &QPushButton::clicked, this, [this] {
    choice_ = RecoveredTextChoice::Open;
    accept();
  });
  connect(discard, &QPushButton::clicked, this, [this] {
    choice_ = RecoveredTextChoice::Discard;
    accept();
  });
  // Escape and the close button do not come through here; they leave choice_ at its initial Later,
  // which gives the same answer.
  connect(later, &QPushButton::clicked, this, [this] {
    choice_ = RecoveredTextChoice::Later;
    reject();
  });
  layout->addWidget(buttons);
}

}  // namespace zelo::ui::dialogs
