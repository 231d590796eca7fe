// The account dialog offscreen against a loopback stand-in for the account
// service: the form's local checks, the replies shown in the error lines,
// the session it stores and removes, and a request abandoned on close.
#include "ui/dialogs/profile_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <memory>

#include "core/config/saved_profile_session_store.h"
#include "core/engine/account_client.h"
#include "support/loopback_http_server.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using nlohmann::ordered_json;
using zelo::test::ScriptedReply;
using zelo::ui::dialogs::AccountServices;
using zelo::ui::dialogs::ProfileDialog;

// It is appended to the base when the client's URL is built, so a dialog given a base ending in
// /none asks for /none/api/auth.php, and a route registered with the same prefix answers it.
constexpr const char* kAuthPath = "/api/auth.php";

// The lambdas handed to a dialog capture this fixture and write to its fields, so a dialog must be
// gone before the fixture is. Tests keep to that by holding their dialogs in local variables.
// GoogleTest builds a fresh fixture for each test, so counters and the token start from their
// initial values.
class ProfileDialogTest : public ::testing::Test {
 protected:
  // `base`: the service's origin; the loopback stand-in by default.
  AccountServices services(std::string base = {}) {
    if (base.empty()) base = server.base_url();
    zelo::engine::AccountServiceOptions o;
    o.url = QString::fromStdString(base) + kAuthPath;
    AccountServices s;
    // The session is split in two: the user record goes to a file in the temporary home, the token
    // goes through these three functions to the fixture. Both outlast a dialog, so a later dialog
    // in the same test finds what an earlier one stored.
    s.store = std::make_shared<zelo::config::SavedProfileSessionStore>(
        home.path(), zelo::config::SessionTokenAccess{[this] { return token; },
                                                      [this](const QString& t) {
                                                        // The refusal comes before the assignment, so a
                                                        // refused write leaves the earlier token as it was.
                                                        // The flag is read at the moment of the write, not
                                                        // when the dialog is made.
                                                        if (refuse_token) return false;
                                                        token = t;
                                                        return true;
                                                      },
                                                      [this] { return token_persists; }});
    s.client = std::make_shared<zelo::engine::AccountClient>(o);
    s.app_dir = home.path();
    s.clear_runtime_keys = [this] { ++keys_dropped; };
    s.refresh_remote_client = [this] { ++clients_renewed; };
    return s;
  }
  // Each call builds new services, but over the same home folder and token, so two dialogs in one
  // test share a saved session and a device id.
  std::unique_ptr<ProfileDialog> dialog(std::string base = {}) {
    return std::make_unique<ProfileDialog>(nullptr, services(std::move(base)),
                                           [this](const auto& user, const auto& tok) {
                                             // The callback is counted as well as recorded: after
                                             // a logout both values are empty, which looks the
                                             // same as never having been called.
                                             ++session_calls;
                                             last_user = user;
                                             last_token = tok;
                                           });
  }
  // Waits until the dialog's request has delivered its reply.
  static bool settled(ProfileDialog& d) {
    // Events are processed inside the condition because no event loop runs in a test body. Without
    // that the reply could not reach the dialog and the wait would not end in success.
    return zelo::test::wait_until([&] {
      QCoreApplication::processEvents();
      return !d.request_in_flight();
    });
  }
  // Needs the signed-out view, since the entries are null once a user is signed in. A failed
  // ASSERT here leaves only this helper, and the calling test goes on with its own checks.
  void sign_in(ProfileDialog& d, const QString& user, const QString& password) {
    d.username_entry->setText(user);
    d.password_entry->setText(password);
    d.login_button->click();
    ASSERT_TRUE(settled(d));
  }

  zelo::test::TempDir home;
  zelo::test::LoopbackHttpServer server;
  QString token;  // the protected setting
  bool refuse_token = false;   // the protected store refuses every write
  bool token_persists = true;  // false: the store keeps it in memory only
  // This counter and the next rise on sign-in and again on logout, because keys and clients made
  // for one account must not serve the next state.
  int keys_dropped = 0;
  int clients_renewed = 0;
  int session_calls = 0;
  std::optional<ordered_json> last_user;
  std::optional<QString> last_token;
};

