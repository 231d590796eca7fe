// The account service client against a loopback stand-in, and the signed-in
// session with the real settings (a temporary folder, the protected store in
// memory) and the real model-configuration client, whose next request must
// carry the new account's token.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "core/config/in_memory_secret_store.h"
#include "core/config/provider_settings.h"
#include "core/config/saved_profile_session_store.h"
#include "core/config/settings_access.h"
#include "core/config/settings_manager.h"
#include "core/engine/account_client.h"
#include "core/engine/account_session.h"
#include "core/engine/remote_model_client.h"
#include "core/services/app_services.h"
#include "support/hang_guard.h"
#include "support/loopback_http_server.h"
#include "support/named_log_capture.h"
#include "support/refusing_secret_store.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

namespace zelo::engine {
namespace {

using nlohmann::ordered_json;
using test::ScriptedReply;

// Checks signing in from three sides: the requests the client sends, the plain functions that
// judge form fields and replies, and the session that keeps the result. The client tests talk to a
// loopback server and expect local failures to come back as JSON objects of the same shape as the
// service's own refusals. The form and reply tables need no server. The session tests share a
// fixture that composes services over a temporary folder before each test and puts the earlier
// settings source back afterwards. They judge a sign-in by its traces: the session file, the
// secret store, and the token in the next model-configuration request.
constexpr const char* kAuthPath = "/api/auth.php";

AccountServiceOptions at(const std::string& base, long reply_timeout_ms = 30000) {
  AccountServiceOptions o;
  o.url = QString::fromStdString(base) + kAuthPath;
  o.reply_timeout_ms = reply_timeout_ms;
  return o;
}

TEST(AccountClient, RequestsPostTheFieldsInOrderToTheAction) {
  test::LoopbackHttpServer server;
  // One route answers both calls below, because the query that names the action plays no part in
  // the match. The registration therefore gets the login reply, which does no harm, as only its
  // request is examined.
  server.route("POST", kAuthPath, ScriptedReply::json(R"({"success":true,"token":"t-1","user":{"username":"ada"}})"));
  AccountClient client(at(server.base_url()));
  // The client hands back the service's JSON as parsed. Whether it amounts to a sign-in is decided
  // later, by read_login_reply.
  EXPECT_EQ(client.login("ada", " pa ss ", "dev-1"),
            ordered_json::parse(R"({"success":true,"token":"t-1","user":{"username":"ada"}})"));
  client.register_account("bob1", "bob@example.invalid", "secret", "dev-1");
  const auto sent = server.requests();
  // An assertion rather than an expectation, since the lines below index both requests.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, std::string(kAuthPath) + "?action=login");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  // The password goes as typed, spaces included; the order of the fields is
  // what the service reads.
  EXPECT_EQ(sent[0].body, R"({"username":"ada","password":" pa ss ","device_id":"dev-1"})");
  EXPECT_EQ(sent[1].target, std::string(kAuthPath) + "?action=register");
  EXPECT_EQ(sent[1].body,
            R"({"username":"bob1","email":"bob@example.invalid","password":"secret","device_id":"dev-1"})");
}

TEST(AccountClient, RepliesAndLocalFailuresTable) {
  test::LoopbackHttpServer server;
  server.route("POST", "/500", ScriptedReply::json(R"({"success":false,"error":"Invalid credentials"})", 500));
  server.route("POST", "/html", ScriptedReply::json("<html>down</html>", 502));
  server.route("POST", "/list", ScriptedReply::json("[1]"));
  ScriptedReply endless;
  // One 64 KB chunk sent over and over without a pause. Sixteen of them make 1 MB, so the client's
  // size limit is reached long before the reply time-out.
  endless.chunks = {{std::string(64 * 1024, 'x'), 0}};
  endless.repeat_chunks = true;
  server.route("POST", "/endless", endless);
  test::SilentListener silent;
  // Nothing listens on this port, so the connection is refused at once. That is a different
  // failure, with a different text, from the listener that takes a connection and stays silent.
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.port());
  struct Case {
    const char* label;
    std::string url;
    ordered_json expected;  // null: only the prefix of `error` is checked
    const char* error_prefix;
  } cases[] = {
      {"an error status still carries the service's JSON", server.base_url() + "/500",
       ordered_json::parse(R"({"success":false,"error":"Invalid credentials"})"), ""},
      {"a reply that is not an object is handed on", server.base_url() + "/list", ordered_json::parse("[1]"), ""},
      {"no connection", refused, {{"success", false}, {"error", kCannotConnectText}}, ""},
      {"a silent server", quiet, {{"success", false}, {"error", kTimeoutText}}, ""},
      {"a body that is not JSON", server.base_url() + "/html", nullptr, "API Error: "},
      {"a body without end is cut at 1 MB", server.base_url() + "/endless", nullptr, "API Error: "},
  };
  for (const auto& c : cases) {
    AccountServiceOptions o;
    o.url = QString::fromStdString(c.url);
    // Only the silent server is meant to run into the time-out; every other
    // reply gets the hang guard, so a busy machine cannot turn it into one.
    o.reply_timeout_ms = c.url == quiet ? 300 : std::chrono::milliseconds(test::kHangGuard).count();
    const ordered_json reply = AccountClient(o).login("ada", "pw", "dev");
    // A JSON value made from nullptr is null, so the last two rows skip the full comparison and go
    // on to the prefix check. The rest of their error text is left open.
    if (!c.expected.is_null()) {
      EXPECT_EQ(reply, c.expected) << c.label;
      continue;
    }
    // Looking up a string key in a JSON value that is no object throws, so the shape is settled
    // before the fields are read.
    ASSERT_TRUE(reply.is_object()) << c.label;
    EXPECT_EQ(reply["success"], false) << c.label;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with the prefix; a match further in would give npos.
    EXPECT_EQ(reply["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << c.label << ": " << reply.dump();
  }
}

TEST(AccountClient, OnlyHttpsOrLoopbackAddressesReceiveThePassword) {
  struct Case {
    const char* url;
    bool safe;
  } cases[] = {
      {"https://zelonet.example/api/auth.php", true}, {"HTTPS://zelonet.example/api/auth.php", true},
      {"http://127.0.0.1:8080/api/auth.php", true},   {"http://localhost/api/auth.php", true},
      {"http://zelonet.example/api/auth.php", false},  // the password would travel in the clear
      {"http://10.0.0.5/api/auth.php", false},        {"https:///api/auth.php", false},
      {"ftp://zelonet.example/api/auth.php", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_account_url(c.url), c.safe) << c.url;

  // Refused before anything is resolved or sent: the stand-in never sees it.
  test::LoopbackHttpServer server;
  AccountServiceOptions o;
  o.url = "http://zelonet.example/api/auth.php";
  const ordered_json reply = AccountClient(o).login("ada", "hunter22", "dev");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["error"].get<std::string>().rfind("API Error: ", 0), 0u);
  // The whole reply is searched as text, so the password would be found in whichever field it was
  // echoed.
  EXPECT_EQ(reply.dump().find("hunter22"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST(AccountClient, StoppedRequestEndsPromptlyAsAFailure) {
  test::SilentListener silent;
  common::StopEvent stop;
  // Set before the call, so the request starts out already stopped and the test needs no second
  // thread. A stop is reported like the other local failures, as an object with success false, and
  // callers need no separate path for it.
  stop.set();
  const ordered_json reply =
      AccountClient(at("http://127.0.0.1:" + std::to_string(silent.port()))).login("ada", "pw", "dev", &stop);
  EXPECT_EQ(reply["success"], false);
}

// The order is empty fields, then differing passwords, then password length, then user name
// length. Rows break several rules at once to pin this down: "ab" with "pass" and "pasS" also has
// too short a name, yet the mismatch is what gets reported.
TEST(AccountForms, ChecksInOrder) {
  struct Case {
    const char* username;
    const char* email;
    const char* password;
    const char* confirmation;
    std::optional<QString> refusal;
  } cases[] = {
      {"   ", "a@b.invalid", "pass", "pass", "Please fill all fields"},
      {"abcd", " ", "pass", "pass", "Please fill all fields"},
      {"abcd", "a@b.invalid", "", "", "Please fill all fields"},
      {"ab", "a@b.invalid", "pass", "pasS", "Passwords do not match"},
      // The password is checked before the user name.
      {"ab", "a@b.invalid", "abc", "abc", "Password must be at least 4 characters"},
      {" ab ", "a@b.invalid", "abcd", "abcd", "Username must be at least 4 characters"},
      {"a-name-of-thirty-characters-xx", "a@b.invalid", "abcd", "abcd", std::nullopt},  // no upper bound
  };
  // The user name is measured without its outer blanks: " ab " is four characters as typed but two
  // after trimming, so it is refused. An empty optional means the form may be sent.
  for (const auto& c : cases)
    EXPECT_EQ(check_registration_fields(c.username, c.email, c.password, c.confirmation), c.refusal) << c.username;

  // Blanks are trimmed from the user name before the test for emptiness but not from the password,
  // so three spaces are no name and yet a valid password.
  EXPECT_EQ(check_login_fields("   ", "pw"), QString("Please enter both username and password"));
  EXPECT_EQ(check_login_fields("ada", ""), QString("Please enter both username and password"));
  EXPECT_EQ(check_login_fields("ada", "   "), std::nullopt);  // sent as typed
}

// Only the JSON value true counts as success; the string "true" reads as a failed login. A
// successful reply must also bring a user that is an object and a token, or it is treated as a
// connection error instead of a half-complete sign-in.
TEST(AccountReplies, LoginAndRegisterReadings) {
  struct Case {
    const char* reply;
    bool signed_in;
    const char* error;
  } logins[] = {
      {R"({"success":true,"user":{"username":"ada"},"token":" t-1 "})", true, ""},
      {R"({"success":false})", false, "Login failed"},
      {R"({"success":false,"error":"Invalid credentials"})", false, "Invalid credentials"},
      {R"({"success":"true","user":{},"token":"t"})", false, "Login failed"},
      {R"({"success":true,"token":"t-1"})", false, "Connection error: the reply has no user or no token"},
      {R"({"success":true,"user":{"username":"ada"}})", false, "Connection error: the reply has no user or no token"},
      {R"({"success":true,"user":"ada","token":"t"})", false, "Connection error: the reply has no user or no token"},
      {R"([true])", false, "Connection error: the reply is not a JSON object"},
  };
  for (const auto& c : logins) {
    const LoginOutcome outcome = read_login_reply(ordered_json::parse(c.reply));
    EXPECT_EQ(outcome.signed_in, c.signed_in) << c.reply;
    // Qt compares a null and an empty QString as equal, so the successful row passes whichever of
    // the two the outcome holds.
    EXPECT_EQ(outcome.error, QString(c.error)) << c.reply;
  }
  // The first row's token is " t-1 " with blanks around it and must come out trimmed. The row is
  // picked by index, so it has to stay first in the table.
  EXPECT_EQ(read_login_reply(ordered_json::parse(logins[0].reply)).token, "t-1");

  // The service's own message wins when there is one; the fixed texts stand in only when the reply
  // has none.
  EXPECT_EQ(read_register_reply(ordered_json::parse(R"({"success":true})")).text,
            "Registration successful! Check your email.");
  EXPECT_EQ(read_register_reply(ordered_json::parse(R"({"success":true,"message":"Welcome"})")).text, "Welcome");
  EXPECT_EQ(read_register_reply(ordered_json::parse(R"({"success":false})")).text, "Registration failed");
  EXPECT_FALSE(read_register_reply(ordered_json::parse(R"({"success":false,"error":"Taken"})")).registered);
}

// The session over the real settings, the protected store in memory and
// the process-wide model-configuration client asking a loopback service.
class AccountSessionTest : public ::testing::Test {
 protected:
  // The order matters. The installed settings source is noted before anything here can replace it,
  // the scope makes these services current before the settings are touched, and the session store
  // is in its slot before a test builds a session.
  void SetUp() override {
    previous_source_ = config::installed_settings_source();
    services::AppServicesOptions options;
    options.app_dir = home.path();
    options.notice = [](const QString&) {};
    services_ = std::make_unique<services::AppServices>(std::move(options));
    test::compose_test_services(*services_, secrets);
    scope_ = std::make_unique<services::AppServicesScope>(*services_);
    config::get_settings_manager();
    store = std::make_shared<config::SavedProfileSessionStore>(home.path());
    // The tests build their sessions on this same store object, so whatever looks it up through
    // the slot and what a test sees cannot drift apart.
    services_->install(config::kProfileSessionStoreSlot, store);
    // Points the model-configuration client at the loopback server, so the requests made by
    // next_token_sent stay on this machine and can be read back.
    config::set_setting("remote_api_url", server.base_url() + "/api/model_config.php");
    config::set_setting("remote_guest_mode_enabled", false);
    server.route("POST", "/api/model_config.php",
                 ScriptedReply::json(R"({"success":true,"config":{"default_model":"openai:gpt-4o"}})"));
  }
  // Takes things down in the reverse order: the scope refers to the services, so it ends first,
  // and the services are shut down before they are destroyed. The folder and the server are
  // members of the fixture and outlive all of this.
  void TearDown() override {
    scope_.reset();
    services_->shutdown();
    services_.reset();
    config::install_settings_source(previous_source_);
  }
  // The token the model-configuration client sends next.
  std::string next_token_sent() {
    // Without clearing, an earlier request could be taken for the one made here, and a call that
    // sent nothing would go unnoticed.
    server.clear_requests();
    // The client is fetched anew on each call, because a change of account replaces the
    // process-wide one.
    get_remote_client()->get_config();
    const auto sent = server.requests();
    return sent.empty() ? "<none>" : ordered_json::parse(sent.back().body).value("token", "<missing>");
  }
  // True when some file below the application folder holds `text`.
  bool any_file_contains(const QByteArray& text) const {
    // Subfolders are searched too, so a token written to some unexpected place below the folder is
    // still found. A file that cannot be opened counts as not holding the text.
    QDirIterator it(home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text)) return true;
    }
    return false;
  }

  test::TempDir home;
  test::LoopbackHttpServer server;
  // Shared with the composed services, so a test can look straight into the protected store
  // without going through the settings.
  std::shared_ptr<config::InMemorySecretStore> secrets = std::make_shared<config::InMemorySecretStore>();
  std::shared_ptr<config::SavedProfileSessionStore> store;

 private:
  std::shared_ptr<config::SettingsSource> previous_source_;
  std::unique_ptr<services::AppServices> services_;
  // Declared after services_, so even without TearDown it would be destroyed first, while the
  // services it refers to still exist.
  std::unique_ptr<services::AppServicesScope> scope_;
};

// Follows one account from guest to signed in and back. A provider key is lent before each change,
// since both directions must drop keys that were lent to the previous user.
TEST_F(AccountSessionTest, SignInTakesEffectEverywhereAndSignOutUndoesIt) {
  test::NamedLogCapture log("ui.profile");
  AccountSession session(store);
  EXPECT_FALSE(session.user());
  EXPECT_EQ(next_token_sent(), "");
  config::set_runtime_provider_api_key("openai", "sk-lent-for-guest", int64_t{4});
  // Kept only for comparison: signing in must put a different client object in its place.
  const auto client_before = get_remote_client();

  int calls = 0;
  std::optional<QString> told_token;
  const ordered_json user{{"username", "ada"}, {"email", "ada@example.invalid"}, {"plan", "pro"}};
  // The callback runs inside store_session, so the counter can be checked straight after the call
  // without waiting.
  ASSERT_TRUE(session.store_session(user, "tok-5e1f", [&](const auto& u, const auto& t) {
    ++calls;
    EXPECT_EQ(u, user);
    told_token = t;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(told_token, QString("tok-5e1f"));
  EXPECT_TRUE(session.is_logged_in());
  // The comparison is exact, so the file holds the user and nothing else; the token lives in the
  // protected store alone.
  EXPECT_EQ(ordered_json::parse(home.read("user_session.json").toStdString()), (ordered_json{{"user", user}}));
  EXPECT_EQ(secrets->read("remote_api_token"), QString("tok-5e1f"));
  EXPECT_FALSE(any_file_contains("tok-5e1f"));  // not the session file, not the settings file
  EXPECT_FALSE(config::get_runtime_provider_api_key_id("openai"));
  EXPECT_NE(get_remote_client(), client_before);
  EXPECT_EQ(next_token_sent(), "tok-5e1f");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("tok-5e1f"), std::string::npos) << line;

  // A later start reads the same session.
  EXPECT_TRUE(AccountSession(store).is_logged_in());

  config::set_runtime_provider_api_key("openai", "sk-lent-for-ada", int64_t{5});
  calls = 0;
  session.sign_out([&](const auto& u, const auto& t) {
    ++calls;
    EXPECT_FALSE(u);
    EXPECT_FALSE(t);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(session.user());
  EXPECT_FALSE(home.exists("user_session.json"));
  // The fallback is "x" and not an empty string, so the empty result comes from the setting itself
  // and not from the fallback.
  EXPECT_EQ(config::get_setting_string("remote_api_token", "x"), "");
  EXPECT_FALSE(config::get_runtime_provider_api_key_id("openai"));
  EXPECT_EQ(next_token_sent(), "");
  EXPECT_FALSE(AccountSession(store).user());
}

TEST_F(AccountSessionTest, AFailedStoreSkipsTheRestAndIsLogged) {
  test::NamedLogCapture log("ui.profile");
  // Writing below "user_session.json" creates a folder of that name, so the session file cannot be
  // written there, whatever rights the test runs with.
  home.write("user_session.json/blocker", "a folder where the file goes");
  AccountSession session(store);
  int effects = 0;
  // The two functions take the place of the effects that follow a successful store. They only
  // count, so a count of zero proves that neither ran after the failure.
  AccountSession failing(store, {[&] { ++effects; }, [&] { ++effects; }});
  int calls = 0;
  const auto stored = failing.store_session({{"username", "ada"}}, "tok-1", [&](const auto&, const auto&) { ++calls; });
  EXPECT_FALSE(stored);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(effects, 0);
  EXPECT_FALSE(failing.user());
  EXPECT_EQ(config::get_setting_string("remote_api_token", "x"), "");
  EXPECT_TRUE(log.contains("error|Failed to save session: "));
}

// The protected store refuses the token: the sign-in is not kept, neither
// in this run nor at the next start, and the caller hears why.
TEST_F(AccountSessionTest, ARefusedTokenKeepsNoSessionAndSaysSo) {
  // A second set of services over the same folder is needed, because the fixture's own secret
  // store accepts every write.
  auto refusing = std::make_shared<test::RefusingSecretStore>();
  services::AppServicesOptions options;
  options.app_dir = home.path();
  options.notice = [](const QString&) {};
  services::AppServices locked(std::move(options));
  test::compose_test_services(locked, refusing);
  // While this scope lives, the settings calls below go to these services. It is declared after
  // them and so ends before they do.
  services::AppServicesScope use(locked);
  config::get_settings_manager();
  auto saved = std::make_shared<config::SavedProfileSessionStore>(home.path());
  {
    // Bob's session is stored while the store still accepts writes, and this object is gone before
    // the refusal. The session built below therefore has to load him from what was saved.
    AccountSession earlier(saved);
    ASSERT_TRUE(earlier.store_session({{"username", "bob"}}, "tok-bob"));
  }
  refusing->refuse_writes = true;

  AccountSession session(saved);
  int calls = 0;
  const auto stored = session.store_session({{"username", "ada"}}, "tok-ada", [&](const auto&, const auto&) { ++calls; });
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "the protected store refused the session token");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(session.user(), (ordered_json{{"username", "bob"}})) << "the earlier session stays";
  EXPECT_EQ(config::get_setting_string("remote_api_token", "x"), "tok-bob");
  // The token is stored before the file is written, so a refusal stops the sign-in while the file
  // still names bob.
  EXPECT_EQ(ordered_json::parse(home.read("user_session.json").toStdString()),
            (ordered_json{{"user", {{"username", "bob"}}}}));
  EXPECT_EQ(refusing->inner.read("remote_api_token"), "tok-bob");
  EXPECT_TRUE(saved->token_persists());

  // Signing out while the store refuses to remove the token: the running
  // system forgets it all the same.
  refusing->refuse_writes = false;
  refusing->refuse_removal_of = QStringList{"remote_api_token"};
  session.sign_out();
  EXPECT_FALSE(session.user());
  // This reads the running settings, not the protected store, which has just refused to remove its
  // copy.
  EXPECT_EQ(config::get_setting_string("remote_api_token", "x"), "");
  locked.shutdown();
}

// A session file that cannot be written after the token was stored puts
// the earlier token back: nothing half-stored either way round.
TEST_F(AccountSessionTest, AFileThatCannotBeWrittenPutsTheEarlierTokenBack) {
  AccountSession session(store);
  ASSERT_TRUE(session.store_session({{"username", "bob"}}, "tok-bob"));
  // The file has to go first, as a folder cannot take its name while it exists.
  QFile::remove(home.file("user_session.json"));
  home.write("user_session.json/blocker", "a folder where the file goes");
  // Ada's token is accepted first and replaces bob's; then the file fails, and the earlier token
  // has to be written back. Both the store and the session are checked, since either could be left
  // with hers.
  EXPECT_FALSE(session.store_session({{"username", "ada"}}, "tok-ada"));
  EXPECT_EQ(secrets->read("remote_api_token"), QString("tok-bob"));
  EXPECT_EQ(session.token(), QString("tok-bob"));
}

TEST_F(AccountSessionTest, AFailingCallbackIsIgnored) {
  AccountSession session(store);
  // The callback runs once the session is already stored, so its exception must neither undo the
  // sign-in nor reach the caller.
  EXPECT_TRUE(session.store_session({{"username", "ada"}}, "tok-2",
                                    [](const auto&, const auto&) { throw std::runtime_error("window gone"); }));
  EXPECT_TRUE(session.is_logged_in());
  session.sign_out([](const auto&, const auto&) { throw std::runtime_error("window gone"); });
  EXPECT_FALSE(session.user());
}

}  // namespace
}  // namespace zelo::engine
