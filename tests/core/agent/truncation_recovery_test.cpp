// A reply cut inside a tool call over a real temporary project: what is
// saved, what the continuation's hint says, the quoted tail, and the
// salvage of a cut placeholder fill.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "core/agent/truncation_recovery.h"
#include "executor_fixture.h"
#include "support/named_log_capture.h"

namespace zelo::agent {
namespace {

using test::ExecutorFixture;

// A WRITE_FILE call cut inside its content.
QString cut_write(const QString& path, const QString& content) {
  // The content parameter and the call itself are left without their closing tags, and that is
  // what marks the reply as cut. The two-argument arg() fills both places in one pass, so a "%1"
  // inside content is not expanded again.
  return QStringLiteral("Writing it now.\n<call name=\"WRITE_FILE\"><parameter name=\"file_path\">%1</parameter>"
                        "<parameter name=\"content\">%2")
      .arg(path, content);
}

// GoogleTest builds a new fixture for each TEST_F, so the project, the request state and the
// attempt counts begin fresh in every test but carry over between the calls and table rows inside
// one test.
class TruncationRecoveryTest : public ExecutorFixture {
 protected:
  // The body runs after ports and recovery are initialised, so the request is opened on a finished
  // fixture and before any test body starts.
  TruncationRecoveryTest() { request(QStringLiteral("build the site")); }

  bool on_disk(const QString& relative) const { return QFileInfo::exists(project.path() + "/" + relative); }
  QString disk(const QString& relative) const { return QString::fromUtf8(project.read(relative)); }