TEST_F(ProfileDialogTest, SignInStoresTheSessionAndLogoutRemovesIt) {
  // The values are chosen to show what the view changes and what it leaves: the markup in the name
  // stays literal, "aDMIN" becomes "Admin", and the creation time is cut to its date, 2024-03-05.
  const ordered_json user{{"username", "<b>ada</b>"},
                          {"email", "ada@example.invalid"},
                          {"role", "aDMIN"},
                          {"created_at", "2024-03-05 10:11:12"}};
  server.route("POST", kAuthPath,
               ScriptedReply::json(ordered_json{{"success", true}, {"user", user}, {"token", "tok-9a7b"}}.dump()));
  auto d = dialog();
  ASSERT_NE(d->username_entry, nullptr);
  EXPECT_EQ(d->password_entry->echoMode(), QLineEdit::Password);
  // The blanks around the name are dropped before sending, while the password goes out exactly as
  // typed, its inner blank included.
  sign_in(*d, "  <b>ada</b> ", "s3cret pw");

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ordered_json::parse(sent[0].body),
            (ordered_json{
                {"username", "<b>ada</b>"}, {"password", "s3cret pw"}, {"device_id", d->device_id().toStdString()}}));
  // The whole file is compared, so a token written next to the user would fail here; the token
  // belongs in the protected setting alone.
  EXPECT_EQ(ordered_json::parse(home.read("user_session.json").toStdString()), (ordered_json{{"user", user}}));
  EXPECT_EQ(token, "tok-9a7b");
  EXPECT_EQ(keys_dropped, 1);
  EXPECT_EQ(clients_renewed, 1);
  EXPECT_EQ(session_calls, 1);
  EXPECT_EQ(last_token, QString("tok-9a7b"));
  EXPECT_TRUE(d->is_logged_in());

  // The signed-in view, the service's texts shown as they are.
  ASSERT_NE(d->welcome_label, nullptr);
  EXPECT_EQ(d->welcome_label->text(), "Welcome, <b>ada</b>!");
  // With automatic format detection Qt would render the tags as bold text, so the format is
  // checked as well as the string.
  EXPECT_EQ(d->welcome_label->textFormat(), Qt::PlainText);
  std::vector<QString> lines;
  for (QLabel* l : d->detail_lines) lines.push_back(l->text());
  EXPECT_EQ(lines, (std::vector<QString>{"Username: <b>ada</b>", "Email: ada@example.invalid", "Role: Admin",
                                         "Member since: 2024-03-05"}));
  EXPECT_EQ(d->status_label->text(), "✓ Signed in to ZeloNet");
  // Signing in replaces the form, and its pointers are reset to null. Test code must read the
  // members again after the view changes and not keep widget pointers from before.
  EXPECT_EQ(d->username_entry, nullptr);

  // Logout finishes within the click, so there is no wait before the checks.
  d->logout_button->click();
  EXPECT_FALSE(home.exists("user_session.json"));
  EXPECT_TRUE(token.isEmpty());
  EXPECT_EQ(session_calls, 2);
  EXPECT_FALSE(last_user);
  EXPECT_FALSE(last_token);
  EXPECT_EQ(keys_dropped, 2);
  EXPECT_EQ(clients_renewed, 2);
  ASSERT_NE(d->tabs, nullptr);
  EXPECT_EQ(d->tabs->tabText(0), "Login");
  EXPECT_EQ(d->tabs->tabText(1), "Register");
}

