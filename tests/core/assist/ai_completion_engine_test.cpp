// The model-assisted completion list over a scripted model: names, snippets
// and model suggestions, ranked and cut to ten; the cache (hits, FIFO
// eviction, empty answers); and the chat engine's own failure texts, which
// are neither offered nor cached.
#include <gtest/gtest.h>

#include "core/assist/autocomplete/ai_completion_engine.h"
#include "core/common/held_secrets.h"
#include "core/common/text_utils.h"
#include "core/protocol/engine_reply_texts.h"
#include "support/completion_fakes.h"

namespace zelo::test {
namespace {

using assist::autocomplete::AICompletionEngine;
using assist::autocomplete::CompletionItem;

struct Marked {
  QString text;
  int64_t cursor;
};

// "|" marks the cursor (a code-point offset).
Marked mark(const QString& marked) {
  const qsizetype bar = marked.indexOf('|');
  const QString text = QString(marked).remove(bar, 1);
  return {text, common::utf16_index_to_cp(text, bar)};
}

QStringList labels(const std::vector<CompletionItem>& items) {
  QStringList out;
  for (const auto& item : items) out << item.text + ":" + item.type;
  return out;
}

std::vector<CompletionItem> complete(AICompletionEngine& engine, const QString& marked, const QString& path = "a.py") {
  const Marked m = mark(marked);
  return engine.get_completions(m.text, m.cursor, path);
}

TEST(AICompletionEngine, NamesSnippetsAndModelRankedAndCut) {
  struct Case {
    const char* why;
    const char* marked;
    const char* path;
    const char* reply;
    QStringList expected;
  } cases[] = {
      // After a space the word is empty: every name and snippet; model (10),
      // snippets (9), functions (8), classes (7), variables (6); ten at most.
      {"empty word", "def load():\n    pass\ndef save():\n    pass\nclass Store:\n    pass\ncount = 1\n |", "a.py",
       "load_all()",
       {"load_all():ai_suggestion", "def:snippet", "class:snippet", "if:snippet", "for:snippet", "while:snippet",
        "try:snippet", "load:function", "save:function", "Store:class"}},
      // Inside a word the whole word is the prefix, its right part included.
      {"mid-word", "def print_all():\n    pass\ndef printer():\n    pass\nprin|ter", "a.py", "",
       {"printer:function"}},
      // Defined as both: offered once, as the function.
      {"function over variable", "def total():\n    pass\ntotal = 1\ntot|", "a.py", "",
       {"total:function"}},
      {"html is model only", "<div class=\"x\">|</div>", "page.html", "<span>", {"<span>:ai_suggestion"}},
      {"scss is model only", "a { co|", "s.scss", "color: red;", {"color: red;:ai_suggestion"}},
      // Blank lines count among the first five; numbering stays; the word
      // itself is not a suggestion.
      {"reply lines", "x = 1\nfo|", "a.py", "  \n1. foo()\n\nfo\n- bar\nsix\nseven\n",
       {"1. foo():ai_suggestion", "- bar:ai_suggestion", "six:ai_suggestion", "for:snippet"}},
      {"javascript snippets and names", "function go() {}\nconst run = () => 1\nlet n = 2\nclass K {}\n|", "a.js", "",
       {"function:snippet", "arrow:snippet", "class:snippet", "if:snippet", "for:snippet", "go:function",
        "run:function", "K:class", "n:variable"}},
  };
  for (const Case& c : cases) {
    auto chat = std::make_shared<ScriptedChat>(std::vector<std::optional<QString>>{QString(c.reply)});
    AICompletionEngine engine(chat, 100);
    EXPECT_EQ(labels(complete(engine, c.marked, c.path)), c.expected) << c.why;
  }
}

TEST(AICompletionEngine, ItemsCarryTheirRows) {
  auto chat = std::make_shared<ScriptedChat>(std::vector<std::optional<QString>>{QString("go()")});
  AICompletionEngine engine(chat, 10);
  const auto items = complete(engine, "def go():\n    pass\nclass K:\n    pass\nv = 1\nd|");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (CompletionItem{"go()", "🤖 go()", "ai_suggestion", 10, "AI-powered suggestion", ""}));
  EXPECT_EQ(items[1], (CompletionItem{"def", "📝 def", "snippet", 9, "Snippet: def", "def function_name():\n    pass"}));
  const auto names = engine.get_pattern_based_completions("def go():\n    pass\nclass K:\n    pass\nv = 1\n", 40, "python");
  EXPECT_EQ(names, (std::vector<CompletionItem>{{"go", "🔧 go()", "function", 8, "Function: go", ""},
                                                {"K", "🏗️ K", "class", 7, "Class: K", ""},
                                                {"v", "📦 v", "variable", 6, "Variable: v", ""}}));
}

// A reply quoting a held secret, the engine's mask on it: each row is cut
// from the masked reply at the places of the model's lines, and accepting
// inserts the model's line.
TEST(AICompletionEngine, ARowShowsTheReplyMaskedAndAcceptingInsertsTheModelsText) {
  auto chat = std::make_shared<ScriptedChat>(std::vector<std::optional<QString>>{QString("  pw = 'hunter2-pass'\nplain()\n")});
  chat->shown_mask.add(QStringLiteral("hunter2-pass"));
  AICompletionEngine engine(chat, 10);
  const auto items = engine.get_ai_completion("x = 1\n", 6, "python");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (CompletionItem{"pw = '************'", "🤖 pw = '************'", "ai_suggestion", 10,
                                      "AI-powered suggestion", "pw = 'hunter2-pass'"}));
  EXPECT_EQ(items[1], (CompletionItem{"plain()", "🤖 plain()", "ai_suggestion", 10, "AI-powered suggestion", ""}));
  // From the cache, the same.
  EXPECT_EQ(engine.get_ai_completion("x = 1\n", 6, "python"), items);
  EXPECT_EQ(chat->calls(), 1);
}

