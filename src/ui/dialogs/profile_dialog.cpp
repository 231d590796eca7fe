/*
 * Lets the user sign in, register and sign out, and shows the account when a user is stored. The
 * account session decides which of two views build_content() makes, so each change of the session
 * is followed by a rebuild. Network calls go through start_request(): the call runs on a worker
 * thread, and its reply comes back to the UI thread as a queued call. A generation number and a
 * stop signal keep a late reply from touching a dialog that was closed in the meantime.
 */
#include "ui/dialogs/profile_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/config/saved_profile_session_store.h"
#include "core/engine/account_client.h"
#include "core/engine/account_session.h"
#include "ui/dialogs/dialog_widgets.h"

namespace zelo::ui::dialogs {

using nlohmann::ordered_json;

namespace {

constexpr const char* kErrorColour = "#dc3545";
constexpr const char* kSuccessColour = "#28a745";

// Reads a field as text whatever its JSON type: a string as it is, other values as their JSON
// text, so the number 42 gives "42". A missing or null field gives an empty string, which the
// callers treat as not known.
QString record_text(const ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

QLineEdit* entry(const QString& hint, bool masked, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setPlaceholderText(hint);
  e->setFixedWidth(400);
  if (masked) {
    e->setEchoMode(QLineEdit::Password);
    // Each typed character shows as "●".
    e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 9679; }"));
  }
  return e;
}

// Setting a style sheet replaces the whole former one, so the transparent background is given
// again with each colour.
void set_colour(QLabel* label, const char* colour) {
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
}

}  // namespace

// Makes the session before the first view, because build_content() asks it for the user. The
// session works on the same store that services_ keeps.
ProfileDialog::ProfileDialog(QWidget* parent, AccountServices services, SessionCallback on_session_changed,
                             LoginCallback on_login_callback)
    : ThemedToplevel(parent, QStringLiteral("Profile - ZeloNet"), 500, 600, {}, {false, false}),
      services_(std::move(services)),
      on_session_changed_(std::move(on_session_changed)),
      on_login_callback_(std::move(on_login_callback)) {
  // Sent with both login and registration requests.
  device_id_ = config::read_or_make_device_id(services_.app_dir);
  engine::AccountEffects effects{services_.clear_runtime_keys, services_.refresh_remote_client};
  session_ = std::make_unique<engine::AccountSession>(services_.store, std::move(effects));
  auto* outer = new QVBoxLayout(content_frame);
  outer->setContentsMargins(20, 20, 20, 20);
  // An empty placeholder: build_content() swaps the frame inside the layout, so the layout must
  // already hold one.
  view_frame_ = new QWidget(content_frame);
  outer->addWidget(view_frame_);
  build_content();
}

// The worker captures `this`, so it has to end before any member is destroyed. Qt discards a
// queued call whose receiver is gone.
ProfileDialog::~ProfileDialog() {
  // A reply still on its way is dropped; the transfer ends at the stop.
  request_thread_.stop_and_join();
}

// These read from the session at each call and keep no copy here, so they follow a login or logout
// at once.
bool ProfileDialog::is_logged_in() const { return session_->is_logged_in(); }
std::optional<ordered_json> ProfileDialog::get_user() const { return session_->user(); }
std::optional<QString> ProfileDialog::get_token() const { return session_->token(); }
bool ProfileDialog::request_in_flight() const { return busy_; }

// Asks the worker to stop without waiting for it, so closing is not held up by the network. The
// join comes later, in start_request() or the destructor.
void ProfileDialog::done(int result) {
  // Closing abandons a request in flight: its reply must store nothing.
  request_thread_.request_stop();
  // The stop alone is not enough: a reply may have passed the worker's stop check and be waiting
  // in the event queue. The new number makes that call return without effect.
  ++request_generation_;
  set_busy(false);
  ThemedToplevel::done(result);
}

// Replaces the whole view with one that fits the session. The steps depend on their order: swap
// the frame, delete the old one, clear the pointers into it, then build and wire the new widgets.
void ProfileDialog::build_content() {
  QWidget* old = view_frame_;
  view_frame_ = new QWidget(content_frame);
  // The layout hands back the item that held the old frame; it is ours.
  delete content_frame->layout()->replaceWidget(old, view_frame_);
  delete old;
  // These pointed into the frame just deleted. A null pointer is also how the other methods see
  // that a widget does not belong to the current view.
  welcome_label = status_label = status_detail = login_error = register_error = nullptr;
  detail_lines.clear();
  logout_button = login_button = register_button = close_button = nullptr;
  tabs = nullptr;
  username_entry = password_entry = reg_username_entry = reg_email_entry = reg_password_entry = reg_confirm_entry =
      nullptr;
  // The user alone decides the view; a user without a token still gets the signed-in one, with a
  // different status.
  if (session_->user())
    build_signed_in(view_frame_);
  else
    build_signed_out(view_frame_);
  // Both builders must create close_button, since it is connected here without a check.
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });
  // New buttons start enabled, so the current busy state is applied to them again.
  set_busy(busy_);
}