  // Must stay declared above recovery: members are initialised in declaration order, and
  // recovery's initialiser uses ports.
  CutoffPorts ports;
  TruncationRecovery recovery{services(), ports};
};

TEST_F(TruncationRecoveryTest, CutWritesAreSavedOnlyWhereSafe) {
  // Needed by the "Index.html" row below, which is refused because this lower-case file is already
  // on disk.
  project.write("index.html", "old\n");
  struct Case {
    const char* why;
    QString path;
    QString content;
    bool saved;
    QString hint;    // a part of the hint
    QString notice;  // a chat line expected ("" for none)
  };
  // Here h1 is closed while main, body and html are still open, so exactly those three closing
  // tags are expected on disk at the end of the test.
  const QString html = QStringLiteral("<!DOCTYPE html>\n<html><body><main><h1>Merhaba dünya</h1>");
  // The rows run in order against one project and one request. Each uses a path of its own, so no
  // row meets a file or an attempt count left by an earlier one.
  const std::vector<Case> cases = {
      {"20 characters of a new script are worth keeping", "app.js", QString(20, 'x'), true, "kısmen kaydedildi",
       "💾 Partial file recovered: app.js (20 chars)\n"},
      {"19 are not", "lib.js", QString(19, 'x'), false, "⛔ 'lib.js' yazılırken kesildi — DOSYA DİSKTE YOK", ""},
      {"a cut PHP file is never saved", "index.php", "<?php echo 'hello world'; ?>", false, "DOSYA DİSKTE YOK", ""},
      {"a page is closed", "page.html", html, true, "kısmen kaydedildi", ""},
      {"an existing file in another letter case is not twinned", "Index.html", "<html><body>new text here", false,
       "'Index.html' yazılırken kesildi ama dosya zaten diskte", ""},
      {"a path outside the project saves nothing", "../../x.js", QString(40, 'y'), false, "DOSYA DİSKTE YOK", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new capture for each row, so a log line from an earlier row cannot satisfy the check on
    // the blocked path.
    test::NamedLogCapture log{spdlog::default_logger()};
    // The counter grows across rows, so the row is judged by the difference from this value, not
    // by an absolute number.
    const int changes = state.gap4_actual_changes();
    // Drops the events of earlier rows; otherwise the sidebar count below would add up over the
    // loop.
    ui.clear();
    const QString hint = recovery._build_truncation_next_hint(cut_write(c.path, c.content));
    // A saved file shows in the explorer like every other write.
    EXPECT_EQ(ui.matching("sidebar").size(), c.saved ? 1 : 0);
    EXPECT_TRUE(hint.startsWith("\n\n")) << hint.toStdString();
    EXPECT_TRUE(hint.contains(c.hint)) << hint.toStdString();
    EXPECT_EQ(on_disk(c.path), c.saved);
    EXPECT_EQ(state.is_truncation_recovered_file(c.path), c.saved);
    EXPECT_EQ(state.has_task_written_file(c.path), c.saved);
    // A file left cut short is no success of the request.
    if (c.saved) {
      // The ASSERT guards the at() that follows: with no entry for the path, the test stops there
      // instead of failing inside the lookup.
      const auto failed = state.request().failed_edits;
      ASSERT_EQ(failed.count(c.path), 1u);
      // The expected byte count is read back from disk, so for page.html it covers the closing
      // lines that were added as well as the text of the reply.
      EXPECT_EQ(failed.at(c.path), QStringLiteral("the reply was cut off inside it; %1 bytes were written")
                                       .arg(project.read(c.path).size()));
    }
    EXPECT_EQ(state.gap4_actual_changes(), changes + (c.saved ? 1 : 0));
    if (!c.notice.isEmpty()) {
      EXPECT_TRUE(chat().contains(c.notice)) << chat().join("|").toStdString();
    }
    if (c.path.startsWith("../")) {
      EXPECT_TRUE(log.contains("[SECURITY] Partial save blocked: unresolved target path '../../x.js'"));
      EXPECT_FALSE(QFileInfo::exists(project.path() + "/../../x.js"));
    }
  }
  EXPECT_EQ(disk("index.html"), "old\n") << "the existing file is untouched";
  EXPECT_EQ(disk("page.html"), html + "\n</main>\n</body>\n</html>");
  // The two saved rows, app.js and page.html, are the whole count; the four refused rows add
  // nothing.
  EXPECT_EQ(metric(QualityMetric::actual_changes), 2);
}

TEST_F(TruncationRecoveryTest, PhpRefusalIsRecordedAsABlockedWrite) {
  // The PHP text is balanced and well over the 20 characters that were enough for app.js, so the
  // refusal comes from the file type and not from the content.
  recovery._build_truncation_next_hint(cut_write("api/save.php", "<?php\nfunction save() { return 1; }"));
  ASSERT_EQ(tool_outputs().size(), 1);
  EXPECT_TRUE(tool_outputs()[0].startsWith("[SYSTEM TOOL FAILURE] WRITE_FILE for 'api/save.php' was BLOCKED"));
  EXPECT_TRUE(tool_outputs()[0].contains("Partial PHP recovery disabled"));
  EXPECT_EQ(metric(QualityMetric::system_blocked_progress), 1);
}

TEST_F(TruncationRecoveryTest, HtmlGetsItsClosingLinesAndASecondCutIsRepeated) {
  // The paragraph is complete, but main, body and html are open. They are closed in the reverse of
  // the order in which they were opened.
  const QString page = QStringLiteral("<html>\n<body>\n<main>\n<p>Bir paragraf</p>");
  const QString first = recovery._build_truncation_next_hint(cut_write("about.html", page));
  EXPECT_TRUE(first.contains("💾 'about.html' kısmen kaydedildi"));
  EXPECT_EQ(disk("about.html"), page + "\n</main>\n</body>\n</html>");

  // The second reply carries one paragraph more than the first, so a save of it would show up in
  // the disk comparison below.
  const QString second =
      recovery._build_truncation_next_hint(cut_write("about.html", page + "\n<p>more text arrives here</p>"));
  EXPECT_TRUE(second.contains("⚠️ 'about.html' için HTML üretimi tekrar tekrar kesildi (deneme #2)."))
      << second.toStdString();
  EXPECT_EQ(disk("about.html"), page + "\n</main>\n</body>\n</html>") << "the second cut changes nothing";
  // The first cut was saved and still counted as an attempt, which is why the second one is number
  // 2.
  EXPECT_EQ(state.truncated_file_attempts().at("about.html"), 2);
}

TEST_F(TruncationRecoveryTest, HintsForOtherCuts) {
  project.write("style.css", "body{}\n/* CSS_PLACEHOLDER */\n");
  // The last field decides the tool named in the hint: false gives WRITE_FILE here, while true
  // gives SEARCH_REPLACE in the stale retry test. The number 3 comes back as "Task #3" in the last
  // row.
  completion.next_task = turn::NextTaskInfo{3, "script.js yaz", "script.js", false};
  struct Case {
    const char* why;
    QString reply;
    QString expected;  // the whole hint after its two line feeds
  };
  // The replace parameter stays open, so both rows built from this end inside the replacement.
  // Each of them expects attempt #1, so the first row's cut must not count towards the second.
  const QString sr_open = "<call name=\"SEARCH_REPLACE\"><parameter name=\"file_path\">%1</parameter>"
                          "<parameter name=\"search\">%2</parameter><parameter name=\"replace\">.a{color:red}";
  // A finished call. The test puts no index.html on disk itself; the complete call in the reply is
  // what leads the hint to report the file as written.
  const QString done_write = ExecutorFixture::write_call("index.html", "<html></html>");
  const std::vector<Case> cases = {
      {"a cut CSS fill of an existing file", sr_open.arg("style.css", "/* CSS_PLACEHOLDER */"),
       "⚠️ 'style.css' için CSS yazılırken yanıt kesildi (deneme #1). Kısmi CSS kurtarılarak dosyaya yazıldı. "
       "Hedef placeholder: CSS_PLACEHOLDER.\n🔧 /* CSS_PLACEHOLDER */ artık dosyada YOK — kısmi CSS ile "
       "değiştirildi.\n1. Dosyada mevcut CSS'i SEARCH_REPLACE ile TAMAMLA (baştan yazma!)\n2. Son CSS kuralından "
       "sonra eksik kalan kuralları ekle\n3. Kompakt ve odaklı yaz\n4. Gereksiz yorum/boşluk ekleme"},
      {"a cut edit of a file that is nowhere", sr_open.arg("", ".x{}"),
       "⚠️ SEARCH_REPLACE çağrısı yarım kaldı (deneme #1) ama hedef dosya doğrulanamadı: 'bilinmiyor'.\n1. Dosya "
       "diskte yoksa WRITE_FILE ile kısa iskelet yaz\n2. Dosya diskte varsa TEK bir geçerli SEARCH_REPLACE "
       "gönder\n3. Yanıtı kısa ve odaklı tut"},
      {"a cut terminal call after one finished file", done_write + "<call name=\"TERMINAL\"><parameter name=\"command\">ls",
       "✅ 'index.html' başarıyla yazıldı. Sonraki tool çağrısı yarım kaldı ama bu dosya tamam.\n'index.html' "
       "dosyasına geri dönme; sıradaki göreve geç.\n- Hedef dosya: 'script.js'\n- Kullanılacak tool: WRITE_FILE"},
      {"no cut call, one finished file", done_write,
       "✅ 'index.html' önceki yanıtta başarıyla yazıldı ve tekrar kontrol gerektirmiyor.\n'index.html' için "
       "READ_FILE veya WRITE_FILE ile geri dönme.\nDoğrudan sıradaki eksik göreve geç:\n- Task #3 — script.js "
       "yaz\n- Hedef dosya: 'script.js'\n- Kullanılacak tool: WRITE_FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The whole hint is compared, so any change to its wording, line breaks or step numbers has to
    // be made in the table too.
    EXPECT_EQ(recovery._build_truncation_next_hint(c.reply), "\n\n" + c.expected);
  }
}

TEST_F(TruncationRecoveryTest, AWrittenFileCutAgainIsAStaleRetry) {
  // Marks home.js as written without creating it. The 50 characters of the cut call would be
  // enough for a save, so its absence from disk at the end shows that the stale retry was not
  // saved.
  state.update_request([](turn::RequestScope& r) { r.task_written_files.insert("home.js"); });
  completion.next_task = turn::NextTaskInfo{2, "Yaz: about.html", "about.html", true};
  const QString hint = recovery._build_truncation_next_hint(cut_write("home.js", QString(50, 'z')));
  EXPECT_TRUE(hint.startsWith("\n\n⏭️ 'home.js' için kesilen çağrı eski bir tekrar denemesi."));
  EXPECT_TRUE(hint.contains("- Kullanılacak tool: SEARCH_REPLACE"));
  EXPECT_FALSE(on_disk("home.js"));
}

TEST_F(TruncationRecoveryTest, TheTailQuotesTheCutCallOrWhatFollowedTheLastCall) {
  const QString prose(2000, 'p');
  const QString cut = prose + "<invoke name=\"WRITE_FILE\"><parameter name=\"file_path\">a.js</parameter>x";
  const QString tail = TruncationRecovery::_build_truncation_response_tail(cut);
  // This pins the length exactly: with 251 characters of prose kept, position 250 would hold a 'p'
  // instead of the start of the tag.
  EXPECT_TRUE(tail.startsWith(QString(250, 'p') + "<invoke")) << "250 characters before the cut call";

  const QString calls = ExecutorFixture::write_call("a.js", "1") + ExecutorFixture::write_call("b.js", "2") +
                        ExecutorFixture::write_call("c.js", "3") + ExecutorFixture::write_call("d.js", "4");
  // Four calls are complete but only the last three are named, and the white space after them does
  // not count as following text.
  EXPECT_EQ(TruncationRecovery::_build_truncation_response_tail(calls + "\n  "),
            "Completed tool calls in previous response: b.js, c.js, d.js");
  // Real text after the last call takes the place of the list of calls, and its last 500 of 700
  // characters are quoted. With no call at all, as in the next check, the last 600 of 900 are.
  EXPECT_EQ(TruncationRecovery::_build_truncation_response_tail(calls + QString(700, 'e')), QString(500, 'e'));
  EXPECT_EQ(TruncationRecovery::_build_truncation_response_tail(QString(900, 'q')), QString(600, 'q'));
  EXPECT_EQ(TruncationRecovery::_build_truncation_response_tail(""), "");
}

TEST_F(TruncationRecoveryTest, SalvageOfACutPlaceholderFill) {
  // Ends with the replace parameter open, so whatever a check appends becomes the cut replacement
  // text.
  const QString head = "<call name=\"SEARCH_REPLACE\"><parameter name=\"file_path\">style.css</parameter>"
                       "<parameter name=\"search\">/* CSS_PLACEHOLDER */</parameter><parameter name=\"replace\">";
  // 199 characters: too little to keep.
  EXPECT_TRUE(recovery._salvage_truncated_placeholder(head + QString(199, 'a'), {}).empty());

  // About 400 characters ending inside an unfinished rule.
  const QString rules = QString(".c{color:red;}\n").repeated(26);
  // The sizes are 7 + 26 * 15 + 10 = 407 characters. The last closing brace is at index 395, well
  // past the middle, so the unfinished .open rule can be dropped.
  const QString replace = ".wrap{\n" + rules + ".open{marg";
  const auto ops = recovery._salvage_truncated_placeholder(head + replace, {});
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].file_path, "style.css");
  EXPECT_EQ(ops[0].search, "/* CSS_PLACEHOLDER */");
  // chopped(1) removes the line feed after the last rule, because the cut falls directly behind
  // its brace. That leaves 396 characters, and closing .wrap adds 3, so the chat line reports 399.
  EXPECT_EQ(ops[0].replace, ".wrap{\n" + rules.chopped(1) + "\n}\n")
      << "cut after the last brace past the middle, the open .wrap closed";
  EXPECT_TRUE(chat().contains(QStringLiteral("[System] 🔧 Kısmi CSS kurtarıldı (%1 karakter). Devamı bir sonraki "
                                             "turda eklenecek.\n")
                                  .arg(ops[0].replace.size())));

  // A complete call is not salvaged, and a search without a placeholder is
  // not either.
  EXPECT_TRUE(recovery._salvage_truncated_placeholder(head + replace + "</parameter></call>", {}).empty());
  // Only the search text changes and the replacement stays the one salvaged above, so the empty
  // result is due to the missing placeholder alone.
  QString plain = head;
  plain.replace("/* CSS_PLACEHOLDER */", ".old{}");
  EXPECT_TRUE(recovery._salvage_truncated_placeholder(plain + replace, {}).empty());
}

TEST(CompleteCutCode, CutsOnlyPastTheMiddle) {
  struct Case {
    const char* why;
    QString in;
    QString out;
  };
  // In the second row the cut point is a semicolon: the text has 25 characters, the semicolon is
  // at index 23, so the 'c' is dropped and the one open brace is closed. In the first row the last
  // brace is at index 4 of 25, before the middle, so the tail stays.
  const std::vector<Case> cases = {
      {"the last brace lies in the first half: nothing is cut", "a{b;}" + QString(20, 'x'),
       "a{b;}" + QString(20, 'x')},
      {"past the middle: cut after it", QString(20, 'x') + "a{b;c", QString(20, 'x') + "a{b;\n}\n"},
      {"balanced text is left as it is", "a{b;}c{d;}", "a{b;}c{d;}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(TruncationRecovery::complete_cut_code(c.in), c.out);
  }
}

TEST_F(TruncationRecoveryTest, RemainingTaskPreferenceAfterACut) {
  struct Case {
    const char* why;
    QStringList completed;
    std::optional<QString> incomplete;
    std::optional<turn::NextTaskInfo> next;
    bool prefer;
  };
  // The first row shows that a blank entry does not count as a completed file, and the fifth that
  // file names are compared without regard to letter case. The second and last rows differ only in
  // the incomplete file, which alone turns the answer to false.
  const std::vector<Case> cases = {
      {"nothing completed", {" "}, std::nullopt, turn::NextTaskInfo{1, "x", "b.js", false}, false},
      {"an incomplete file is named", {"a.js"}, QString("b.js"), turn::NextTaskInfo{1, "x", "b.js", false}, false},
      {"no open task", {"a.js"}, std::nullopt, std::nullopt, false},
      {"the next task names no file", {"a.js"}, std::nullopt, turn::NextTaskInfo{1, "x", "", false}, true},
      {"the next task's file was just completed",
       {"A.js"},
       std::nullopt,
       turn::NextTaskInfo{1, "x", "a.JS", true},
       false},
      {"the next task's file is another", {"a.js"}, std::nullopt, turn::NextTaskInfo{1, "x", "b.js", false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The next task is not an argument of the call, so it has to be set first. Assigning it in
    // every row also clears the previous one where the row has none.
    completion.next_task = c.next;
    EXPECT_EQ(recovery._should_prefer_remaining_task_followup_after_truncation(c.completed, c.incomplete), c.prefer);
  }
}

TEST_F(TruncationRecoveryTest, MaxContinuationNotice) {
  recovery._handle_max_continuation_stop();
  // Comparing the whole list also checks that the stop writes this one chat line and nothing else.
  EXPECT_EQ(chat(), QStringList{"\n🛑 Maksimum devam sayısına ulaşıldı. Durduruluyor.\n"});
}

}  // namespace
}  // namespace zelo::agent
