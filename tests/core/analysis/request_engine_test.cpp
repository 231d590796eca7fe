/*
 * Follows a request typed by a user from its text to the code it is about. The first tests cover
 * the reading alone: length checks, action, target and the order of search strategies. The later
 * ones pass a file's path, text and message to an engine, which checks the message, indexes the
 * file or takes its index from the cache, searches for the target and builds a context around the
 * symbol found. Sessions opened one after another on the same cache folder stand for restarts of
 * the program.
 */
#include <gtest/gtest.h>

#include "core/analysis/ast_indexer.h"
#include "core/analysis/cache_manager.h"
#include "core/analysis/python_syntax_service.h"
#include "core/analysis/request_engine.h"
#include "support/temp_dir.h"

using namespace zelo::analysis;
using namespace zelo::intent;

namespace {

const char* const kStore =
    "import os\n"
    "from os import path\n"
    "\n"
    "\n"
    "def load_data(name):\n"
    "    return os.path.join(name)\n"
    "\n"
    "\n"
    "def save_data(name):\n"
    "    return path.exists(name)\n"
    "\n"
    "\n"
    "class DataStore:\n"
    "    def get(self, key):\n"
    "        return load_data(key)\n";

// Without the cleared fallbacks another interpreter could step in, and the tests that need a
// missing parser would get a real index.
PythonSyntaxServiceOptions no_python_service() {
  PythonSyntaxServiceOptions o;
  o.interpreter = QStringLiteral("/nonexistent/python3");
  o.fallback_interpreters.clear();
  return o;
}

// One process's worth of index, cache, builder and engine over a cache folder.
struct Session {
  explicit Session(const QString& cache_dir, PythonSyntaxService* python = nullptr)
      : indexer(python), cache(CacheManager::create(cache_dir)), engine(indexer, *cache, builder) {}
  // Members are initialised in the order they are declared, and the engine is given the other
  // three, so it has to stay last.
  ASTIndexer indexer;
  std::unique_ptr<CacheManager> cache;
  SmartContextBuilder builder;
  RequestEngine engine;
};

QStringList names(const std::vector<CodeSymbol>& symbols) {
  QStringList out;
  for (const auto& s : symbols) out << s.name;
  return out;
}

}  // namespace

TEST(LegacyRequestReading, MessageLengthChecks) {
  // From 3 to 1000 characters are accepted. The cup takes three bytes in UTF-8 but counts as one
  // character, so 999 letters and the cup make exactly 1000. Blank text is judged before length:
  // 1001 spaces are reported as empty, not as too long.
  const std::vector<std::pair<QString, QString>> cases = {
      {QString(1000, 'a'), "OK"},
      {QString(1001, 'a'), "Request çok uzun (max 1000 char)"},
      {QString(999, 'a') + QStringLiteral("☕"), "OK"},  // characters, not UTF-16 units or bytes
      {"ab", "Request çok kısa"},
      {"abc", "OK"},
      {"   \n", "Boş request"},
      {"", "Boş request"},
      {QString(1001, ' '), "Boş request"},
  };
  for (const auto& [message, expected] : cases) {
    RequestIntent intent;
    intent.raw_text = message;
    const auto [valid, why] = RequestManager::validate_request(intent);
    EXPECT_EQ(why, expected) << message.left(20).toStdString();
    EXPECT_EQ(valid, expected == "OK");
  }
}