TEST_F(ProfileDialogTest, FailedRepliesShowInTheErrorLineAndStoreNothing) {
  // One server gives a different reply per path prefix, and the base of each case below picks the
  // prefix.
  server.route("POST", "/none" + std::string(kAuthPath), ScriptedReply::json(R"({"success":false})"));
  server.route("POST", "/html" + std::string(kAuthPath), ScriptedReply::json("<html>oops</html>"));
  // A failing HTTP status does not hide the service's own message: the body's error text is what
  // the user sees.
  server.route("POST", "/500" + std::string(kAuthPath),
               ScriptedReply::json(R"({"success":false,"error":"Server busy"})", 500));
  // A success reply without a token cannot make a session, so it is shown as an error and the user
  // in it is not stored.
  server.route("POST", "/notoken" + std::string(kAuthPath),
               ScriptedReply::json(R"({"success":true,"user":{"username":"ada"}})"));
  // No one listens on this port, so the connection is refused at once and the case needs no
  // timeout.
  const std::string refused = "http://127.0.0.1:" + std::to_string(zelo::test::closed_loopback_port());
  struct Case {
    std::string base;
    QString shown;  // the error line starts with it
  } cases[] = {
      {server.base_url() + "/none", "Login failed"},
      {server.base_url() + "/html", "API Error: "},
      {server.base_url() + "/500", "Server busy"},
      {server.base_url() + "/notoken", "Connection error: "},
      {refused, "Cannot connect to ZeloNet. Please check your internet connection."},
  };
  for (const auto& c : cases) {
    auto d = dialog(c.base);
    sign_in(*d, "ada", "pw");
    EXPECT_TRUE(d->login_error->text().startsWith(c.shown)) << c.base << ": " << d->login_error->text().toStdString();
    EXPECT_EQ(d->username_entry->text(), "ada");  // what was typed stays
    EXPECT_TRUE(d->login_button->isEnabled());
  }
  // Checked once after all the cases, since any one of them storing something would still show
  // here.
  EXPECT_FALSE(home.exists("user_session.json"));
  EXPECT_TRUE(token.isEmpty());
  EXPECT_EQ(session_calls, 0);
}

// The service accepted the password, but the protected store refused the
// token: nothing says "Signed in", nothing is stored, and the form says why.
TEST_F(ProfileDialogTest, ATokenTheStoreRefusesIsNoSignInAndTheFormSaysSo) {
  server.route("POST", kAuthPath,
               ScriptedReply::json(R"({"success":true,"user":{"username":"ada"},"token":"tok-refused"})"));
  refuse_token = true;
  auto d = dialog();
  sign_in(*d, "ada", "pw");
  // The status label exists only in the signed-in view, so null proves that the view did not
  // switch.
  EXPECT_EQ(d->status_label, nullptr) << "the signed-out view stays";
  ASSERT_NE(d->login_error, nullptr);
  EXPECT_EQ(d->login_error->text(), "Sign-in could not be kept: the protected store refused the session token");
  EXPECT_FALSE(d->is_logged_in());
  EXPECT_FALSE(home.exists("user_session.json"));
  EXPECT_TRUE(token.isEmpty());
  EXPECT_EQ(session_calls, 0);
}

// A store that keeps the token in memory only: the session works now, and
// the view says for how long.
TEST_F(ProfileDialogTest, ASessionKeptInMemoryShowsHowLongItLasts) {
  server.route("POST", kAuthPath, ScriptedReply::json(R"({"success":true,"user":{"username":"ada"},"token":"tok-1"})"));
  // Only the reported lifetime changes; the token is still accepted, so the headline is the same
  // as for a lasting session and the detail line carries the difference.
  token_persists = false;
  auto d = dialog();
  sign_in(*d, "ada", "pw");
  ASSERT_NE(d->status_label, nullptr);
  EXPECT_EQ(d->status_label->text(), "✓ Signed in to ZeloNet");
  EXPECT_EQ(d->status_detail->text(),
            "Your ZeloNet session is active until the application closes: no system credential store is available "
            "to keep it.");
}