// Requires a stored user; build_content() checks that before calling.
void ProfileDialog::build_signed_in(QWidget* frame) {
  const ordered_json& user = *session_->user();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  // A record without a username gives "Welcome, User!" in the heading but "Username: N/A" in the
  // details.
  const QString name = record_text(user, "username");
  welcome_label = plain_label(QStringLiteral("Welcome, %1!").arg(name.isEmpty() ? QStringLiteral("User") : name), 18,
                              true, {}, frame);
  column->addWidget(welcome_label, 0, Qt::AlignHCenter);

  QFrame* info = rounded_panel(QStringLiteral("#2b2b2b"), frame);
  auto* lines = new QVBoxLayout(info);
  const auto or_na = [](const QString& value) { return value.isEmpty() ? QStringLiteral("N/A") : value; };
  detail_lines.push_back(plain_label(QStringLiteral("Username: %1").arg(or_na(name)), 12, false, {}, info));
  detail_lines.push_back(
      plain_label(QStringLiteral("Email: %1").arg(or_na(record_text(user, "email"))), 12, false, {}, info));
  if (const QString role = record_text(user, "role"); !role.isEmpty()) {
    // Only the first letter stays a capital: "ADMIN" and "admin" both show as "Admin". Without a
    // role the line is left out.
    const QString shown = role.left(1).toUpper() + role.mid(1).toLower();
    detail_lines.push_back(plain_label(QStringLiteral("Role: %1").arg(shown), 12, false, {}, info));
  }
  // The contains() test has to come first, because operator[] on a const JSON object needs the key
  // to exist.
  if (user.contains("created_at") && !user["created_at"].is_null()) {
    // An ISO timestamp begins with its date in the form YYYY-MM-DD, so the first ten characters
    // drop the time.
    detail_lines.push_back(plain_label(QStringLiteral("Member since: %1").arg(record_text(user, "created_at").left(10)),
                                       12, false, {}, info));
  }
  for (QLabel* line : detail_lines) lines->addWidget(line, 0, Qt::AlignLeft);
  column->addWidget(info);

  // The status has three forms: a token that the store keeps, a token that lasts until the
  // application closes, and a user with no token at all.
  if (session_->token()) {
    status_label = plain_label(QStringLiteral("✓ Signed in to ZeloNet"), 12, false, QStringLiteral("#4CAF50"), frame);
    const QString detail = services_.store->token_persists()
                               ? QStringLiteral("Your ZeloNet session is active on this device.")
                               : QStringLiteral("Your ZeloNet session is active until the application closes: no "
                                                "system credential store is available to keep it.");
    status_detail = plain_label(detail, 11, false, {}, frame, 400);
  } else {
    status_label = plain_label(QStringLiteral("⚠ Session loaded locally"), 12, false, QStringLiteral("#facc15"), frame);
    status_detail =
        plain_label(QStringLiteral("Open the profile dialog again to re-authenticate if sync actions fail."), 11, false,
                    {}, frame, 400);
  }
  column->addWidget(status_label, 0, Qt::AlignHCenter);
  status_detail->setAlignment(Qt::AlignHCenter);
  column->addWidget(status_detail);
  column->addStretch(1);

  logout_button =
      flat_button(QStringLiteral("Logout"), 200, QStringLiteral("#dc3545"), QStringLiteral("#c82333"), frame);
  connect(logout_button, &QPushButton::clicked, this, [this] { logout(); });
  close_button =
      flat_button(QStringLiteral("Close"), 200, QStringLiteral("transparent"), QStringLiteral("#333333"), frame);
  column->addWidget(logout_button, 0, Qt::AlignHCenter);
  column->addWidget(close_button, 0, Qt::AlignHCenter);
}