TEST(LegacyRequestReading, ActionTargetAndIntentFields) {
  RequestManager manager;
  // The order of this table matters: when a message names several symbols, the earliest entry here
  // wins, not the earliest word.
  const QStringList table{"load_data", "save_data", "get", "DataStore"};
  struct Case {
    const char* message;
    const char* action;
    std::optional<QString> target;
  };
  // A quoted word needs no entry in the table: neither Widget nor data has one. The action follows
  // the text too, and "write a test" is a creation while "run the unit test" is a test run.
  const std::vector<Case> cases = {
      {"explain DATASTORE please", "explain", QStringLiteral("DataStore")},  // whole word, spelling from the table
      {"fix load_data and get", "debug", QStringLiteral("load_data")},      // first in table order
      {"add a prefix to 'Widget'", "debug", QStringLiteral("Widget")},       // "prefix" holds "fix"
      {"refactor \"data\"", "refactor", QStringLiteral("data")},
      {"getItems should be faster", "help", QStringLiteral("getItems")},
      {"çalıştır parseFile", "help", QStringLiteral("parseFile")},          // Turkish word skipped whole
      {"please look at parseFile", "help", std::nullopt},                    // only the first word counts
      {"write a test for storage", "create", std::nullopt},
      {"run the unit test", "test", std::nullopt},
  };
  for (const auto& c : cases) {
    const RequestIntent intent = manager.parse_request(QString::fromUtf8(c.message), table);
    EXPECT_EQ(zelo::common::name_of(intent.action), c.action) << c.message;
    EXPECT_EQ(intent.target, c.target) << c.message;
    EXPECT_EQ(intent.raw_text, QString::fromUtf8(c.message));
  }

  const auto test = manager.parse_request("run the unit test");
  EXPECT_EQ(test.primary_intent, PrimaryIntent::TEST_RUN);
  EXPECT_EQ(test.mode, IntentMode::BUILDER);
  // A test run changes no files and still is not read-only, so neither flag can be derived from
  // the other.
  EXPECT_TRUE(test.should_run_tests);
  EXPECT_FALSE(test.should_modify_files);
  EXPECT_FALSE(test.read_only);
  const auto help = manager.parse_request("hello there, with full context please");
  EXPECT_EQ(help.primary_intent, PrimaryIntent::CHAT);
  EXPECT_EQ(help.context_level, ContextLevel::FULL);
  EXPECT_FALSE(help.requires_tools);
  const auto refactor = manager.parse_request("simplify the related code");
  EXPECT_EQ(refactor.primary_intent, PrimaryIntent::EDIT);
  EXPECT_EQ(refactor.context_level, ContextLevel::MODERATE);
  EXPECT_TRUE(refactor.should_validate);
}

TEST(LegacyRequestReading, StrategyOrder) {
  using S = SearchStrategy;
  RequestIntent explain;
  explain.action = IntentAction::EXPLAIN;
  EXPECT_EQ(RequestManager::select_search_strategy(explain), (std::vector<S>{S::REGEX_SEARCH, S::VECTOR_SEARCH}));
  explain.target = "x";
  // With a target and the second argument true, the exact index is tried first and the vector
  // search drops out; without a target the index has nothing to look up.
  EXPECT_EQ(RequestManager::select_search_strategy(explain, true), (std::vector<S>{S::AST_INDEX, S::REGEX_SEARCH}));
  RequestIntent debug;
  debug.action = IntentAction::DEBUG;
  EXPECT_EQ(RequestManager::select_search_strategy(debug), std::vector<S>{S::REGEX_SEARCH});
}

TEST(RequestEngine, ExactLookupPatternSearchAndNoTarget) {
  zelo::test::TempDir dir;
  Session s(dir.file(".cache"));

  // The message is in lower case; the target takes its spelling from the file's own symbols.
  const auto exact = s.engine.process_request("store.py", kStore, "explain datastore");
  ASSERT_FALSE(exact.error);
  // Stops the test before the optional results are dereferenced below.
  ASSERT_TRUE(exact.search_result && exact.search_result->found);
  EXPECT_EQ(exact.intent->target, QStringLiteral("DataStore"));
  EXPECT_EQ(exact.search_result->strategy_used, SearchStrategy::AST_INDEX);
  EXPECT_EQ(exact.search_result->confidence, 1.0);
  EXPECT_EQ(exact.search_result->symbol->start_line, 13);
  ASSERT_TRUE(exact.context);
  EXPECT_TRUE(exact.context->target_code.startsWith("class DataStore:"));

  // No symbol is called exactly "data", so the exact lookup fails and the pattern search answers
  // with a lower confidence, 0.8 instead of 1.0. Ignoring case it matches three names; the first
  // in file order becomes the symbol, the others the alternatives.
  const auto partial = s.engine.process_request("store.py", kStore, "fix \"data\"");
  ASSERT_TRUE(partial.search_result && partial.search_result->found);
  EXPECT_EQ(partial.search_result->strategy_used, SearchStrategy::REGEX_SEARCH);
  EXPECT_EQ(partial.search_result->confidence, 0.8);
  EXPECT_EQ(partial.search_result->symbol->name, "load_data");
  EXPECT_EQ(names(partial.search_result->alternatives), (QStringList{"save_data", "DataStore"}));
  // The imports come from the indexer's index of the file.
  EXPECT_EQ(partial.context->imports, (QStringList{"os", "from os import path"}));

  // A message without a target is no error: a search result is present but empty, with no strategy
  // and no context.
  const auto vague = s.engine.process_request("store.py", kStore, "explain this please");
  ASSERT_FALSE(vague.error);
  EXPECT_FALSE(vague.intent->target);
  EXPECT_FALSE(vague.search_result->found);
  EXPECT_FALSE(vague.search_result->strategy_used);
  EXPECT_FALSE(vague.context);

  // Two characters are below the minimum, so the request stops after reading: the intent is there,
  // the search result is not.
  const auto refused = s.engine.process_request("store.py", kStore, "ok");
  EXPECT_EQ(refused.error, QStringLiteral("Request çok kısa"));
  EXPECT_TRUE(refused.intent);
  EXPECT_FALSE(refused.search_result);
}