TEST_F(ProfileDialogTest, LocalChecksSendNothingAndRegistrationShowsItsOutcome) {
  // The queued reply is used up by the first request and the route answers those after it, so the
  // first registration succeeds and the second is told the name is taken.
  server.queue_reply("POST", kAuthPath, ScriptedReply::json(R"({"success":true})"));
  server.route("POST", kAuthPath, ScriptedReply::json(R"({"success":false,"error":"Username taken"})"));
  auto d = dialog();
  // Three blanks count as an empty name, because the name is trimmed before the check.
  d->username_entry->setText("   ");
  d->password_entry->setText("pw");
  d->login_button->click();
  EXPECT_EQ(d->login_error->text(), "Please enter both username and password");

  d->reg_username_entry->setText("ab");
  d->reg_email_entry->setText("ab@example.invalid");
  // Three characters, one below the minimum; the other fields are filled and the two passwords
  // agree, so length is the only reason to refuse.
  d->reg_password_entry->setText("abc");
  d->reg_confirm_entry->setText("abc");
  d->register_button->click();
  EXPECT_EQ(d->register_error->text(), "Password must be at least 4 characters");
  EXPECT_TRUE(server.requests().empty());

  d->reg_username_entry->setText("a-name-of-thirty-characters-xx");
  // Exactly four characters, the shortest password the form accepts.
  d->reg_password_entry->setText("abcd");
  d->reg_confirm_entry->setText("abcd");
  Q_EMIT d->reg_confirm_entry->returnPressed();  // Enter in the confirmation field
  ASSERT_TRUE(settled(*d));
  // The error label also carries the good news, so the colour in its style sheet is what tells the
  // outcomes apart.
  EXPECT_EQ(d->register_error->text(), "Registration successful! Check your email.");
  EXPECT_TRUE(d->register_error->styleSheet().contains("#28a745"));
  EXPECT_FALSE(d->is_logged_in());  // registering does not sign in

  // The fields are not filled again: what they hold after the success still passes the local
  // checks, and a second request goes out.
  d->register_button->click();
  ASSERT_TRUE(settled(*d));
  EXPECT_EQ(d->register_error->text(), "Username taken");
  EXPECT_TRUE(d->register_error->styleSheet().contains("#dc3545"));
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  // Registration uses the same path as sign-in with an action in the query, and the routes above
  // match without naming the query.
  EXPECT_EQ(sent[0].target, std::string(kAuthPath) + "?action=register");
  EXPECT_EQ(ordered_json::parse(sent[0].body)["email"], "ab@example.invalid");
}

TEST_F(ProfileDialogTest, DeviceIdIsMadeOnceAndSentByEveryDialog) {
  EXPECT_FALSE(home.exists("device_id.txt"));
  // This dialog is destroyed at the end of the statement, so the second one can only get the same
  // id from the file.
  const QString first = dialog()->device_id();
  EXPECT_EQ(first.size(), 36);
  EXPECT_EQ(home.read("device_id.txt"), first.toUtf8());  // no line end
  server.route("POST", kAuthPath, ScriptedReply::json(R"({"success":false})"));
  auto d = dialog();
  EXPECT_EQ(d->device_id(), first);
  sign_in(*d, "ada", "pw");
  EXPECT_EQ(ordered_json::parse(server.requests().at(0).body)["device_id"], first.toStdString());
}

TEST_F(ProfileDialogTest, SignedInViewFollowsTheSavedSession) {
  // The record lacks a name, a role and a creation date. The greeting falls back to "User", the
  // name line to "N/A", and the other two lines are left out, which gives two lines.
  home.write("user_session.json", R"({"user": {"email": "x@example.invalid"}})");
  auto d = dialog();
  ASSERT_NE(d->welcome_label, nullptr);
  EXPECT_EQ(d->welcome_label->text(), "Welcome, User!");
  EXPECT_EQ(d->detail_lines.size(), 2u);  // no role, no date of joining
  EXPECT_EQ(d->detail_lines[0]->text(), "Username: N/A");
  EXPECT_EQ(d->status_label->text(), "⚠ Session loaded locally");
  // A user file alone is not a sign-in: with no token the view shows the saved data but the dialog
  // does not count as logged in.
  EXPECT_FALSE(d->is_logged_in());
  // The next dialog reads the session again.
  token = "tok-1";
  EXPECT_EQ(dialog()->status_label->text(), "✓ Signed in to ZeloNet");
}

TEST_F(ProfileDialogTest, ClosingAbandonsARequestInFlight) {
  // Declared before the dialog so that it outlives the request. It never replies, so the request
  // is certain to be still in flight at the checks below.
  zelo::test::SilentListener silent;
  auto d = dialog("http://127.0.0.1:" + std::to_string(silent.port()));
  d->show();
  d->username_entry->setText("ada");
  d->password_entry->setText("pw");
  d->login_button->click();
  EXPECT_TRUE(d->request_in_flight());
  EXPECT_FALSE(d->login_button->isEnabled());
  EXPECT_FALSE(d->register_button->isEnabled());
  d->close();
  d.reset();  // joins the request thread: the stop ends the wait at once
  // Gives events queued before the dialog went away a chance to run; none of them may store a
  // session or call back.
  QCoreApplication::processEvents();
  EXPECT_FALSE(home.exists("user_session.json"));
  EXPECT_EQ(session_calls, 0);
}

}  // namespace
