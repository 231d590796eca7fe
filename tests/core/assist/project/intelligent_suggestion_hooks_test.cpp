/*
 * Checks the hooks that join the editor to the learning and suggestion engines. User actions pass
 * from a hook to the learning port with details of the open file, and progress figures are pushed
 * as they arrive. Suggestions run the other way: the hooks generate them for the open project,
 * hand them to a view, and insert the chosen one into the editor through the callback the view
 * received. The Hooks struct wires fakes around one hooks object, so each test changes a fake's
 * state, calls a hook and reads what the fakes recorded.
 */
#include "core/assist/project/intelligent_suggestion_hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/completion_fakes.h"
#include "support/fake_clock.h"

using namespace zelo::assist::project;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using namespace std::chrono_literals;

// The learning engines as a record of what they were told.
class RecordingLearning final : public UserLearningPort {
 public:
  void track_user_action(const QString& type, const QString& path, const ordered_json& context,
                         const ordered_json& details) override {
    actions.push_back({type, path, context, details});
    // The total stops at cap while actions keeps growing, so a test can still see new records when
    // the reported number no longer moves.
    count = std::min(count + 1, cap);
  }
  ordered_json get_adaptation_metrics() override { return {{"adaptation_score", adaptation}}; }
  int tracked_action_count() override { return count; }
  std::optional<double> learn_from_recent_actions(int limit) override {
    // Notes the total at which relearning was asked for. The answer is the preset profile score,
    // and an empty optional plays the case of too little data.
    learned_at.push_back(count);
    EXPECT_EQ(limit, 100);
    return profile;
  }
  std::optional<double> current_profile_score() override { return profile; }
  std::vector<zelo::assist::autocomplete::CompletionSuggestion> personalize_completions(
      const std::vector<zelo::assist::autocomplete::CompletionSuggestion>& list, const ordered_json& context) override {
    return reversed(list, "completion", context);
  }
  std::vector<zelo::assist::quality::RefactoringSuggestion> personalize_refactorings(
      const std::vector<zelo::assist::quality::RefactoringSuggestion>& list, const ordered_json& context) override {
    return reversed(list, "refactoring", context);
  }
  template <class T>
  std::vector<T> reversed(const std::vector<T>& list, const QString& kind, const ordered_json& context) {
    // The call is noted before the throw, so a failed attempt still shows in kinds and contexts.
    // Reversing the list makes personalisation visible without a real profile.
    kinds << kind;
    contexts.push_back(context);
    if (fail) throw std::runtime_error("profile broken");
    return std::vector<T>(list.rbegin(), list.rend());
  }
  ordered_json get_personalization_metrics() override { return {{"personalized", 1}}; }

  struct Action {
    QString type, path;
    ordered_json context, details;
  };
  std::vector<Action> actions;
  std::vector<int> learned_at;
  QStringList kinds;
  std::vector<ordered_json> contexts;
  int count = 0;
  int cap = 10000;
  // Reaches the progress display as 18, which is 10 + 0.2 x 40, the same sum that turns the
  // profile's 55 into 21.
  double adaptation = 40.0;
  std::optional<double> profile = 55.0;
  bool fail = false;
};

// Keeps the callback it is given, so a test plays the user choosing a row by calling apply with an
// index. Closing leaves shown and apply as they were, so a closed window is recognised by is_open
// and not by an empty list.
class RecordingView final : public IntelligentSuggestionsView {
 public:
  void open(const std::vector<IntelligentSuggestion>& items, std::function<void(int)> on_apply) override {
    shown = items;
    apply = std::move(on_apply);
    open_ = true;
    ++opened;
  }
  void close() override {
    open_ = false;
    ++closed;
  }
  bool is_open() const override { return open_; }
  std::vector<IntelligentSuggestion> shown;
  std::function<void(int)> apply;
  bool open_ = false;
  int opened = 0, closed = 0;
};

IntelligentSuggestion suggestion(const QString& type, const QString& code, const QString& title = "T") {
  IntelligentSuggestion s;
  s.suggestion_type = type;
  s.suggested_code = code;
  s.title = title;
  return s;
}