// Builds the Login and Register tabs. Their error labels start empty and are filled by the field
// checks or by the reply.
void ProfileDialog::build_signed_out(QWidget* frame) {
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(plain_label(QStringLiteral("Connect to ZeloNet"), 20, true, {}, frame), 0, Qt::AlignHCenter);
  QLabel* intro =
      plain_label(QStringLiteral("Login or create an account to sync with ZeloNet"), 12, false, {}, frame, 400);
  intro->setAlignment(Qt::AlignHCenter);
  // Placed without an alignment flag, so the layout gives the wrapped text
  // the height of all its lines.
  column->addWidget(intro);

  tabs = new QTabWidget(frame);
  tabs->setFixedWidth(450);

  auto* login_page = new QWidget(tabs);
  auto* login_column = new QVBoxLayout(login_page);
  login_column->addWidget(plain_label(QStringLiteral("Username:"), 12, false, {}, login_page));
  username_entry = entry(QStringLiteral("Enter your ZeloNet username"), false, login_page);
  login_column->addWidget(username_entry);
  login_column->addWidget(plain_label(QStringLiteral("Password:"), 12, false, {}, login_page));
  password_entry = entry(QStringLiteral("Enter your password"), true, login_page);
  login_column->addWidget(password_entry);
  login_error = plain_label(QString(), 11, false, QString::fromLatin1(kErrorColour), login_page, 400);
  login_column->addWidget(login_error);
  login_button =
      flat_button(QStringLiteral("Login"), 200, QStringLiteral("#007bff"), QStringLiteral("#0056b3"), login_page);
  login_column->addWidget(login_button, 0, Qt::AlignHCenter);
  login_column->addStretch(1);
  connect(login_button, &QPushButton::clicked, this, [this] { login(); });
  // Return reaches login() even while the button is disabled, so login() has to check busy_
  // itself.
  connect(password_entry, &QLineEdit::returnPressed, this, [this] { login(); });
  tabs->addTab(login_page, QStringLiteral("Login"));

  auto* scroll = new QScrollArea(tabs);
  // A fixed size smaller than the full form, which scrolls inside its tab instead of making the
  // dialog taller.
  scroll->setFixedSize(430, 320);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* form = new QWidget(scroll);
  auto* form_column = new QVBoxLayout(form);
  // Adds a caption with its input below and returns the input, so the form reads from top to
  // bottom in the order of the calls.
  const auto field = [&](const QString& caption, const QString& hint, bool masked) {
    form_column->addWidget(plain_label(caption, 12, false, {}, form));
    QLineEdit* e = entry(hint, masked, form);
    form_column->addWidget(e);
    return e;
  };
  reg_username_entry = field(QStringLiteral("Username:"), QStringLiteral("Choose a username (4-25 chars)"), false);
  reg_email_entry = field(QStringLiteral("Email:"), QStringLiteral("you@example.com"), false);
  reg_password_entry = field(QStringLiteral("Password:"), QStringLiteral("Min 4 characters"), true);
  reg_confirm_entry = field(QStringLiteral("Confirm Password:"), QStringLiteral("Re-enter password"), true);
  register_error = plain_label(QString(), 11, false, QString::fromLatin1(kErrorColour), form, 400);
  form_column->addWidget(register_error);
  register_button =
      flat_button(QStringLiteral("Create Account"), 200, QStringLiteral("#28a745"), QStringLiteral("#1e7e34"), form);
  form_column->addWidget(register_button, 0, Qt::AlignHCenter);
  scroll->setWidget(form);
  connect(register_button, &QPushButton::clicked, this, [this] { register_account(); });
  // As on the login page, Return in the last field submits, and the busy check is in
  // register_account().
  connect(reg_confirm_entry, &QLineEdit::returnPressed, this, [this] { register_account(); });
  tabs->addTab(scroll, QStringLiteral("Register"));

  column->addWidget(tabs, 1, Qt::AlignHCenter);
  username_entry->setFocus();
  close_button =
      flat_button(QStringLiteral("Close"), 200, QStringLiteral("transparent"), QStringLiteral("#333333"), frame);
  column->addWidget(close_button, 0, Qt::AlignHCenter);
}

// Disables just the two submit buttons, and either may be null in the signed-in view. The inputs
// stay editable, which does not affect a running request, as it works on copies of their text.
void ProfileDialog::set_busy(bool busy) {
  busy_ = busy;
  for (QPushButton* b : {login_button, register_button})
    if (b) b->setEnabled(!busy);
}

// One label carries both refusals and success, so the colour is set again with each text. Does
// nothing when the view has no registration form.
void ProfileDialog::set_register_message(const QString& text, bool ok) {
  if (!register_error) return;
  register_error->setText(text);
  set_colour(register_error, ok ? kSuccessColour : kErrorColour);
}