// A row kept before a key was held is shown masked when it comes from the
// cache, and accepting it still inserts what the model wrote.
TEST(AICompletionEngine, ACachedRowMasksAKeyHeldSinceItWasKept) {
  auto chat = std::make_shared<ScriptedChat>(std::vector<std::optional<QString>>{QString("pw = 'hunter2-pass'\n")});
  AICompletionEngine engine(chat, 10);
  const auto before = engine.get_ai_completion("x = 1\n", 6, "python");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].text, "pw = 'hunter2-pass'");
  common::HeldSecretShare held;
  held.publish({QStringLiteral("hunter2-pass")});
  const auto after = engine.get_ai_completion("x = 1\n", 6, "python");
  EXPECT_EQ(chat->calls(), 1) << "from the cache";
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], (CompletionItem{"pw = '************'", "🤖 pw = '************'", "ai_suggestion", 10,
                                      "AI-powered suggestion", "pw = 'hunter2-pass'"}));
}

TEST(AICompletionEngine, PromptCarriesTheWindowAndTheWord) {
  auto chat = std::make_shared<ScriptedChat>();
  AICompletionEngine engine(chat, 10);
  // 600 code points before the cursor (emoji among them), 300 after.
  const QString before = QString(590, 'a') + QString::fromUtf8("😀😀😀😀😀 x = va");
  const QString text = before + "lue " + QString(300, 'z');
  const int64_t cursor = common::cp_length(before);
  engine.get_completions(text, cursor, "m.py");
  ASSERT_EQ(chat->calls(), 1);
  const QString context = common::cp_slice(text, cursor - 500, cursor + 200);
  EXPECT_EQ(chat->prompts()[0],
            "Complete this python code. Only provide the completion, no explanation.\n\nContext:\n" + context +
                "\n\nCurrent word: value\n\nProvide 3-5 possible completions:");
}

TEST(AICompletionEngine, CacheAnswersRepeatsAndEvictsTheOldest) {
  auto chat = std::make_shared<ScriptedChat>(std::vector<std::optional<QString>>{QString(""), QString("b"),
                                                                                 QString("c"), QString("d")});
  AICompletionEngine engine(chat, 2);
  const QString text = "x = 1\n";
  // An empty answer is kept too: the same request does not ask again.
  EXPECT_TRUE(engine.get_ai_completion(text, 0, "python").empty());
  EXPECT_TRUE(engine.get_ai_completion(text, 0, "python").empty());
  EXPECT_EQ(chat->calls(), 1);
  // Another offset, language or text is another request.
  EXPECT_EQ(labels(engine.get_ai_completion(text, 1, "python")), QStringList{"b:ai_suggestion"});
  EXPECT_EQ(chat->calls(), 2);
  // A hit does not refresh: the first entry is still the oldest and goes.
  engine.get_ai_completion(text, 0, "python");
  EXPECT_EQ(chat->calls(), 2);
  EXPECT_EQ(labels(engine.get_ai_completion(text, 0, "javascript")), QStringList{"c:ai_suggestion"});
  EXPECT_EQ(engine.cache_entries(), 2u);
  EXPECT_EQ(labels(engine.get_ai_completion(text, 1, "python")), QStringList{"b:ai_suggestion"});
  EXPECT_EQ(chat->calls(), 3);
  EXPECT_EQ(labels(engine.get_ai_completion(text, 0, "python")), QStringList{"d:ai_suggestion"});
  EXPECT_EQ(chat->calls(), 4);
  engine.clear_cache();
  EXPECT_EQ(engine.cache_entries(), 0u);
}

