/*
 * Turns the JSON result of an update check into a view and lets the user act on it.
 * describe_update() reduces the result to an UpdateView, and build_view() creates widgets for its
 * kind. retry() passes a callback to the runner, which feeds the new result through show_result()
 * into another rebuild, while download() uses the address kept in the current view.
 */
#include "ui/dialogs/update_dialog.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_widgets.h"

namespace zelo::ui::dialogs {

namespace {

using nlohmann::ordered_json;

// Only a real JSON true counts. A missing key, null, the number 1 or the string "true" all read as
// false.
bool flag(const ordered_json& info, const char* key) {
  auto it = info.find(key);
  return it != info.end() && it->is_boolean() && it->get<bool>();
}

// The fallback covers a missing key or null only, so an empty string stays empty. A value of
// another type is shown as its JSON text, for example the number 2.5 as "2.5".
QString text(const ordered_json& info, const char* key, const QString& fallback) {
  auto it = info.find(key);
  if (it == info.end() || it->is_null()) return fallback;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

QLabel* centred(QLabel* label) {
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

}  // namespace

// Fills every text field whatever the kind turns out to be, so the caller must look at kind to
// know which ones matter.
UpdateView describe_update(const ordered_json& info) {
  UpdateView view;
  const bool is_object = info.is_object();
  static const ordered_json empty = ordered_json::object();
  // A result that is not an object, such as null or an array, is read as an empty one. It
  // therefore ends as a Failure with the fallback texts. The empty object is static so that the
  // reference stays valid.
  const ordered_json& record = is_object ? info : empty;
  view.current_version = text(record, "current_version", QStringLiteral("N/A"));
  view.latest_version = text(record, "latest_version", QStringLiteral("N/A"));
  view.critical = flag(record, "is_critical");
  view.changelog = text(record, "changelog", QStringLiteral("No changelog available."));
  view.error = text(record, "error", QStringLiteral("Unknown error occurred"));
  view.download_url = text(record, "download_url", QString());
  if (auto it = record.find("file_size"); it != record.end() && it->is_number()) {
    const double bytes = it->get<double>();
    // One MB is 1024 * 1024 bytes here, so 1572864 bytes gives "1.5 MB". Zero, negative or
    // non-numeric sizes leave the line unset and the view omits it.
    if (bytes > 0) view.size_line = QStringLiteral("Download Size: %1 MB").arg(bytes / 1048576.0, 0, 'f', 1);
  }
  // success is tested first: has_update is ignored when the check itself did not succeed.
  if (!flag(record, "success"))
    view.kind = UpdateView::Kind::Failure;
  else
    view.kind = flag(record, "has_update") ? UpdateView::Kind::Update : UpdateView::Kind::UpToDate;
  return view;
}

bool is_browsable_url(const QString& address) {
  // Strict parsing makes a malformed address invalid instead of letting QUrl repair it into
  // something else.
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  // An address without a host, such as a plain local path or an empty string, stops here. One with
  // a host but another scheme, such as ftp, fails the scheme test below.
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

UpdateDialog::UpdateDialog(QWidget* parent, nlohmann::ordered_json update_info, UpdateCheckRunner check_runner,
                           UrlOpener opener)
    : ThemedToplevel(parent, QStringLiteral("Update - Zelo AI Agent"), 500, 450, {}, {false, false}),
      update_info_(std::move(update_info)),
      check_runner_(std::move(check_runner)),
      opener_(opener ? std::move(opener) : UrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); })) {
  auto* outer = new QVBoxLayout(content_frame);
  outer->setContentsMargins(20, 20, 20, 20);
  // This empty widget only holds the place in the layout: build_view() swaps its new frame for
  // whatever view_frame_ points to, so one must be there before the first call.
  view_frame_ = new QWidget(content_frame);
  outer->addWidget(view_frame_);
  build_view();
}

void UpdateDialog::show_result(const nlohmann::ordered_json& update_info) {
  update_info_ = update_info;
  build_view();
}

void UpdateDialog::build_view() {
  view_ = describe_update(update_info_);
  // A fresh frame each time: the old view's widgets all go with the old one.
  QWidget* old = view_frame_;
  // The new frame must exist before the old one is deleted, because it takes over the old one's
  // slot in the outer layout.
  view_frame_ = new QWidget(content_frame);
  // The layout hands back the item that held the old frame; it is ours.
  delete content_frame->layout()->replaceWidget(old, view_frame_);
  delete old;
  // These pointed into the frame just deleted. Clearing them lets the branches below set only what
  // their view contains, and retry() relies on a null retry_button outside the failure view.
  heading = changelog_label = size_label = critical_label = error_label = latest_label = nullptr;
  download_button = retry_button = close_button = nullptr;

  auto* column = new QVBoxLayout(view_frame_);
  column->setContentsMargins(0, 0, 0, 0);
  auto* buttons = new QHBoxLayout;
  const QString transparent = QStringLiteral("transparent");
  const QString hover = QStringLiteral("#333333");
  // Every case must set close_button, since it is connected after the switch without a null check.
  switch (view_.kind) {
    case UpdateView::Kind::Update: {
      heading = plain_label(QStringLiteral("New Update Available!"), 20, true, QStringLiteral("#4CAF50"), view_frame_);
      column->addWidget(heading, 0, Qt::AlignHCenter);
      QFrame* versions = rounded_panel(QStringLiteral("#2b2b2b"), view_frame_);
      auto* versions_column = new QVBoxLayout(versions);
      versions_column->addWidget(
          plain_label(QStringLiteral("Current Version: %1").arg(view_.current_version), 12, false, {}, versions));
      latest_label = plain_label(QStringLiteral("Latest Version: %1").arg(view_.latest_version), 12, true,
                                 QStringLiteral("#4CAF50"), versions);
      versions_column->addWidget(latest_label);
      column->addWidget(versions);
      if (view_.critical) {
        critical_label =
            plain_label(QStringLiteral("⚠️ This is a critical update. It is highly recommended to update."), 11,
                        false, QStringLiteral("#ff9800"), view_frame_, 400);
        column->addWidget(critical_label);
      }
      QFrame* notes = rounded_panel(QStringLiteral("#1e1e1e"), view_frame_);
      auto* notes_column = new QVBoxLayout(notes);
      notes_column->addWidget(plain_label(QStringLiteral("What's New:"), 12, true, {}, notes));
      changelog_label = plain_label(view_.changelog, 11, false, {}, notes, 400);
      changelog_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      notes_column->addWidget(changelog_label, 1);
      // The notes panel takes the spare height, which keeps the buttons at the bottom. The other
      // two views use an empty stretch for that.
      column->addWidget(notes, 1);
      if (view_.size_line) {
        size_label = plain_label(*view_.size_line, 10, false, QStringLiteral("#888888"), view_frame_);
        column->addWidget(size_label);
      }
      download_button = flat_button(QStringLiteral("Download Update"), 150, QStringLiteral("#4CAF50"),
                                    QStringLiteral("#45a049"), view_frame_);
      connect(download_button, &QPushButton::clicked, this, [this] { download(); });
      close_button = flat_button(QStringLiteral("Later"), 100, transparent, hover, view_frame_);
      buttons->addWidget(download_button);
      buttons->addWidget(close_button);
      break;
    }
    case UpdateView::Kind::UpToDate:
      heading = plain_label(QStringLiteral("You're Up to Date!"), 20, true, QStringLiteral("#4CAF50"), view_frame_);
      column->addWidget(heading, 0, Qt::AlignHCenter);
      column->addWidget(
          plain_label(QStringLiteral("Current Version: %1").arg(view_.current_version), 14, false, {}, view_frame_), 0,
          Qt::AlignHCenter);
      // Wrapped labels are centred by their own alignment: a layout flag would
      // give them a single line's height.
      column->addWidget(centred(
          plain_label(QStringLiteral("You have the latest version of Zelo AI Agent."), 12, false, {}, view_frame_, 400)));
      column->addStretch(1);
      close_button = flat_button(QStringLiteral("Close"), 100, transparent, hover, view_frame_);
      buttons->addWidget(close_button);
      break;
    case UpdateView::Kind::Failure:
      heading = plain_label(QStringLiteral("Update Check Failed"), 18, true, QStringLiteral("#dc3545"), view_frame_);
      column->addWidget(heading, 0, Qt::AlignHCenter);
      error_label = plain_label(view_.error, 12, false, QStringLiteral("#dc3545"), view_frame_, 400);
      column->addWidget(centred(error_label));
      column->addStretch(1);
      retry_button =
          flat_button(QStringLiteral("Retry"), 100, QStringLiteral("#007bff"), QStringLiteral("#0056b3"), view_frame_);
      // Without a runner the button is still shown but greyed out.
      retry_button->setEnabled(static_cast<bool>(check_runner_));
      connect(retry_button, &QPushButton::clicked, this, [this] { retry(); });
      close_button = flat_button(QStringLiteral("Close"), 100, transparent, hover, view_frame_);
      buttons->addWidget(retry_button);
      buttons->addWidget(close_button);
      break;
  }
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });
  buttons->setAlignment(Qt::AlignHCenter);
  column->addLayout(buttons);
}

void UpdateDialog::retry() {
  // The guard also covers direct calls: nothing happens without a runner, outside the failure
  // view, or while an earlier check is still running.
  if (!check_runner_ || !retry_button || !retry_button->isEnabled()) return;
  retry_button->setEnabled(false);  // one check at a time
  // The check may outlive the dialog. The QPointer becomes null when the dialog is destroyed, so a
  // late result is dropped instead of reaching a dead object.
  QPointer<UpdateDialog> self(this);
  check_runner_([self](const nlohmann::ordered_json& result) {
    // Rebuilding replaces the disabled button. If the check failed again, the new view brings a
    // fresh, enabled Retry.
    if (self) self->show_result(result);
  });
}

void UpdateDialog::download() {
  if (!is_browsable_url(view_.download_url)) return;
  // The address is trimmed and parsed exactly as in is_browsable_url(), so the URL opened is the
  // one that was checked. If the opener reports false, the dialog stays open and the user can try
  // again.
  if (opener_(QUrl(view_.download_url.trimmed(), QUrl::StrictMode))) close();
}

}  // namespace zelo::ui::dialogs