TEST(RequestEngine, ACacheHitAfterARestartStillFindsTheSymbol) {
  zelo::test::TempDir dir;
  {
    // The inner scope destroys this session before the next one opens, so only what reached the
    // cache folder is left.
    Session first(dir.file(".cache"));
    ASSERT_TRUE(first.engine.process_request("store.py", kStore, "explain DataStore").context);
  }
  // A new process without a Python interpreter: only the cache can answer.
  PythonSyntaxService missing(no_python_service());
  Session second(dir.file(".cache"), &missing);
  const auto result = second.engine.process_request("store.py", kStore, "explain DataStore");
  ASSERT_TRUE(result.search_result && result.search_result->found);
  EXPECT_EQ(result.search_result->strategy_used, SearchStrategy::AST_INDEX);
  ASSERT_TRUE(result.context);
  EXPECT_EQ(result.context->line_mapping.at(1), 13);
}

TEST(RequestEngine, CachingOfEmptyAndChangedIndexes) {
  zelo::test::TempDir dir;
  const QString html = "<html><body>Hi</body></html>";
  {
    Session first(dir.file(".cache"));
    const auto r = first.engine.process_request("index.html", html, "explain this page");
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.search_result->found);
  }
  // A new manager on the same folder reads what was stored, not what the first session held in
  // memory. An index without symbols is a valid result and is kept like any other.
  const auto cached = CacheManager::create(dir.file(".cache"))->get_index("index.html", md5_of_text(html));
  ASSERT_TRUE(cached);
  EXPECT_TRUE((*cached)["functions"].empty());

  // A changed file is indexed again and its entry replaced.
  Session second(dir.file(".cache"));
  // Different text gives a different digest, so the entry stored for kStore no longer matches and
  // the file has to be indexed again.
  const QString changed = QString(kStore) + "\n\ndef extra():\n    pass\n";
  ASSERT_TRUE(second.engine.process_request("store.py", kStore, "explain DataStore").context);
  ASSERT_TRUE(second.engine.process_request("store.py", changed, "explain extra").context);
  EXPECT_TRUE(CacheManager::create(dir.file(".cache"))->get_index("store.py", md5_of_text(changed)));
  // Asking with the old digest finds nothing: the path has one entry, now the changed file's.
  EXPECT_FALSE(second.cache->get_index("store.py", md5_of_text(kStore)));
}

TEST(RequestEngine, WithoutAParserNothingIsCached) {
  zelo::test::TempDir dir;
  PythonSyntaxService missing(no_python_service());
  Session s(dir.file(".cache"), &missing);
  const auto r = s.engine.process_request("store.py", kStore, "explain DataStore");
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.search_result->found);
  // An index left empty for want of a parser must not be stored: the digest would still match
  // later, and the file would seem to have no symbols even once Python is there.
  EXPECT_FALSE(s.cache->get_index("store.py", md5_of_text(kStore)));
}