// The chat engine answers its failures as text: such a reply is no
// suggestion and is not kept, so the same request asks again.
TEST(AICompletionEngine, EngineFailureTextsAreAskedAgain) {
  const std::optional<QString> failures[] = {
      QString(protocol::kCommunicationFailurePrefix) + "connection refused",
      QString(protocol::kRateLimitedReply),
      QString("[SECURITY] Input blocked: pattern"),
      QString(protocol::kLoopRecoveryMessage),
      std::nullopt,           // a stopped call
      QString("!throw"),      // a call that raised
  };
  for (const auto& failure : failures) {
    auto chat = std::make_shared<ScriptedChat>(std::vector<std::optional<QString>>{failure, QString("ok")});
    AICompletionEngine engine(chat, 10);
    // Names and snippets still come.
    EXPECT_EQ(labels(complete(engine, "value = 1\nv|")), QStringList{"value:variable"}) << failure.value_or("stopped").toStdString();
    EXPECT_EQ(engine.cache_entries(), 0u);
    EXPECT_EQ(labels(complete(engine, "value = 1\nv|")), (QStringList{"ok:ai_suggestion", "value:variable"}));
    EXPECT_EQ(chat->calls(), 2);
  }
}

TEST(AICompletionEngine, LanguageWordAndWindow) {
  struct Case {
    const char* path;
    const char* text;
    const char* language;
  } cases[] = {
      {"a.python", "", "python"}, {"a.JSX", "", "javascript"}, {"a.htm", "", "html"},    {"a.less", "", "css"},
      {"", "plain", "python"},    {"notes.txt", "let x", "javascript"}, {"", "<p>", "html"}, {"", "a {b:c}", "css"},
      {"", "def f(): import x", "python"},
  };
  for (const Case& c : cases) EXPECT_EQ(AICompletionEngine::detect_language(c.text, c.path), c.language) << c.path;

  struct Word {
    const char* marked;
    const char* word;
  } words[] = {{"|", ""}, {"ab |", ""}, {"ab|", "ab"}, {"|ab", "ab"}, {"a_1|b2.c", "a_1b2"},
               {"çay|ı x", "çayı"}, {"😀ab|cd", "abcd"}, {"x\nab|", "ab"}};
  for (const Word& w : words) {
    const Marked m = mark(QString::fromUtf8(w.marked));
    EXPECT_EQ(AICompletionEngine::extract_current_word(m.text, m.cursor), QString::fromUtf8(w.word)) << w.marked;
  }
  EXPECT_EQ(AICompletionEngine::get_context("abc", 99), "abc");
  EXPECT_EQ(AICompletionEngine::get_context(QString(1000, 'a'), 600).size(), 700);

  // The window counts code points either way from the cursor: a surrogate
  // pair is one, so is a lone surrogate of either kind.
  const QString pair = QString::fromUtf8("😀");
  const QString mixed =
      pair.repeated(300) + "x" + QChar(0xDC00) + QChar(0xD800) + pair.repeated(400) + QChar(0xD800);
  const int64_t length = common::cp_length(mixed);
  for (int64_t at : {0, 1, 299, 300, 301, 302, 303, 500, 650, 703, 704, 705, 2000}) {
    const int64_t cursor = std::min(at, length);
    EXPECT_EQ(AICompletionEngine::get_context(mixed, at),
              common::cp_slice(mixed, std::max<int64_t>(0, cursor - 500), cursor + 200))
        << at;
  }
}

TEST(AICompletionEngine, OddTextsAnswer) {
  auto chat = std::make_shared<ScriptedChat>(std::vector<std::optional<QString>>{QString("x")});
  AICompletionEngine engine(chat, 10);
  const QString texts[] = {QString(1 << 20, 'a'), QString::fromLatin1("a\0= b", 5), QString("ab") + QChar(0xD800) + "c = 1",
                           QString()};
  for (const QString& text : texts) {
    const int64_t length = common::cp_length(text);
    for (int64_t at : {int64_t{-4}, int64_t{0}, length, length + 7}) {
      EXPECT_LE(engine.get_completions(text, at, "").size(), AICompletionEngine::kMaxItems);
    }
  }
  // The name after a lone surrogate is still found.
  const QString odd = QString("ab") + QChar(0xD800) + "cd = 1\nc";
  EXPECT_EQ(labels(engine.get_pattern_based_completions(odd, common::cp_length(odd), "python")),
            QStringList{"cd:variable"});
}

}  // namespace
}  // namespace zelo::test
