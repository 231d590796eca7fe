/*
 * Checks how a prompt and the list of project files become a RequestIntent. Tables of Turkish and
 * English prompts go through RequestManager::classify_intent, and the same inputs go through
 * _score_intents, so a wrong result can be traced to the score behind it. Further tests cover the
 * flags that follow from the chosen intent, the context level, the older action mapping and the
 * rules that pick a target out of the text. Expected values are written out by hand, so a change
 * to a pattern or weight shows up as a failing row named by its prompt.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/intent/request_manager.h"
#include "support/qt_text.h"

using namespace zelo::intent;
using zelo::common::name_of;

namespace {

using zelo::test::u;

// A non-empty list stands for an existing project. Some prompts are classified differently with {}
// in its place, so the choice of list is part of a case.
const QStringList kFiles{QStringLiteral("index.html"), QStringLiteral("src/app.js"), QStringLiteral("README.md")};

// Scores are indexed by the enum's numeric value, so the order of the PrimaryIntent members and of
// the score container must stay in step.
double score_of(const RequestManager::IntentScores& scores, PrimaryIntent intent) {
  return scores[static_cast<size_t>(intent)];
}

// The secondary intents are compared in order. An empty target means that none may be found, and
// scores names just the intents worth checking, so an intent left out of it is not verified.
struct ScoreCase {
  const char* text;
  QStringList files;
  const char* primary;
  double confidence;
  QStringList secondary;
  std::optional<const char*> target;
  std::vector<std::pair<PrimaryIntent, double>> scores;
};

}  // namespace

TEST(IntentClassifier, WorkedExamples) {
  using P = PrimaryIntent;
  // The expected confidences fit 0.35 + 0.18 × the winning score, capped at 0.98, with 0.45 when
  // nothing scores. For example, 1.9 gives 0.35 + 0.342 = 0.692, and 3.8 would give 1.034 and is
  // capped. Ties need a fixed winner: edit beats debug_fix at 1.0 each, and chat beats edit. In
  // the "api" row chat is a secondary intent at 0.5 while edit at 0.4 is left out.
  const std::vector<ScoreCase> cases = {
      {"merhaba", kFiles, "chat", 0.45, {}, std::nullopt, {{P::CHAT, 0.0}}},
      {"", {}, "chat", 0.45, {}, std::nullopt, {}},
      {"sence hangisi daha iyi", {}, "chat", 0.71, {}, std::nullopt, {{P::CHAT, 2.0}}},
      {"index.html dosyasını düzelt",
       {QStringLiteral("index.html")},
       "edit",
       0.692,
       {"debug_fix"},
       "index.html",
       {{P::EDIT, 1.9}, {P::DEBUG_FIX, 1.0}}},
      {"fix and refactor", {}, "edit", 0.53, {"debug_fix"}, std::nullopt, {{P::EDIT, 1.0}, {P::DEBUG_FIX, 1.0}}},
      {"sence bunu ekle", {}, "chat", 0.53, {"edit"}, std::nullopt, {{P::CHAT, 1.0}, {P::EDIT, 1.0}}},
      {"testleri çalıştır ve hataları düzelt",
       kFiles,
       "test_run",
       0.98,
       {"debug_fix", "edit"},
       std::nullopt,
       {{P::TEST_RUN, 3.5}, {P::DEBUG_FIX, 2.2}, {P::EDIT, 0.8}}},
      {"unit test yaz", {}, "test_run", 0.98, {}, std::nullopt, {{P::TEST_RUN, 8.5}, {P::ANALYZE_EXPLAIN, -2.0}}},
      {"yeniden dene", kFiles, "create", 0.80, {}, std::nullopt, {{P::CREATE, 2.5}}},
      {"bunu düzelt", kFiles, "debug_fix", 0.53, {"edit"}, std::nullopt, {{P::DEBUG_FIX, 1.0}, {P::EDIT, 0.8}}},
      {"Traceback (most recent call last): ValueError",
       kFiles,
       "debug_fix",
       0.98,
       {"analyze_explain"},
       "Traceback",
       {{P::DEBUG_FIX, 3.8}, {P::ANALYZE_EXPLAIN, 0.5}}},
      {"Bu dosyayı güncelle", kFiles, "edit", 0.872, {}, "Bu", {{P::EDIT, 2.9}}},
      {"app.js içindeki login_user fonksiyonunu güncelle",
       {QStringLiteral("lib/util.js"), QStringLiteral("src/app.js")},
       "edit",
       0.872,
       {},
       "src/app.js",
       {{P::EDIT, 2.9}}},
      {"api nasıl çalışıyor",
       {},
       "analyze_explain",
       0.62,
       {"create", "chat"},
       std::nullopt,
       {{P::ANALYZE_EXPLAIN, 1.5}, {P::CREATE, 1.0}, {P::CHAT, 0.5}, {P::EDIT, 0.4}}},
      // Turkish letters are word characters: "hatası" is not the word "hata".
      {"hatası var", {}, "chat", 0.45, {}, std::nullopt, {{P::DEBUG_FIX, 0.0}}},
      // "incele..." counts as the beginning of a word.
      {"projemi inceleyebilir misin", {}, "analyze_explain", 0.98, {"chat"}, std::nullopt,
       {{P::ANALYZE_EXPLAIN, 5.5}, {P::CHAT, 0.5}}},
  };
  // One manager serves the whole table, so the rows also rely on classify_intent carrying nothing
  // over from one prompt to the next.
  RequestManager manager;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RequestIntent intent = manager.classify_intent(u(c.text), c.files);
    EXPECT_EQ(name_of(intent.primary_intent), c.primary);
    EXPECT_NEAR(intent.confidence, c.confidence, 5e-4);
    EXPECT_EQ(intent_names(intent.secondary_intents), c.secondary);
    if (c.target) {
      // The ASSERT guards the dereference below it. It leaves the whole test, so the rows after a
      // missing target are not run.
      ASSERT_TRUE(intent.target.has_value());
      EXPECT_EQ(*intent.target, u(*c.target));
    } else {
      EXPECT_FALSE(intent.target.has_value()) << intent.target.value_or(QString()).toStdString();
    }
    // Scored again with the same text and files, since the intent itself does not expose the
    // scores. The small tolerance is there because fractions such as 1.9 have no exact binary
    // form.
    const auto scores = manager._score_intents(u(c.text), c.files);
    for (const auto& [which, expected] : c.scores) {
      EXPECT_NEAR(score_of(scores, which), expected, 1e-9) << primary_intent_value(which).toStdString();
    }
  }
}

TEST(IntentClassifier, FlagsFollowThePrimaryIntent) {
  struct FlagCase {
    const char* text;
    QStringList files;
    const char* mode;
    // The rows fill these seven flags by position. Reordering them still compiles but silently
    // changes what each row expects.
    bool requires_tools, needs_terminal, read_only, should_modify_files, should_validate, should_plan,
        needs_clarification;
  };
  // read_only and should_modify_files are not opposites: a test run has both false. The "testleri"
  // row also has debug_fix as a secondary intent, yet classify_intent leaves should_modify_files
  // false for it. "bunu düzelt" asks for clarification even though the project has files, because
  // it names no target.
  const FlagCase cases[] = {
      // text, files, mode, tools, terminal, read_only, modify, validate, plan, clarify
      {"merhaba", {}, "chat", false, false, true, false, false, false, false},
      {"sence hangisi daha iyi", {}, "chat", false, false, true, false, false, false, false},
      // chat with a request to change something: builder override.
      {"sence bunu ekle", {}, "builder", true, false, false, true, true, false, true},
      {"fix and refactor", {}, "builder", true, false, false, true, true, false, true},
      {"testleri çalıştır ve hataları düzelt", kFiles, "builder", true, true, false, false, false, false, false},
      {"yeniden dene", kFiles, "builder", true, false, false, true, true, true, false},
      {"bunu düzelt", kFiles, "builder", true, false, false, true, true, true, true},
      {"api nasıl çalışıyor", {}, "builder", true, false, true, false, false, true, false},
      // A chat request asking for a run gets the terminal.
      {"sence run edelim mi", {}, "builder", true, true, false, false, false, false, false},
      // Saving output: chat stays primary but writes files.
      {"sence bu fikir iyi, kaydet", {}, "builder", true, false, false, true, true, false, false},
  };
  RequestManager manager;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto intent = manager.classify_intent(u(c.text), c.files);
    EXPECT_EQ(name_of(intent.mode), c.mode);
    EXPECT_EQ(intent.requires_tools, c.requires_tools);
    EXPECT_EQ(intent.needs_terminal, c.needs_terminal);
    EXPECT_EQ(intent.read_only, c.read_only);
    EXPECT_EQ(intent.should_modify_files, c.should_modify_files);
    EXPECT_EQ(intent.should_validate, c.should_validate);
    EXPECT_EQ(intent.should_plan, c.should_plan);
    EXPECT_EQ(intent.needs_clarification, c.needs_clarification);
  }
}

TEST(IntentClassifier, CueFlagsAndRecordFields) {
  RequestManager manager;
  // The surrounding spaces show that raw_text is stored trimmed. The empty file list is what makes
  // existing_project false.
  const auto fresh = manager.classify_intent(QStringLiteral("  create a new project  "), {});
  EXPECT_EQ(fresh.raw_text, "create a new project");
  EXPECT_TRUE(fresh.from_scratch);
  EXPECT_FALSE(fresh.existing_project);
  EXPECT_EQ(fresh.action, IntentAction::CREATE);
  EXPECT_FALSE(fresh.needs_clarification);  // from scratch needs no existing file

  const auto run = manager.classify_intent(QStringLiteral("run the build"), kFiles);
  EXPECT_TRUE(run.should_run_tests);
  EXPECT_TRUE(run.existing_project);
  EXPECT_EQ(run.action, IntentAction::TEST);

  // A further theme for an existing project spans several files.
  const auto theme = manager.classify_intent(u("oyuna çöl teması ekle"), kFiles);
  EXPECT_TRUE(theme.multi_file);
  EXPECT_TRUE(theme.should_plan);
  // The same words without project files have nothing to span, so multi_file stays false.
  EXPECT_FALSE(manager.classify_intent(u("oyuna çöl teması ekle"), {}).multi_file);

  // "İ" lowers to "i" plus a combining dot, so it is not the word "incele".
  EXPECT_EQ(manager.classify_intent(u("İNCELE")).primary_intent, PrimaryIntent::CHAT);
  EXPECT_EQ(manager.classify_intent(u("INCELE")).primary_intent, PrimaryIntent::ANALYZE_EXPLAIN);
}

TEST(IntentClassifier, ContextLevelAndActionMapping) {
  // The phrases are matched whatever their case, and a text with no context phrase, such as "fix
  // it", falls back to MINIMAL.
  EXPECT_EQ(RequestManager::determine_context_level(QStringLiteral("show me the WHOLE FILE")), ContextLevel::FULL);
  EXPECT_EQ(RequestManager::determine_context_level(QStringLiteral("how it works with related code")),
            ContextLevel::MODERATE);
  EXPECT_EQ(RequestManager::determine_context_level(QStringLiteral("fix it")), ContextLevel::MINIMAL);

  // Covers the six primary intents. The names differ in places: edit becomes "refactor" and chat
  // becomes "help".
  const std::pair<PrimaryIntent, const char*> actions[] = {
      {PrimaryIntent::CHAT, "help"},         {PrimaryIntent::CREATE, "create"}, {PrimaryIntent::EDIT, "refactor"},
      {PrimaryIntent::DEBUG_FIX, "debug"},   {PrimaryIntent::TEST_RUN, "test"},
      {PrimaryIntent::ANALYZE_EXPLAIN, "explain"},
  };
  for (const auto& [intent, action] : actions) {
    EXPECT_EQ(name_of(RequestManager::_map_primary_intent_to_action(intent)), action);
  }

  RequestManager manager;
  // Both "simplify" and "fix" match a family here, so the result depends on the order in which the
  // families are tried. A text that matches none gives HELP.
  EXPECT_EQ(manager.legacy_action(QStringLiteral("please simplify and fix")), IntentAction::REFACTOR);  // first family wins
  EXPECT_EQ(manager.legacy_action(QStringLiteral("why does it crash")), IntentAction::DEBUG);
  EXPECT_EQ(manager.legacy_action(QStringLiteral("merhaba")), IntentAction::HELP);
  ASSERT_EQ(manager.action_patterns().size(), 6u);
  EXPECT_EQ(manager.intent_patterns().size(), 6u);
}

// The rules are tried from the most explicit mention to the vaguest, and the first hit wins, so
// moving a rule can change results in rows that seem unrelated.
TEST(IntentTarget, RulesInOrder) {
  struct TargetCase {
    const char* text;
    QStringList files;
    std::optional<const char*> target;
  };
  // When a project file matches, its own spelling is returned: "INDEX.HTML" gives "/Index.html".
  // With no match the mention is returned without its leading slash. The last rule wants an
  // underscore, a capital or the like, which is why plain "merhaba" gives nothing here while
  // WorkedExamples expects "Traceback" and even "Bu".
  const TargetCase cases[] = {
      // Explicit file name matched against the project, ignoring case.
      {"INDEX.HTML bozuk", {QStringLiteral("/Index.html")}, "/Index.html"},
      {"src\\App.JS dosyası", {QStringLiteral("src\\app.js")}, "src\\app.js"},
      // By base name, then the mention itself when no such file exists.
      {"app.js içindeki fonksiyon", {QStringLiteral("lib/x.py"), QStringLiteral("src/app.js")}, "src/app.js"},
      {"/docs/guide.md yaz", {}, "docs/guide.md"},
      // Extensions end at a word boundary: ".jsx" is a name, ".jsonx" is not.
      {"component.jsx düzenle", {}, "component.jsx"},
      // A project file named in the text, longest path first.
      {"Makefile içinde bak", {QStringLiteral("Makefile"), QStringLiteral("build/Makefile")}, "build/Makefile"},
      {"makefile'ı incele", {QStringLiteral("Makefile")}, "Makefile"},
      // Neither a word character, ".", "/" nor "-" may touch the name.
      {"my-makefile or makefile2 or makefile.bak", {QStringLiteral("Makefile")}, std::nullopt},
      // Quoted name.
      {"\"config_loader\" nerede", {}, "config_loader"},
      {"'main.rs' bak", {}, "main.rs"},
      // First identifier-like ASCII word; words with Turkish letters are no candidates.
      {"şu fonksiyonu düzelt: parse_args", {}, "parse_args"},
      {"güncelleştir Ödeme", {}, std::nullopt},
      {"merhaba dünya", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Called directly rather than through classify_intent, so that a failure points at the target
    // rules and not at the scoring.
    const auto target = RequestManager::_extract_target_from_prompt(u(c.text), c.files);
    if (c.target) {
      ASSERT_TRUE(target.has_value());
      EXPECT_EQ(*target, u(*c.target));
    } else {
      EXPECT_FALSE(target.has_value()) << target.value_or(QString()).toStdString();
    }
  }
}
