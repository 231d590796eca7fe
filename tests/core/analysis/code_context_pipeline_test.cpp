/*
 * Pins down how a source text and a user message become the context of an AI request. The Pipeline
 * fixture wires an indexer, a disk cache, a context builder and a request engine together, and the
 * first tests send requests through it and compare whole texts and JSON. Other tests call the
 * context builder directly for its budget, import and call-name rules. The last test goes through
 * the process-wide pipeline, whose cache folder is settled by the first call that names one.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/analysis/ai_editor_pipeline.h"
#include "core/analysis/ast_indexer.h"
#include "core/analysis/cache_manager.h"
#include "support/temp_dir.h"

using namespace zelo::analysis;
using zelo::common::ordered_json;

namespace {

// The expected line mapping (10 to 12) and the character counts in the token sum depend on this
// exact text, so a line added or lengthened here changes both.
const char* const kText =
    "import os\n"                                // 1
    "import re\n"                                // 2
    "from typing import List\n"                  // 3
    "\n"                                         // 4
    "\n"                                         // 5
    "def parse(text):\n"                         // 6
    "    return text.split()\n"                  // 7
    "\n"                                         // 8
    "\n"                                         // 9
    "def process(text):\n"                       // 10
    "    words = parse(clean(text))\n"           // 11
    "    return os.path.join(*words)\n"          // 12
    "\n"                                         // 13
    "\n"                                         // 14
    "def clean(text):\n"                         // 15
    "    return re.sub(\"x\", \"\", text)\n";    // 16

const char* const kProcess = "def process(text):\n    words = parse(clean(text))\n    return os.path.join(*words)";
const char* const kParse = "def parse(text):\n    return text.split()";
const char* const kClean = "def clean(text):\n    return re.sub(\"x\", \"\", text)";

// Member order matters: members are built in the order they are declared, so the indexer, cache
// and builder exist before the engine that takes them, and the pipeline comes last. The cache
// folder's parent must already exist, which TempDir provides.
struct Pipeline {
  explicit Pipeline(const QString& cache_dir)
      : cache(CacheManager::create(cache_dir)), engine(indexer, *cache, builder),
        pipeline(indexer, *cache, builder, engine) {}
  ASTIndexer indexer;
  std::unique_ptr<CacheManager> cache;
  SmartContextBuilder builder;
  RequestEngine engine;
  AIEditorPipeline pipeline;
};

// Both line numbers count from 1 and the end line belongs to the symbol, so 10 to 30 covers 21
// lines.
CodeSymbol symbol(const char* name, int start, int end) {
  CodeSymbol s;
  s.name = name;
  s.type = "function";
  s.start_line = start;
  s.end_line = end;
  return s;
}

}  // namespace

// "proc" is only a part of a function name, so the match on process comes from the regex search
// with confidence 0.8. A full name is answered by the index instead, as the last test shows.
TEST(CodeContextPipeline, ExactContextTextForAFixture) {
  zelo::test::TempDir dir;
  Pipeline p(dir.file(".cache"));
  const QString message = "explain \"proc\"";
  const PipelineRequest r = p.pipeline.create_request("text.py", kText, message);
  ASSERT_TRUE(r.ok()) << r.error->toStdString();

  // The target stands twice, since its own "def process(" line reads as a call of process and puts
  // it first among the related code. Of the imports only os stays: re is used in clean, not in the
  // target.
  const QString prompt = QStringLiteral("# Imports\n\nos\n\n# Target Code\n\n%1\n\n# Related Code (for context)\n\n%1\n%2\n%3")
                             .arg(kProcess, kParse, kClean);
  // Characters of the import, the target and the three related pieces, divided by four: 253 / 4
  // gives 63. Headings and blank lines between the parts are not counted.
  const int tokens = (2 + 81 + 81 + 40 + 49) / 4;
  EXPECT_EQ(r.context, QStringLiteral("```python\n%1\n```\n\n[CONTEXT: %2 tokens approx, includes: imports, "
                                      "target_code, related_code]")
                           .arg(prompt)
                           .arg(tokens));
  EXPECT_EQ(r.system_prompt, QString::fromUtf8(kDefaultPipelineSystemPrompt));
  EXPECT_EQ(r.metadata, ordered_json::parse(R"({"target": "proc", "action": "explain", "context_level": "minimal",
      "found": true, "strategy_used": "REGEX_SEARCH", "confidence": 0.8})"));
  EXPECT_EQ(r.reasoning_context, ordered_json::parse(R"({"file_path": "text.py", "user_message": "explain \"proc\"",
      "intent": {"target": "proc", "action": "explain", "context_level": "minimal", "raw_text": "explain \"proc\""},
      "search": {"found": true, "confidence": 0.8, "strategy_used": "REGEX_SEARCH"},
      "context_summary": {"imports": true, "target_code": true, "related_code": true}})"));

  const PipelineOutcome outcome = p.pipeline.process_ai_request("text.py", kText, message);
  ASSERT_TRUE(outcome.ai_context);
  EXPECT_EQ(outcome.ai_context->line_mapping, (std::map<int, int>{{1, 10}, {2, 11}, {3, 12}}));
  EXPECT_EQ(outcome.ai_context->token_estimate, tokens);
  EXPECT_EQ(p.pipeline.create_request("text.py", kText, message, "Be brief.").system_prompt, "Be brief.");
}

TEST(CodeContextPipeline, ErrorsAndEmptyContexts) {
  zelo::test::TempDir dir;
  Pipeline p(dir.file(".cache"));

  // One character over the limit of 1000. The refused request carries its error alone, with no
  // metadata and no system prompt.
  const auto long_message = p.pipeline.create_request("text.py", kText, QString(1001, 'x'));
  EXPECT_EQ(long_message.error, QStringLiteral("Request çok uzun (max 1000 char)"));
  EXPECT_TRUE(long_message.metadata.is_null());
  EXPECT_TRUE(long_message.system_prompt.isEmpty());

  // A message that names no target is still a good request; it only finds nothing and leaves the
  // context and its summary empty.
  const auto nothing = p.pipeline.create_request("text.py", kText, "explain this please");
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing.context.isEmpty());
  EXPECT_EQ(nothing.metadata["found"], false);
  EXPECT_TRUE(nothing.metadata["strategy_used"].is_null());
  EXPECT_EQ(nothing.metadata["target"], nullptr);
  EXPECT_EQ(nothing.reasoning_context["context_summary"], ordered_json::object());

  const auto html = p.pipeline.create_request("page.html", "<p>Hello</p>", "explain 'Hello'");
  ASSERT_TRUE(html.ok());
  EXPECT_TRUE(html.context.isEmpty());

  EXPECT_FALSE(AIEditorPipeline::prepare_ai_input(std::nullopt));
  const auto stats = p.pipeline.get_indexer_stats();
  EXPECT_EQ(stats["indexed_files"], 1);
  EXPECT_EQ(stats["indices"]["text.py"]["functions"], 3);
  EXPECT_EQ(stats["indices"]["text.py"]["imports"], 3);
  // The indexer holds text.py alone, yet the cache has two entries: the page that gave no symbols
  // was saved as an empty index too.
  EXPECT_EQ(p.pipeline.get_cache_stats()["total_cached_files"], 2);
  p.pipeline.clear_cache();
  EXPECT_EQ(p.pipeline.get_cache_stats()["total_cached_files"], 0);
}

TEST(CodeContextPipeline, TheContextLineListsOnlyTheIncludedParts) {
  AiContext context{"# Target Code\n\nx", 1, ordered_json{{"imports", false}, {"target_code", true}, {"related_code", true}}, {}};
  EXPECT_EQ(AIEditorPipeline::prepare_ai_input(context),
            QStringLiteral("```python\n# Target Code\n\nx\n```\n\n[CONTEXT: 1 tokens approx, includes: target_code, related_code]"));
}

// Each related symbol covers 21 lines of 28 characters, 608 with the newlines between them, so one
// alone is far over a budget of 10 tokens.
TEST(SmartContextBuilder, BudgetHalvesTheRelatedCodeOnce) {
  QString content;
  for (int i = 1; i <= 40; ++i) content += QStringLiteral("line %1 %2\n").arg(i).arg(QString(20, 'x'));
  SymbolTable table;
  for (const char* name : {"a", "b", "c", "d", "e"}) table.set(name, symbol(name, 10, 30));
  const CodeSymbol target = symbol("t", 1, 2);

  SmartContextBuilder tight(10);
  // The target's two lines hold 55 characters, about 13 tokens, already above the budget. The five
  // related pieces are cut to 5 / 2 = 2 and no further, although the total still does not fit.
  const auto five = tight.build_context(content, target, {}, table, "abcde");
  EXPECT_EQ(five.related_code.size(), 2u);
  EXPECT_GT(five.total_tokens_estimate, 10);  // the target is never cut

  SymbolTable one;
  one.set("a", symbol("a", 10, 30));
  // A single related piece survives, where a plain halving of 1 would leave none.
  EXPECT_EQ(tight.build_context(content, target, {}, one, "a").related_code.size(), 1u);

  SmartContextBuilder roomy;
  EXPECT_EQ(roomy.build_context(content, target, {}, table, "abcde").related_code.size(), 5u);
}

// What counts is the module, not the names taken from it: "from json import loads" stays for
// json.loads(s) but goes for a bare loads(s). The module must be followed by a dot or an opening
// bracket, which is why "x = 1" keeps nothing.
TEST(SmartContextBuilder, ImportsStayOnlyWhenTheModuleIsUsedByName) {
  const QStringList imports{"from json import loads", "json", "from  import x", "os.path"};
  struct Case {
    const char* code;
    QStringList kept;
  };
  const std::vector<Case> cases = {
      {"def f(s):\n    return loads(s)", {"from  import x"}},  // empty module matches any call
      {"def f(s):\n    return json.loads(s)", {"from json import loads", "json", "from  import x"}},
      {"def f(s):\n    return json(s)", {"from json import loads", "json", "from  import x"}},
      {"def f(s):\n    return osXpath.join", {"from  import x", "os.path"}},  // "." stands for any character
      {"x = 1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SmartContextBuilder::_find_used_imports(c.code, imports), c.kept) << c.code;
  }
}

// print and len drop out as builtins, a blank before the bracket is allowed, obj.m gives only m,
// and 2f is no name because it starts with a digit. The defined name g counts as called too.
TEST(SmartContextBuilder, CalledNamesSkipBuiltinsAndKeepRepeats) {
  EXPECT_EQ(SmartContextBuilder::_find_called_names("def g(x):\n    print(len(x)); h (x); h(x); obj.m(1); 2f(3)"),
            (QStringList{"g", "h", "h", "m"}));
}

TEST(CodeContextPipeline, ProcessWidePipelineUsesTheFirstCacheFolder) {
  // Static, so that the folder lasts until the process ends: the process-wide cache created on it
  // outlives this test body.
  static QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString cache_dir = dir.filePath(".cache");
  // Must come before the request, which names no folder itself and takes the cache that exists by
  // then.
  ASSERT_TRUE(get_cache_manager(cache_dir));
  const PipelineRequest r = create_ai_request_from_pipeline("text.py", kText, "explain process");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.context.contains("[CONTEXT: "));
  EXPECT_EQ(r.metadata["strategy_used"], "AST_INDEX");
  EXPECT_TRUE(QFile::exists(cache_dir + "/ast_indices.json"));
  EXPECT_EQ(get_pipeline(), get_pipeline());
}
