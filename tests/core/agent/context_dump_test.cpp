// The "/context" dump as golden text: each section's own lines, the cuts
// (in code points), and a failing source shown in its section while the
// others still show.
#include "core/agent/context_dump.h"

#include <gtest/gtest.h>

#include "core/common/text_utils.h"
#include "support/qt_text.h"

namespace zelo::agent {
namespace {

using nlohmann::ordered_json;

// The dump is compared as exact text, so the widths of these two rules, 60 and 40, are part of
// what the tests fix.
const QString kEquals(60, QLatin1Char('='));
const QString kDashes(40, QLatin1Char('-'));

// Starts from a copy of `extra` and then sets role and content, so those two win over the same
// keys in `extra`. The extras come first in the ordered object, which the dump must not depend on.
ordered_json message(const char* role, const QString& content, ordered_json extra = ordered_json::object()) {
  ordered_json m = extra;
  m["role"] = role;
  m["content"] = content.toStdString();
  return m;
}

// The base of the tests here: only the prompt and the history are filled, and the sources left
// alone keep their defaults, which the dump shows as empty sections. Each test then changes just
// the inputs it is about.
ContextDumpInputs plain_inputs() {
  ContextDumpInputs in;
  in.system_prompt = QStringLiteral("You are a builder.");
  ContextDumpHistory history;
  history.current_model = QStringLiteral("Auto Model");
  history.effective_model = QStringLiteral("qwen3.5:2b");
  history.context_tokens = 16000;
  history.history_window = 23;
  history.small_window = 15;
  in.history = history;
  return in;
}

// The lines of the dump between the heading that contains `heading` and
// the next heading (exclusive), without its dashes line.
QStringList section(const QString& dump, const QString& heading) {
  // Each heading is preceded by an empty line in the dump, so after the split that empty line
  // marks the end of the section before it.
  const QStringList lines = dump.split(QLatin1Char('\n'));
  QStringList out;
  bool inside = false;
  for (int i = 0; i < lines.size(); ++i) {
    // The extra increment skips the dashes and the loop's own increment skips the heading, so
    // collection starts at the first body line.
    if (lines[i].contains(heading)) {
      inside = true;
      ++i;  // the dashes
      continue;
    }
    // An empty line ends the section only when the next line is not indented by two spaces. An
    // empty line followed by an indented one stays part of the body, so body lines must keep their
    // indent for this to work.
    if (inside && (lines[i].isEmpty() && i + 1 < lines.size() && !lines[i + 1].startsWith(QLatin1String("  "))))
      break;
    if (inside) out << lines[i];
  }
  return out;
}

TEST(ContextDump, TheWholeBlockOfAnEmptyWindow) {
  ContextDumpInputs in = plain_inputs();
  const ContextDump dump = format_context_dump(in);
  EXPECT_EQ(dump.tag, QStringLiteral("system"));
  // Entries that begin with a newline give the empty line before a heading once the list is
  // joined. The final newline is added apart, because a join puts nothing after its last entry.
  const QString expected = QStringList{
      kEquals,
      QStringLiteral("🔍 AI CONTEXT DEBUG - AI'ın göreceği her şey"),
      kEquals,
      QStringLiteral("\n📋 [1] SYSTEM PROMPT:"),
      kDashes,
      QStringLiteral("You are a builder."),
      QStringLiteral("\n📂 [2] AI ENGINE CACHE:"),
      kDashes,
      QStringLiteral("  read_files_cache (0 dosya): (boş)"),
      QStringLiteral("  failed_reads_cache (0 dosya): (boş)"),
      QStringLiteral("\n💬 [3] CHAT MESSAGES (0 toplam):"),
      kDashes,
      QStringLiteral("  Model: Auto Model (effective: qwen3.5:2b)"),
      QStringLiteral("  Context tokens: 16000"),
      QStringLiteral("  History window: 23 → cleaned to: 15"),
      QStringLiteral("  current_chat_index: None"),
      QStringLiteral("\n📄 [4] PIPELINE CONTEXT (current file):"),
      kDashes,
      QStringLiteral("  Current file: (yok)"),
      QStringLiteral("\n⚠️ [5] PROBLEMS CONTEXT:"),
      kDashes,
      QStringLiteral("  include_problems_in_ai_context: False"),
      QStringLiteral("  (devre dışı veya panel_manager yok)"),
      QStringLiteral("\n✂️ [6] SELECTED TEXT (editor):"),
      kDashes,
      QStringLiteral("  (seçili metin yok)"),
      QStringLiteral("\n") + kEquals,
      QStringLiteral("💡 İpucu: 'clear' ile sohbeti temizleyebilirsin."),
      QStringLiteral("   Cache sorunuysa clear sonrası tekrar /context yaz."),
      kEquals,
  }.join(QLatin1Char('\n')) + QLatin1Char('\n');
  EXPECT_EQ(dump.text, expected);
}

// The prompt has 1000 + 1000 + 500 code points. The two emoji sit exactly at the cuts, as the last
// of the head and the first of the tail, so a cut that is off by one or counts UTF-16 units fails.
TEST(ContextDump, ALongSystemPromptIsCutToItsFirst1000AndLast500CodePoints) {
  ContextDumpInputs in = plain_inputs();
  // Letters outside the basic plane: a cut by UTF-16 units would split them.
  const QString head = QString(999, QLatin1Char('h')) + QString::fromUtf8("😀");
  const QString tail = QString::fromUtf8("🎉") + QString(499, QLatin1Char('t'));
  in.system_prompt = head + QString(1000, QLatin1Char('m')) + tail;
  // Guards the setup: size() would give 2502 here, because each emoji takes two UTF-16 units,
  // while the dump must report 2500.
  ASSERT_EQ(common::cp_length(*in.system_prompt), 2500);
  const QString text = format_context_dump(in).text;
  // The search text starts at the end of the dashes and runs to the next heading, so it also shows
  // that nothing stands before the head or after the tail.
  EXPECT_TRUE(text.contains(QStringLiteral("-\n") + head + QStringLiteral("\n  ... (2500 karakter, kısaltıldı) ...\n") +
                            tail + QStringLiteral("\n\n📂")));
  EXPECT_FALSE(text.contains(QStringLiteral("mmmm")));

  // The boundary case: exactly 2000 is still printed whole, and the cut applies only above that.
  in.system_prompt = QString(2000, QLatin1Char('x'));  // not longer than 2000: whole
  EXPECT_TRUE(format_context_dump(in).text.contains(QStringLiteral("-\n") + QString(2000, QLatin1Char('x')) + "\n\n"));
}

TEST(ContextDump, CachesListTheirPathsInOrder) {
  ContextDumpInputs in = plain_inputs();
  // The first list holds the read files and the second the failed reads. The second is left empty
  // on purpose, to show that a filled and an empty cache can stand side by side.
  in.caches = ContextDumpCaches{{"a.py", "b/c.js"}, {}};
  EXPECT_EQ(section(format_context_dump(in).text, QStringLiteral("[2] AI ENGINE CACHE")),
            (QStringList{"  read_files_cache (2 dosya): a.py, b/c.js", "  failed_reads_cache (0 dosya): (boş)"}));
}

// Covers which messages are listed, how each is rendered and where the index stops the list. All
// three dumps use the same five messages and change only the index and the window.
TEST(ContextDump, MessagesShowPreviewExtrasAndLengthCutToTheWindowBeforeTheIndex) {
  ContextDumpInputs in = plain_inputs();
  // A reference into the inputs, so later changes to the index or the window take effect in the
  // next dump without setting the history again.
  ContextDumpHistory& h = *in.history;
  h.messages = ordered_json::array({
      message("user", QStringLiteral("first request\nwith two lines"),
              {{"selected_text", "def f(): pass"}, {"images", {"iVBOR"}}}),
      message("assistant", QString(130, QLatin1Char('a'))),
      message("user", QStringLiteral("100% done? %1 %5"), {{"selected_text", ""}, {"images", ordered_json::array()}}),
      ordered_json{{"content", "no role"}, {"images", {"x"}}},
      message("assistant", QStringLiteral("after the index")),
  });
  // Index 3 leaves messages 0, 1 and 2 as candidates. With a window of two, the long assistant
  // reply in the middle drops out, and the two that remain are numbered anew as 0 and 1.
  h.current_chat_index = 3;
  h.history_window = 2;
  // The heading counts all five messages, although only two are listed below it.
  const QStringList lines = section(format_context_dump(in).text, QStringLiteral("[3] CHAT MESSAGES (5 toplam)"));
  // Three candidates cut to a window of two, the first user request kept.
  EXPECT_EQ(test::texts(lines.mid(4)),
            test::texts({
                "  [0] user: first request\\nwith two lines... [selected_text, images] (28 chars)",
                "  [1] user: 100% done? %1 %5... (16 chars)",
            }));
  EXPECT_EQ(lines.value(3), QStringLiteral("  current_chat_index: 3"));

  // Without an index all five messages are candidates, and a window of ten cuts none of them.
  h.current_chat_index.reset();
  h.history_window = 10;
  const QStringList all = section(format_context_dump(in).text, QStringLiteral("[3] CHAT MESSAGES"));
  // Four lines of settings come before the messages, so message n is at all[n + 4].
  ASSERT_EQ(all.size(), 4 + 5);
  // The preview stops at 120 characters while the count still gives the full 130.
  EXPECT_EQ(all[5], QStringLiteral("  [1] assistant: ") + QString(120, QLatin1Char('a')) + QStringLiteral("... (130 chars)"));
  EXPECT_EQ(all[7], QStringLiteral("  [3] ?: no role... [images] (7 chars)"));

  // Index 0 is not the same as no index: nothing lies before it, so only the four settings lines
  // remain.
  h.current_chat_index = 0;
  EXPECT_EQ(section(format_context_dump(in).text, QStringLiteral("[3] CHAT MESSAGES")).size(), 4);
}

TEST(ContextDump, FileProblemsAndSelectionSections) {
  ContextDumpInputs in = plain_inputs();
  in.current_file = QStringLiteral("/p/app.py");
  // Nine characters but eleven bytes in UTF-8, so the expected length shows that characters are
  // counted.
  in.file_content = QString::fromUtf8("çok güzel");
  // The count in the section gives the full 600, while the text below it is cut to 500.
  in.problems = ContextDumpProblems{true, true, QString(600, QLatin1Char('E'))};
  // The surrounding blanks are trimmed before counting: 301 remain, one more than the preview
  // shows, so the cut and the count both appear.
  in.selected_text = QStringLiteral("  ") + QString(301, QLatin1Char('s')) + QStringLiteral("\n");
  const QString text = format_context_dump(in).text;
  EXPECT_EQ(section(text, QStringLiteral("[4] PIPELINE CONTEXT")),
            (QStringList{"  Current file: /p/app.py", "  File content length: 9 chars",
                         "  (Pipeline bu dosyayı analiz edip ilgili kısmı context'e ekler)"}));
  EXPECT_EQ(section(text, QStringLiteral("[5] PROBLEMS CONTEXT")),
            (QStringList{"  include_problems_in_ai_context: True", "  Problems (600 chars):",
                         QStringLiteral("  ") + QString(500, QLatin1Char('E'))}));
  EXPECT_EQ(section(text, QStringLiteral("[6] SELECTED TEXT")),
            (QStringList{QStringLiteral("  ") + QString(300, QLatin1Char('s')) + QStringLiteral("... (301 chars)")}));

  // The path is known although the content can't be read, so the section keeps its path line and
  // replaces only the length.
  in.file_content = common::Err(QStringLiteral("gone"));
  // Both flags stay on and only the text is empty, which gives a different line from the one shown
  // when problems are switched off.
  in.problems = ContextDumpProblems{true, true, QString()};
  EXPECT_EQ(section(format_context_dump(in).text, QStringLiteral("[4] PIPELINE CONTEXT")),
            (QStringList{"  Current file: /p/app.py", "  (dosya okunamadı)"}));
  EXPECT_EQ(section(format_context_dump(in).text, QStringLiteral("[5] PROBLEMS CONTEXT")),
            (QStringList{"  include_problems_in_ai_context: True", "  (aktif problem yok)"}));
}

// Four sources fail at once, each with its own message, so an error that landed in the wrong
// section would be noticed.
TEST(ContextDump, AFailingSourceShowsItsErrorAndTheOthersStillShow) {
  ContextDumpInputs in = plain_inputs();
  in.system_prompt = common::Err(QStringLiteral("template missing"));
  in.caches = common::Err(QStringLiteral("engine busy"));
  in.problems = common::Err(QStringLiteral("panel gone"));
  in.selected_text = common::Err(QStringLiteral("no editor"));
  const QString text = format_context_dump(in).text;
  EXPECT_EQ(section(text, QStringLiteral("[1] SYSTEM PROMPT")), QStringList{"  (alınamadı: template missing)"});
  EXPECT_EQ(section(text, QStringLiteral("[2] AI ENGINE CACHE")), QStringList{"  (alınamadı: engine busy)"});
  EXPECT_EQ(section(text, QStringLiteral("[5] PROBLEMS CONTEXT")), QStringList{"  (alınamadı: panel gone)"});
  EXPECT_EQ(section(text, QStringLiteral("[6] SELECTED TEXT")), QStringList{"  (alınamadı: no editor)"});
  EXPECT_TRUE(text.contains(QStringLiteral("  Model: Auto Model (effective: qwen3.5:2b)")));

  // The history section abandons the dump.
  in.history = common::Err(QStringLiteral("index out of range"));
  // The other four errors are still set, yet only the history's message appears: its failure
  // replaces the whole text and also changes the tag.
  const ContextDump failed = format_context_dump(in);
  EXPECT_EQ(failed.text, QStringLiteral("[ERROR] Context debug failed: index out of range\n"));
  EXPECT_EQ(failed.tag, QStringLiteral("error"));
}

}  // namespace
}  // namespace zelo::agent