// The context of the worked example: 81 points.
ProjectContext example_context() {
  // The project tests expect 81 and a pushed 37.15 from these values, so a change to what is
  // scored here has to be matched there.
  ProjectContext c;
  c.technology_stack = QStringList{"django", "python", "pytest"};
  c.architecture_style = "mvc";
  c.business_domain = "ecommerce";
  c.coding_conventions.function_style = "snake_case";
  c.coding_conventions.file_organization = FileOrganization{true, true, false, false};
  c.common_patterns = QStringList{"crud_operations", "validation"};
  return c;
}

// The fakes come before the hooks object because it receives their addresses and lambdas that hold
// this; they are built before it and outlive it. The lambdas read root, context, suggestions and
// analysis_fails when called, so a test may change these at any point. The object must stay where
// it was built.
struct Hooks {
  zelo::test::FakeEditorPort editor;
  zelo::test::RecordingProgress progress;
  zelo::test::FakeClock clock;
  RecordingView view;
  std::shared_ptr<RecordingLearning> learning = std::make_shared<RecordingLearning>();
  std::vector<std::pair<QString, QString>> chat;
  // An empty optional means that no project is open.
  std::optional<QString> root = QString("/project");
  ProjectContext context = example_context();
  std::vector<IntelligentSuggestion> suggestions;
  int analyses = 0;
  // Stays empty until suggestions are generated, then holds the project path that was passed in.
  QString generated_for;
  bool analysis_fails = false;
  IntelligentSuggestionHooks hooks{IntelligentSuggestionHooksParts{
      &editor, &progress, [this](const QString& t, const QString& tag) { chat.emplace_back(t, tag); },
      [this] { return root; }, &view, learning, &clock,
      [this](const QString& path) {
        // Counted before the possible throw, so a failed analysis is included in the total.
        ++analyses;
        if (analysis_fails) throw std::runtime_error("Project path does not exist: " + path.toStdString());
        return context;
      },
      [this](const QString& path, const QString&, const QString&, int64_t) {
        generated_for = path;
        return suggestions;
      }}};

  std::vector<double> pushes_of(const QString& feature) const {
    // Several features push to the same progress fake, so the values are filtered by name and kept
    // in the order they came.
    std::vector<double> out;
    for (const auto& [f, v] : progress.pushes)
      if (f == feature) out.push_back(v);
    return out;
  }
};

}  // namespace

