#pragma once
// The account dialog: signs the user in to the maker's service or registers
// a new account, shows the signed-in account, and signs out.
//
// Two views, chosen from the session whenever the content is (re)built:
// signed in (the account record, the session's state, Logout) and signed out
// (Login and Register tabs). Every text from the service or the session file
// is shown as plain text.
//
// Requests run on the dialog's own thread while the form's buttons are
// disabled; the reply is handled back on the UI thread. Closing the dialog
// abandons a request in flight: its reply is dropped and nothing is stored.
// Every failure ends as a text in the form's error line; the dialog stays
// open and keeps what was typed. The password goes only into the request.
//
// UI thread only.
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/common/owned_thread.h"
#include "ui/dialogs/themed_toplevel.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace zelo::config {
class SavedProfileSessionStore;
}
namespace zelo::engine {
class AccountClient;
class AccountSession;
struct AccountEffects;
}  // namespace zelo::engine

namespace zelo::ui::dialogs {

// What the dialog works with; the application passes its own.
struct AccountServices {
  std::shared_ptr<config::SavedProfileSessionStore> store;
  std::shared_ptr<engine::AccountClient> client;
  // Where device_id.txt lives.
  QString app_dir;
  // Null members: the process's own effects (lent keys, model client).
  std::function<void()> clear_runtime_keys;
  std::function<void()> refresh_remote_client;
};

class ProfileDialog : public ThemedToplevel {
  Q_OBJECT
 public:
  using SessionCallback =
      std::function<void(const std::optional<nlohmann::ordered_json>& user, const std::optional<QString>& token)>;
  using LoginCallback = std::function<void(const nlohmann::ordered_json& user)>;

  // Reads or makes the device id and loads the saved session; show_modal
  // shows it.
  ProfileDialog(QWidget* parent, AccountServices services, SessionCallback on_session_changed = {},
                LoginCallback on_login_callback = {});
  ~ProfileDialog() override;

  bool is_logged_in() const;
  std::optional<nlohmann::ordered_json> get_user() const;
  std::optional<QString> get_token() const;
  const QString& device_id() const { return device_id_; }
  // True while a request waits for its reply.
  bool request_in_flight() const;

  void login();
  void register_account();
  void logout();
  // Destroys the current view and builds the one for the session's state.
  void build_content();

  // The current view's widgets (null when the view has none).
  QLabel* welcome_label = nullptr;
  QLabel* status_label = nullptr;
  QLabel* status_detail = nullptr;
  std::vector<QLabel*> detail_lines;  // username, email, role, member since
  QPushButton* logout_button = nullptr;
  QTabWidget* tabs = nullptr;
  QLineEdit* username_entry = nullptr;
  QLineEdit* password_entry = nullptr;
  QLabel* login_error = nullptr;
  QPushButton* login_button = nullptr;
  QLineEdit* reg_username_entry = nullptr;
  QLineEdit* reg_email_entry = nullptr;
  QLineEdit* reg_password_entry = nullptr;
  QLineEdit* reg_confirm_entry = nullptr;
  QLabel* register_error = nullptr;
  QPushButton* register_button = nullptr;
  QPushButton* close_button = nullptr;

 protected:
  void done(int result) override;

 private:
  void build_signed_in(QWidget* frame);
  void build_signed_out(QWidget* frame);
  void set_busy(bool busy);
  void set_register_message(const QString& text, bool ok);
  // Runs `ask` on the request thread and `finish` with its reply on the UI
  // thread, unless the dialog was closed meanwhile.
  void start_request(std::function<nlohmann::ordered_json(const common::StopEvent&)> ask,
                     std::function<void(const nlohmann::ordered_json&)> finish);

  AccountServices services_;
  std::unique_ptr<engine::AccountSession> session_;
  SessionCallback on_session_changed_;
  LoginCallback on_login_callback_;
  QString device_id_;
  QWidget* view_frame_ = nullptr;
  common::OwnedThread request_thread_;
  // Counts requests and closings: a reply is taken only by the request that
  // is still the current one.
  uint64_t request_generation_ = 0;
  bool busy_ = false;
};

}  // namespace zelo::ui::dialogs
