#pragma once
// The update dialog: the result of one update check as a failure (with
// Retry), a newer version (notes, size, Download) or the current version.
//
// What it shows is a pure function of the result (describe_update), so the
// choices can be tested without widgets. Every text from the service is
// shown as plain text. Download opens only an http(s) address with a host,
// through an injectable opener: the address comes from the network, and a
// local file or a custom scheme would start a program.
//
// Retry hands the check to a runner that does it off the UI thread and
// delivers the result back on it; a dialog closed meanwhile ignores it.
// UI thread only.
#include <QString>
#include <QUrl>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "ui/dialogs/themed_toplevel.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zelo::ui::dialogs {

struct UpdateView {
  enum class Kind { Failure, Update, UpToDate };
  Kind kind = Kind::Failure;
  QString current_version;  // "N/A" when missing
  QString latest_version;   // "N/A" when missing
  bool critical = false;
  QString changelog;                 // "No changelog available." when missing
  std::optional<QString> size_line;  // only for a positive file_size
  QString download_url;
  QString error;  // "Unknown error occurred" when missing
};

UpdateView describe_update(const nlohmann::ordered_json& info);

// True for an http or https address with a host; nothing else is opened.
bool is_browsable_url(const QString& address);

// Opens an address in the user's browser; true when it was handed over.
using UrlOpener = std::function<bool(const QUrl&)>;
// Runs one update check away from the UI thread and calls `done` with its
// result on the UI thread.
using UpdateCheckRunner = std::function<void(std::function<void(const nlohmann::ordered_json&)> done)>;

class UpdateDialog : public ThemedToplevel {
  Q_OBJECT
 public:
  // Builds the view for `update_info`; show_modal shows it. Without a
  // runner Retry does nothing; without an opener the system's browser is used.
  UpdateDialog(QWidget* parent, nlohmann::ordered_json update_info, UpdateCheckRunner check_runner = {},
               UrlOpener opener = {});

  const nlohmann::ordered_json& update_info() const { return update_info_; }
  const UpdateView& view() const { return view_; }

  // Runs the check again; its result replaces the view in this window.
  void retry();
  // Opens the download address and closes; stays open without a usable one.
  void download();
  // Replaces the result and rebuilds the view.
  void show_result(const nlohmann::ordered_json& update_info);

  // The current view's widgets (null when the view has none).
  QLabel* heading = nullptr;
  QLabel* changelog_label = nullptr;
  QLabel* size_label = nullptr;
  QLabel* critical_label = nullptr;
  QLabel* error_label = nullptr;
  QLabel* latest_label = nullptr;
  QPushButton* download_button = nullptr;
  QPushButton* retry_button = nullptr;
  QPushButton* close_button = nullptr;  // "Later" in the update view

 private:
  void build_view();

  nlohmann::ordered_json update_info_;
  UpdateView view_;
  UpdateCheckRunner check_runner_;
  UrlOpener opener_;
  QWidget* view_frame_ = nullptr;
};

}  // namespace zelo::ui::dialogs