TEST(SuggestionHooksTracking, AnActionCarriesItsContextAndPushesAdaptation) {
  Hooks h;
  h.editor.load("x|", "/project/app.PY");
  h.clock.advance(5s);
  // The action is filed under the file open in the editor, app.PY, while the saved file b.py goes
  // into the details as the target.
  h.hooks._track_file_action("save", QString("/project/b.py"));
  ASSERT_EQ(h.learning->actions.size(), 1u);
  const auto& a = h.learning->actions[0];
  EXPECT_EQ(a.type, "file_operation");
  EXPECT_EQ(a.path, "/project/app.PY");
  EXPECT_EQ(a.context["language"], "python");
  EXPECT_EQ(a.context["file_type"], "py");
  EXPECT_DOUBLE_EQ(a.context["session_duration"].get<double>(), 5.0);
  // There is no earlier action, so the time runs from the creation of the hooks and equals the
  // session's five seconds.
  EXPECT_DOUBLE_EQ(a.context["time_since_last_action"].get<double>(), 5.0);
  EXPECT_EQ(a.details["target_file"], "/project/b.py");
  EXPECT_THAT(h.pushes_of("user_adaptation"), ElementsAre(18.0));

  h.clock.advance(2s);
  h.hooks._track_completion_action({{"type", "function"}}, true);
  const auto& c = h.learning->actions[1];
  EXPECT_EQ(c.details["completion_type"], "function");
  // The record had no confidence, and a missing one is stored as 0.0. The time to accept is the
  // two seconds since the previous action.
  EXPECT_EQ(c.details["confidence"], 0.0);
  EXPECT_DOUBLE_EQ(c.details["time_to_accept"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(c.context["time_since_last_action"].get<double>(), 2.0);

  h.hooks._track_refactoring_action(ordered_json::object(), false);
  // An empty record is still tracked, with defaults filled in for its kind and its risk level.
  EXPECT_EQ(h.learning->actions[2].details["refactoring_type"], "unknown");
  EXPECT_EQ(h.learning->actions[2].details["risk_level"], "medium");
}

TEST(SuggestionHooksTracking, TheOpenFilesLanguageAndType) {
  struct Case {
    // This mapping is the hooks' own and differs from the engine's cursor_context: a .tsx file is
    // "javascript" here and "react_typescript" there. Language and type are also independent, as
    // notes.md has a type but no known language.
    const char* path;
    const char* language;
    const char* type;
  } cases[] = {
      {"/p/a.tsx", "javascript", "tsx"},
      {"/p/page.HTML", "html", "html"},
      {"/p/notes.md", "unknown", "md"},
      // No dot: the whole path, lower-cased, is the type.
      {"/p/Makefile", "unknown", "/p/makefile"},
      {"", "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    Hooks h;
    h.editor.load("", c.path);
    EXPECT_EQ(h.hooks._detect_language(), c.language) << c.path;
    EXPECT_EQ(h.hooks._get_file_type(), c.type) << c.path;
  }
  Hooks untitled;
  EXPECT_EQ(untitled.hooks._get_active_file_path(), "untitled.txt");
}

TEST(SuggestionHooksTracking, RelearnsAtEveryFiftiethActionAndAlwaysAtTheCap) {
  Hooks h;
  for (int i = 0; i < 120; ++i) h.hooks._track_file_action("open");
  // Relearning is tied to the total being a multiple of 50, so 120 actions trigger it twice and
  // the last 20 wait for 150.
  EXPECT_THAT(h.learning->learned_at, ElementsAre(50, 100));
  // The profile's own push follows each relearning: 10 + 0.2 x 55.
  EXPECT_EQ(std::count(h.progress.pushes.begin(), h.progress.pushes.end(), std::pair<QString, double>("user_adaptation", 21.0)), 2);

  Hooks full;
  // At the cap the total stays at 10000, itself a multiple of 50, so the condition holds again
  // after each further action.
  full.learning->count = 10000;
  for (int i = 0; i < 3; ++i) full.hooks._track_file_action("open");
  EXPECT_THAT(full.learning->learned_at, ElementsAre(10000, 10000, 10000));

  // Too few actions to learn from: nothing logged or pushed for the profile.
  Hooks few;
  few.learning->profile.reset();
  // One action brings the total to 50 and relearning is tried, but it returns no score. The single
  // 18 pushed is the ordinary adaptation figure.
  few.learning->count = 49;
  few.hooks._track_file_action("open");
  EXPECT_THAT(few.learning->learned_at, ElementsAre(50));
  EXPECT_THAT(few.pushes_of("user_adaptation"), ElementsAre(18.0));
}

TEST(SuggestionHooksTracking, TrackingOffRecordsNothing) {
  Hooks h;
  h.hooks.user_tracking_enabled = false;
  h.hooks._track_file_action("open");
  h.hooks._track_completion_action({}, true);
  h.hooks._track_typing_action();
  // Two seconds would be enough for a typing measurement if tracking were on.
  h.clock.advance(2s);
  h.hooks._track_typing_action();
  // Suggestions have their own switch. It is on here, with one suggestion ready, so that an action
  // tracked from this path would show in the checks below.
  h.hooks.intelligent_suggestions_enabled = true;
  h.suggestions = {suggestion("completion", "x")};
  h.hooks._get_intelligent_suggestions("", 0);
  EXPECT_THAT(h.learning->actions, IsEmpty());
  EXPECT_THAT(h.pushes_of("user_adaptation"), IsEmpty());
}

TEST(SuggestionHooksTracking, TypingIsMeasuredOverMoreThanASecond) {
  Hooks h;
  h.editor.load("abcdefghi|");
  h.hooks._track_typing_action();  // starts the clock
  h.clock.advance(1000ms);
  h.hooks._track_typing_action();  // exactly one second: not yet
  EXPECT_THAT(h.learning->actions, IsEmpty());
  h.clock.advance(1000ms);
  // The call at exactly one second left the start time alone, so this one measures the full two
  // seconds and not just the last one.
  h.hooks._track_typing_action();
  ASSERT_EQ(h.learning->actions.size(), 1u);
  const auto& d = h.learning->actions[0].details;
  // Ten characters with the editor's closing line break, over two seconds.
  EXPECT_EQ(d["char_count"], 10.0);
  EXPECT_DOUBLE_EQ(d["typing_duration"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(d["typing_speed"].get<double>(), 5.0);
  // The clock restarted.
  h.clock.advance(500ms);
  h.hooks._track_typing_action();
  EXPECT_EQ(h.learning->actions.size(), 1u);
}

// The count is of characters: an emoji is one, not two UTF-16 units.
TEST(SuggestionHooksTracking, TypingCountsCharacters) {
  Hooks h;
  h.editor.load(QString::fromUtf8("çay \xF0\x9F\x98\x80|"));
  h.hooks._track_typing_action();
  h.clock.advance(2s);
  h.hooks._track_typing_action();
  ASSERT_EQ(h.learning->actions.size(), 1u);
  // "çay", a blank, the emoji and the editor's closing line break.
  EXPECT_EQ(h.learning->actions[0].details["char_count"], 6.0);
  // Six characters over two seconds give 3.0. Counting UTF-16 units would make seven and a speed
  // of 3.5.
  EXPECT_DOUBLE_EQ(h.learning->actions[0].details["typing_speed"].get<double>(), 3.0);
}

// A record of the wrong shape is the hook's own failure: it is caught and
// nothing is tracked, and the next good record is tracked as ever.
TEST(SuggestionHooksTracking, AMalformedRecordNeverLeavesTheHook) {
  // The inner list of two strings becomes a JSON array, not a pair, so it is a type of the wrong
  // shape. A null confidence is refused as well, unlike a missing one, which falls back to 0.0.
  const ordered_json completions[] = {
      {{"type", 3}}, {{"confidence", "high"}}, {{"confidence", nullptr}}, {{"type", {"a", "b"}}}};
  const ordered_json refactorings[] = {
      {{"suggestion_type", 7}}, {{"confidence", "0.9"}}, {{"risk_level", false}}, {{"risk_level", {{"x", 1}}}}};
  Hooks h;
  for (const auto& record : completions) {
    EXPECT_NO_THROW(h.hooks._track_completion_action(record, true)) << record.dump();
  }
  for (const auto& record : refactorings) {
    EXPECT_NO_THROW(h.hooks._track_refactoring_action(record, false)) << record.dump();
  }
  EXPECT_THAT(h.learning->actions, IsEmpty());
  // The adaptation push belongs to a tracked action, so a refused record must not cause one
  // either.
  EXPECT_THAT(h.pushes_of("user_adaptation"), IsEmpty());

  h.hooks._track_completion_action({{"type", "function"}, {"confidence", 0.5}}, true);
  h.hooks._track_refactoring_action({{"suggestion_type", "add_type_hints"}}, true);
  ASSERT_EQ(h.learning->actions.size(), 2u);
  EXPECT_EQ(h.learning->actions[0].details["confidence"], 0.5);
  // The kind is read from the record's suggestion_type and stored under refactoring_type, so the
  // two names differ on purpose between input and details.
  EXPECT_EQ(h.learning->actions[1].details["refactoring_type"], "add_type_hints");
}

TEST(SuggestionHooksPersonalisation, ReordersOrKeepsTheListOnFailure) {
  Hooks h;
  h.editor.load("", "/p/x.js");
  zelo::assist::autocomplete::CompletionSuggestion a, b;
  a.text = "a";
  b.text = "b";
  const auto completions = h.hooks._get_personalized_completions({a, b});
  ASSERT_EQ(completions.size(), 2u);
  // The learning fake reverses its input, so b in front proves that its answer was used and not
  // the original list.
  EXPECT_EQ(completions[0].text, "b");
  zelo::assist::quality::RefactoringSuggestion r1, r2;
  r1.title = "one";
  r2.title = "two";
  EXPECT_EQ(h.hooks._get_personalized_refactorings({r1, r2})[0].title, "two");
  EXPECT_THAT(h.learning->kinds, ElementsAre("completion", "refactoring"));
  EXPECT_EQ(h.learning->contexts[0]["language"], "javascript");
  EXPECT_EQ(h.learning->contexts[0]["file_type"], "js");
  EXPECT_TRUE(h.learning->contexts[0].contains("session_duration"));
  h.learning->fail = true;
  // The personaliser now throws, and the caller gets the list back in its original order instead
  // of an exception or an empty list.
  EXPECT_EQ(h.hooks._get_personalized_completions({a, b})[0].text, "a");

  const auto status = h.hooks._get_adaptation_status();
  EXPECT_EQ(status["user_profile"], 55.0);
  EXPECT_EQ(status["adaptation_metrics"]["adaptation_score"], 40.0);
  // Asking for personalised lists is not itself a user action, so the total is still zero.
  EXPECT_EQ(status["actions_tracked"], 0);
}

TEST(SuggestionHooksProject, TheContextIsTheOpenProjectsAndKeptFiveMinutes) {
  Hooks h;
  auto context = h.hooks._get_project_context();
  ASSERT_NE(context, nullptr);
  EXPECT_DOUBLE_EQ(h.hooks._calculate_project_understanding_score(), 81.0);
  // One push in total: computing the score after the context was fetched did not announce the
  // project again.
  EXPECT_THAT(h.pushes_of("project_understanding"), ElementsAre(::testing::DoubleEq(37.15)));
  h.clock.advance(299s);
  h.hooks._get_project_context();
  EXPECT_EQ(h.analyses, 1);
  h.clock.advance(2s);
  h.hooks._get_project_context();
  // The context is now 301 seconds old, and its use at 299 seconds did not extend its life.
  EXPECT_EQ(h.analyses, 2);
  // Another project opened: analysed at once.
  h.root = QString("/other");
  h.hooks._get_project_context();
  // The clock has not moved since the last analysis, so the change of root alone causes this one.
  EXPECT_EQ(h.analyses, 3);
  // The settings changed: analysed again.
  h.hooks.clear_project_context_caches();
  h.hooks._get_project_context();
  EXPECT_EQ(h.analyses, 4);
  // No project open: no context, nothing analysed.
  h.root.reset();
  // The result is null and not an empty context, so callers have to test the pointer before
  // reading it. The status below reports the same state as inactive.
  EXPECT_EQ(h.hooks._get_project_context(), nullptr);
  EXPECT_EQ(h.analyses, 4);
  EXPECT_EQ(h.hooks._get_project_understanding_status()["project_understanding_active"], false);
  // Switched off.
  h.root = QString("/project");
  h.hooks.intelligent_suggestions_enabled = false;
  // The switch wins over an open project: /project is set again, yet no context is returned.
  EXPECT_EQ(h.hooks._get_project_context(), nullptr);
}

TEST(SuggestionHooksProject, StatusAndAFailingAnalysis) {
  Hooks h;
  const auto status = h.hooks._get_project_understanding_status();
  EXPECT_EQ(status["project_understanding_active"], true);
  EXPECT_EQ(status["architecture_style"], "mvc");
  EXPECT_EQ(status["technology_stack"].size(), 3u);
  EXPECT_EQ(status["understanding_score"], 81.0);

  Hooks broken;
  broken.analysis_fails = true;
  // The exception from the analysis stops inside the hook and comes out as a null context, which
  // the status then shows as inactive.
  EXPECT_EQ(broken.hooks._get_project_context(), nullptr);
  EXPECT_THAT(broken.hooks._get_intelligent_suggestions("x", 0), IsEmpty());
  EXPECT_EQ(broken.hooks._get_project_understanding_status()["project_understanding_active"], false);
}

TEST(SuggestionHooksSuggestions, TheWindowShowsTwelveAndAppliesInsertionsOnly) {
  Hooks h;
  h.editor.load("ab|cd", "/project/m.py");
  for (int i = 0; i < 15; ++i) h.suggestions.push_back(suggestion("refactoring", "new code", QString("R%1").arg(i)));
  // Rows 0 and 1 become kinds that can be inserted, while row 2 stays a refactoring, so the three
  // rows applied below cover the different outcomes.
  h.suggestions[0] = suggestion("completion", "XY", "Complete: XY");
  h.suggestions[1] = suggestion("pattern_suggestion", "# p", "Apply p pattern");
  h.hooks._show_intelligent_suggestions();
  EXPECT_EQ(h.generated_for, "/project");
  ASSERT_EQ(h.view.shown.size(), 12u);
  EXPECT_EQ(h.learning->actions.back().type, "intelligent_suggestion");
  // The tracked count is the number generated, 15, not the 12 that the window shows.
  EXPECT_EQ(h.learning->actions.back().details["suggestions_count"], 15);

  // A refactoring changes nothing and reports nothing.
  h.view.apply(2);
  EXPECT_EQ(h.editor.marked(), "ab|cd");
  EXPECT_TRUE(h.view.is_open());
  EXPECT_THAT(h.chat, IsEmpty());

  h.view.apply(0);
  // The text goes in at the cursor, which ends up behind it, and the window closes after a
  // successful insertion.
  EXPECT_EQ(h.editor.marked(), "abXY|cd");
  EXPECT_FALSE(h.view.is_open());
  EXPECT_EQ(h.chat.back(), std::make_pair(QString("🏗️ Applied intelligent suggestion: Complete: XY"), QString("system")));
  EXPECT_EQ(h.learning->actions.back().type, "intelligent_suggestion_applied");
  // Tracking the applied suggestion pushes user_adaptation, so finding project_understanding last
  // shows that this push follows the tracking.
  EXPECT_EQ(h.progress.pushes.back(), std::make_pair(QString("project_understanding"), 30.0));

  // The window closed after the first insertion, so it is opened again before another row is
  // chosen.
  h.hooks._show_intelligent_suggestions();
  h.view.apply(1);
  // A pattern is set on a line of its own, with a break before and after it, whereas the
  // completion above went in unchanged.
  EXPECT_EQ(h.editor.marked(), "abXY\n# p\n|cd");

  // The kind alone is not enough: a completion without code has nothing to insert and is refused.
  EXPECT_FALSE(IntelligentSuggestionHooks::can_apply(suggestion("completion", "")));
  EXPECT_FALSE(IntelligentSuggestionHooks::can_apply(suggestion("cross_file_suggestion", "x")));
}

TEST(SuggestionHooksSuggestions, NothingToShowSaysSoAndFailuresReachTheChat) {
  Hooks h;
  h.hooks._show_intelligent_suggestions();
  // An empty list never opens the window; the user gets a chat message tagged "system" instead.
  EXPECT_EQ(h.view.opened, 0);
  EXPECT_EQ(h.chat.back(),
            std::make_pair(QString("🏗️ No intelligent suggestions available for current context"), QString("system")));

  h.root.reset();
  h.suggestions = {suggestion("completion", "x")};
  // A suggestion is ready in the fake, but without an open project the hook returns none.
  EXPECT_THAT(h.hooks._get_intelligent_suggestions("", 0), IsEmpty());

  Hooks failing;
  failing.editor.fail = true;
  failing.hooks._apply_intelligent_suggestion(suggestion("completion", "x", "X"));
  // The editor's exception does not leave the hook. Its text is put into the chat message, and the
  // "error" tag sets it apart from ordinary notices.
  EXPECT_EQ(failing.chat.back(), std::make_pair(QString("❌ Failed to apply suggestion: editor gone"), QString("error")));
}