// Runs `ask` on the worker and then `finish` on the UI thread with the reply. `ask` must therefore
// use only what it captured and no widgets, while `finish` may change the view. `finish` is not
// called if the request was stopped or the dialog closed before the reply arrived.
void ProfileDialog::start_request(std::function<ordered_json(const common::StopEvent&)> ask,
                                  std::function<void(const ordered_json&)> finish) {
  // Waits on the UI thread until the earlier worker has ended.
  request_thread_.stop_and_join();  // an abandoned request ends at its stop
  set_busy(true);
  // The request remembers its own number. If it runs as 1 and the dialog closes, the counter goes
  // to 2, and the reply marked 1 is ignored.
  const uint64_t generation = ++request_generation_;
  request_thread_.start("account_request", [this, generation, ask = std::move(ask),
                                            finish = std::move(finish)](const common::StopEvent& stop) {
    ordered_json reply = ask(stop);
    // The stop may have been set while `ask` was running; its reply is then not posted.
    if (stop.is_set()) return;
    // The dialog joins this thread before it goes, so it is still here.
    QMetaObject::invokeMethod(
        this,
        [this, generation, finish, reply = std::move(reply)] {
          if (generation != request_generation_) return;  // closed or superseded meanwhile
          // Posting the reply was the worker's last act, so this join has next to nothing to wait
          // for.
          request_thread_.stop_and_join();
          // Comes before `finish`, which may rebuild the view: build_content() applies busy_ to
          // the new buttons, and they would stay disabled if it were still set.
          set_busy(false);
          finish(reply);
        },
        Qt::QueuedConnection);
  });
}

// Checks the fields, sends the request and, if the service accepts, stores the session and
// rebuilds the view. Does nothing while a request runs or when the login form is not shown.
void ProfileDialog::login() {
  if (busy_ || !username_entry) return;
  // The name is trimmed but the password is not, since spaces can be part of a password.
  const QString username = username_entry->text().trimmed();
  const QString password = password_entry->text();
  // A refusal is shown at once and no request is sent.
  if (auto refusal = engine::check_login_fields(username, password)) {
    login_error->setText(*refusal);
    return;
  }
  login_error->clear();
  // Copied into locals so that the worker does not read the dialog's members from its own thread.
  auto client = services_.client;
  const QString device = device_id_;
  start_request([client, username, password,
                 device](const common::StopEvent& stop) { return client->login(username, password, device, &stop); },
                [this](const ordered_json& reply) {
                  const engine::LoginOutcome outcome = engine::read_login_reply(reply);
                  // The form stays as it is, with its text, so the user can correct it and try
                  // again.
                  if (!outcome.signed_in) {
                    if (login_error) login_error->setText(outcome.error);
                    return;
                  }
                  // A failure is logged by the session and leaves the
                  // signed-out view in place, saying why: the service
                  // accepted the password, but no session was kept.
                  const auto stored = session_->store_session(outcome.user, outcome.token, on_session_changed_);
                  // Asks the session and not the reply, so the callback runs only when the session
                  // really holds a user.
                  if (session_->user() && on_login_callback_) on_login_callback_(*session_->user());
                  build_content();
                  // Set after the rebuild, because build_content() makes a new, empty login_error;
                  // a text set earlier would vanish with the old label. In the signed-in view the
                  // pointer is null and nothing is shown.
                  if (!stored && login_error) {
                    login_error->setText(QStringLiteral("Sign-in could not be kept: %1")
                                             .arg(stored.error()));
                  }
                });
}

// Creates an account but stores no session: the form stays open with the result, and the user
// signs in on the other tab.
void ProfileDialog::register_account() {
  if (busy_ || !reg_username_entry) return;
  const QString username = reg_username_entry->text().trimmed();
  const QString email = reg_email_entry->text().trimmed();
  const QString password = reg_password_entry->text();
  // The confirmation is used for this check alone and is not sent.
  if (auto refusal = engine::check_registration_fields(username, email, password, reg_confirm_entry->text())) {
    set_register_message(*refusal, false);
    return;
  }
  // Clears the message of an earlier attempt, so it is not taken for the result of this one.
  set_register_message(QString(), false);
  auto client = services_.client;
  const QString device = device_id_;
  start_request(
      [client, username, email, password, device](const common::StopEvent& stop) {
        return client->register_account(username, email, password, device, &stop);
      },
      [this](const ordered_json& reply) {
        const engine::RegisterOutcome outcome = engine::read_register_reply(reply);
        // The outcome brings its own text for both cases; the flag only chooses green or red.
        set_register_message(outcome.text, outcome.registered);
      });
}

// Signs out first, because build_content() picks the view from the session. No request is started,
// so the signed-out form appears at once.
void ProfileDialog::logout() {
  session_->sign_out(on_session_changed_);
  build_content();
}

}  // namespace zelo::ui::dialogs
