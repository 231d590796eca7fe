// The reply executor over a temporary project: the order and gates of the
// writes, streamed writes, paths that leave the project, the tail abort,
// the stages after the writes, and hostile replies.
#include <gtest/gtest.h>

#include <QDateTime>
#include <sys/stat.h>

#include "core/common/held_secrets.h"
#include "core/common/secret_mask.h"
#include "core/common/text_utils.h"
#include "executor_fixture.h"
#include "support/named_log_capture.h"

namespace zelo::agent {
namespace {

class ReplyExecutorTest : public test::ExecutorFixture {};

TEST_F(ReplyExecutorTest, OnePathTwiceIsWrittenOnceWithTheLastContentAtTheFirstPlace) {
  run(write_call("a.txt", "first version") + write_call("b.txt", "bee") + write_call("a.txt", "second version"));
  EXPECT_EQ(project.read("a.txt"), "second version");
  EXPECT_EQ(project.read("b.txt"), "bee");
  const QStringList updates = chat().filter(" File updated:");
  ASSERT_EQ(updates.size(), 2);
  EXPECT_TRUE(updates[0].contains("a.txt"));  // the first call's place
  EXPECT_TRUE(updates[1].contains("b.txt"));
  EXPECT_EQ(metric(QualityMetric::actual_changes), 2);
  EXPECT_TRUE(state.task_written_files().count("a.txt"));
  // The last file written opens after 100 ms; the focus goes back to the
  // chat input 50 ms later.
  EXPECT_EQ(ui.matching("open|"), QStringList{"open|b.txt|100"});
  EXPECT_EQ(ui.matching("focus_input|"), QStringList{"focus_input|150"});
  EXPECT_TRUE(ui.lines().contains("sidebar"));
}

TEST_F(ReplyExecutorTest, AStreamedFileIsOnDiskBeforeTheReplyEndsAndIsNotWrittenAgain) {
  const QString reply = write_call("page.txt", "streamed content") + "\nsome prose that is still arriving " +
                        write_call("page.txt", "a second content");
  const qsizetype first_end = reply.indexOf("</call>") + 7;
  stream(reply.left(first_end));
  // The reply has not ended: the file is already there.
  EXPECT_EQ(project.read("page.txt"), "streamed content");
  EXPECT_TRUE(chat_has("⚡ File written (real-time): page.txt"));
  stream(reply);  // the rest arrives: the second call is not written early
  EXPECT_EQ(project.read("page.txt"), "streamed content");
  run(reply);
  EXPECT_EQ(project.read("page.txt"), "streamed content");
  EXPECT_TRUE(chat_has("⏭️ Skipped duplicate: page.txt (already written)"));
  EXPECT_TRUE(state.turn().duplicate_write_skips_this_turn.count("page.txt"));
  EXPECT_EQ(metric(QualityMetric::actual_changes), 1);
  EXPECT_EQ(state.gap4_actual_changes(), 1);
  // The run shows what the stream wrote: the explorer and the file.
  EXPECT_TRUE(ui.lines().contains("sidebar"));
  EXPECT_TRUE(ui.lines().contains("open|page.txt|100")) << ui.lines().join("\n").toStdString();
  EXPECT_TRUE(ui.lines().contains("focus_input|150"));
}

// What a streamed write asks of the window belongs to its own reply: the
// next reply starts without it, and a reply whose run is cut short by the
// parse tail still shows the streamed file in the explorer.
TEST_F(ReplyExecutorTest, AStreamedFileIsShownByItsOwnReplyOnly) {
  stream(write_call("early.txt", "streamed"));
  executor.begin_reply();
  ui.clear();
  run("Nothing to do this time.");
  EXPECT_FALSE(ui.lines().contains("sidebar"));
  EXPECT_FALSE(ui.lines().join("\n").contains("open|"));
  EXPECT_TRUE(ui.matching("focus_input|").isEmpty()) << "no file shown, the focus stays where it is";

  stream(write_call("second.txt", "streamed too"));
  ui.clear();
  run("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">cut.html</parameter>"
      "<parameter name=\"content\"><html><body><p>cut here");
  EXPECT_TRUE(chat_has("[System: An action command was detected but could not be applied"));
  EXPECT_TRUE(ui.lines().contains("sidebar"));
}

TEST_F(ReplyExecutorTest, AFileWrittenEarlierInTheTaskIsADuplicateUnlessItIsTheRewriteTarget) {
  run(write_call("index.txt", "one"));
  run(write_call("index.txt", "two"));
  EXPECT_EQ(project.read("index.txt"), "one");
  completion.rewrite_targets.insert("index.txt");
  run(write_call("index.txt", "three"));
  EXPECT_EQ(project.read("index.txt"), "three");
  EXPECT_TRUE(chat_has("♻️ Validation rewrite allowed: index.txt (blocker file yeniden yazılıyor)"));
}

TEST_F(ReplyExecutorTest, PathsOutsideTheProjectAreRefusedAndNothingIsWritten) {
  test::TempDir outside;
  project.link(outside.path(), "escape");
  struct Case {
    const char* why;
    QString path;
  };
  const std::vector<Case> cases = {
      {"parent folder", "../x.txt"},
      {"deep parent", "a/../../x.txt"},
      {"absolute path elsewhere", outside.file("x.txt")},
      {"link out of the root", "escape/x.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ui.clear();
    run(write_call(c.path, "should never be written"));
    EXPECT_TRUE(chat_has(" [BLOCKED] Invalid path: " + c.path)) << chat().join("\n").toStdString();
  }
  EXPECT_FALSE(outside.exists("x.txt"));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(project.path()).dir().filePath("x.txt")));
}

TEST_F(ReplyExecutorTest, HtmlGuardsAndChecks) {
  struct Case {
    const char* why;
    QString path;
    QString content;
    bool written;
    bool checked;  // the post-write HTML checks ran
  };
  const std::vector<Case> cases = {
      {"complete page", "a.html", "<html><body>x</body></html>", true, true},
      {"closing body is enough", "b.html", "<html><body>x</body>", true, true},
      {"cut page", "c.html", "<html><body><div>x", false, false},
      {"no <html> at all: not judged", "d.html", "<div>fragment", true, true},
      {".htm is guarded but not checked", "e.htm", "<html><body>x</body></html>", true, false},
      {"cut .htm page", "f.htm", "<html><body>x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    completion.steps.clear();
    ui.clear();
    run(write_call(c.path, c.content));
    EXPECT_EQ(project.exists(c.path), c.written);
    EXPECT_EQ(completion.steps.contains("html_checks|" + c.path), c.checked);
    if (!c.written) {
      EXPECT_TRUE(chat_has("⚠️ Truncated HTML detected for " + c.path));
    }
  }
}

TEST_F(ReplyExecutorTest, ATailAbortWritesNothing) {
  // The only call is an unclosed HTML page that is cut: the executor closes
  // it, refuses the page, and the tail reports the invalid format.
  run("Here it is: <call name=\"WRITE_FILE\"><parameter name=\"file_path\">index.html</parameter>"
      "<parameter name=\"content\"><html><body><p>cut here");
  EXPECT_FALSE(project.exists("index.html"));
  EXPECT_TRUE(chat_has("[System] Auto-completed 1 incomplete XML tag(s)."));
  EXPECT_TRUE(chat_has("[System: An action command was detected but could not be applied"));
  EXPECT_TRUE(completion.steps.isEmpty());  // no later stage ran
  EXPECT_TRUE(reads.steps.isEmpty());
}

TEST_F(ReplyExecutorTest, TheStagesAfterTheWritesRunInOrder) {
  run(write_call("x.txt", "content x") + "<TODO_LIST>- [ ] task</TODO_LIST>" +
      "<TASK_COMPLETED>x written</TASK_COMPLETED><TASK_COMPLETED>x written</TASK_COMPLETED>" +
      terminal_call("npm test") +
      "<call name=\"READ_FILE\"><parameter name=\"file_path\">x.txt</parameter></call>" +
      "<ALL_TASKS_COMPLETED>done</ALL_TASKS_COMPLETED>");
  EXPECT_EQ(completion.steps, QStringList({"validate", "todo|- [ ] task", "completions|1", "sync", "finalize|done",
                                           "announce"}));
  EXPECT_EQ(terminal.ran, QStringList({"npm test"}));
  EXPECT_EQ(terminal.tracked, QStringList({"npm test"}));
  EXPECT_EQ(terminal.followups, 1);
  EXPECT_EQ(reads.reads, QStringList({"x.txt"}));
  EXPECT_EQ(reads.steps, QStringList({"verification", "schedulers"}));
  EXPECT_EQ(state.request().orchestration_turn_index, 1);
}

TEST_F(ReplyExecutorTest, TodoListsAreDroppedWhileARepairFollowupIgnoresThem) {
  reads.ignore_todo_lists = true;
  run("<TODO_LIST>- [ ] new</TODO_LIST>" + write_call("y.txt", "content y"));
  EXPECT_TRUE(chat_has("⚠️ Placeholder followup sırasında yeni TODO_LIST yok sayıldı."));
  EXPECT_TRUE(completion.steps.contains("todo|"));
}

TEST_F(ReplyExecutorTest, ARequestSpecRefusalIsToldToTheModel) {
  completion.spec_block["blocked.txt"] = "Only index.html was requested";
  run(write_call("blocked.txt", "not this file"));
  EXPECT_FALSE(project.exists("blocked.txt"));
  EXPECT_TRUE(chat_has("⛔ WRITE_FILE engellendi: blocked.txt — Only index.html was requested"));
  ASSERT_EQ(tool_outputs().size(), 1);
  EXPECT_TRUE(tool_outputs()[0].startsWith("[SYSTEM TOOL FAILURE] WRITE_FILE for 'blocked.txt' was BLOCKED."));
  EXPECT_EQ(metric(QualityMetric::no_op_skips), 1);
  EXPECT_EQ(metric(QualityMetric::system_blocked_progress), 1);
}

TEST_F(ReplyExecutorTest, CodeFencesAndLeakedStatusLinesNeverReachTheFile) {
  run(write_call("app.js", "```js\nconst a = 1;\n⚡ File written (real-time): app.js\nconst b = 2;\n```"));
  EXPECT_EQ(project.read("app.js"), "const a = 1;\nconst b = 2;");
}

TEST_F(ReplyExecutorTest, WriteFileKeepsTheModelsSpellingButUpdatesTheOneCaseVariant) {
  project.write("index.html", "<html><body>old</body></html>");
  run(write_call("Index.HTML", "<html><body>new</body></html>"));
  EXPECT_EQ(project.read("index.html"), "<html><body>new</body></html>");
  EXPECT_FALSE(QDir(project.path()).entryList(QDir::Files).contains("Index.HTML"));
  // A new file keeps the model's spelling.
  run(write_call("Docs/Readme.MD", "# fresh file"));
  EXPECT_TRUE(project.exists("Docs/Readme.MD"));
}

// A path is kept as the model wrote it: on Linux a backslash is part of a
// name and letter case tells names apart. The file is written under that
// name, the chat lines, the history and the log name it so, and the edit
// that follows reads it back under it. A held key the name holds in its
// JSON spelling stays in a spelling the mask knows: no line holds a
// rewritten form (folders made of the backslashes, the name lower-cased).
TEST_F(ReplyExecutorTest, APathWithBackslashesAndCapitalsIsKeptAsWritten) {
  common::HeldSecretShare held;
  held.publish({QStringLiteral("sk-PathKey/slash+Plus9")});
  const QString path = QStringLiteral("Leak9/J_sk-PathKey\\/slash\\u002bPlus9.txt");
  test::NamedLogCapture log{spdlog::default_logger()};
  run(write_call(path, "first line of the file"));
  EXPECT_EQ(project.read(path), "first line of the file");
  EXPECT_FALSE(QFileInfo::exists(project.file("Leak9/J_sk-PathKey"))) << "no folder made of a backslash";
  run(sr_call(path, "first line", "edited line"));
  EXPECT_EQ(project.read(path), "edited line of the file") << chat().join("\n").toStdString();
  EXPECT_TRUE(state.task_written_files().count(path));

  QStringList seen = chat();
  for (const session::ChatMessage& m : history.snapshot()) seen << m.content;
  for (const std::string& line : log.lines()) seen << QString::fromStdString(line);
  EXPECT_TRUE(seen.join("\n").contains(path)) << seen.join("\n").toStdString();
  const QString mask_seen = common::held_secret_mask()->apply(seen.join("\n"));
  for (const QString& rewritten : {QString(path).replace('\\', '/'), common::py_lower(path), QStringLiteral("sk-pathkey")}) {
    for (const QString& line : seen)
      EXPECT_FALSE(line.contains(rewritten, Qt::CaseSensitive)) << rewritten.toStdString() << " in " << line.toStdString();
  }
  EXPECT_FALSE(common::held_secret_mask()->reveals(mask_seen));
  EXPECT_FALSE(mask_seen.contains(QStringLiteral("PathKey"))) << mask_seen.toStdString();
}

TEST_F(ReplyExecutorTest, WriteFileToANameWithTwoCaseVariantsIsRefused) {
  project.write("a.js", "lower");
  project.write("A.js", "upper");
  run(write_call("a.JS", "third"));
  EXPECT_EQ(project.read("a.js"), "lower");
  EXPECT_EQ(project.read("A.js"), "upper");
  EXPECT_FALSE(project.exists("a.JS"));
  EXPECT_TRUE(chat_has("⛔ WRITE_FILE engellendi: a.JS"));
}

// ---- hostile input: a clear notice, nothing lost

TEST_F(ReplyExecutorTest, AFolderWhereAFileShouldBeIsAWriteFailure) {
  QDir(project.path()).mkpath("dist/app.js");
  run(write_call("dist/app.js", "console.log(1);"));
  EXPECT_TRUE(QFileInfo(project.file("dist/app.js")).isDir());
  EXPECT_TRUE(chat_has(" File write failed: dist/app.js — a folder is in the way"));
  EXPECT_FALSE(state.task_written_files().count("dist/app.js"));
  EXPECT_EQ(state.request().failed_edits, (std::map<QString, QString>{{"dist/app.js", "a folder is in the way"}}));
  // Written later in the request, it is no longer among the refused ones.
  QDir(project.file("dist/app.js")).removeRecursively();
  run(write_call("dist/app.js", "console.log(2);"));
  EXPECT_EQ(project.read("dist/app.js"), "console.log(2);");
  EXPECT_TRUE(state.request().failed_edits.empty());
}

TEST_F(ReplyExecutorTest, AFileInTheWayOfAFolderIsAWriteFailureAndTheFileStays) {
  project.write("lib", "i am a file");
  run(write_call("lib/util.js", "export {};") + write_call("ok.txt", "still written"));
  EXPECT_EQ(project.read("lib"), "i am a file");
  EXPECT_TRUE(chat_has(" File write failed: lib/util.js — a file is in the way of its folder"));
  EXPECT_EQ(project.read("ok.txt"), "still written");
}

TEST_F(ReplyExecutorTest, TenThousandCallsAreWarnedAndEachPathIsWrittenOnceWithItsLastContent) {
  // Every write syncs the disk, so the calls cycle over 50 paths: the reply
  // is read whole, and the batch keeps one write per path.
  QString reply;
  for (int i = 0; i < 10000; ++i) {
    reply += write_call(QStringLiteral("many/f%1.txt").arg(i % 50), QStringLiteral("n%1").arg(i));
  }
  run(reply);
  EXPECT_TRUE(chat_has("⚠️ Warning: Too many operations (10000). AI should focus on completing tasks."));
  EXPECT_EQ(QDir(project.file("many")).entryList(QDir::Files).size(), 50);
  EXPECT_EQ(project.read("many/f0.txt"), "n9950");
  EXPECT_EQ(project.read("many/f49.txt"), "n9999");
  EXPECT_EQ(chat().filter(" File updated:").size(), 50);
}

TEST_F(ReplyExecutorTest, BrokenCallSyntaxIsNotGuessedAt) {
  const std::vector<QString> replies = {
      "<call name=WRITE_FILE><parameter name=\"file_path\">a.txt</parameter></call>",  // unquoted name
      "<call name=\"WRITE_FILE\"><parameter name=\"content\">no path</parameter></call>",
      "<<call name=\"WRITE_FILE\">>",
      "</call></call></invoke>",
  };
  for (const QString& reply : replies) {
    SCOPED_TRACE(reply.toStdString());
    run(reply);
  }
  EXPECT_TRUE(QDir(project.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ReplyExecutorTest, AHugeBodyIsWrittenWhole) {
  const QString body = QString("x").repeated(8 * 1024 * 1024);
  run(write_call("big.txt", body));
  EXPECT_EQ(QFileInfo(project.file("big.txt")).size(), body.size());
}

TEST_F(ReplyExecutorTest, NoProjectOpenMeansNothingIsWritten) {
  files.clear_root_path();
  run(write_call("a.txt", "content a"));
  EXPECT_TRUE(chat_has(" [BLOCKED] Invalid path: a.txt"));
  stream(write_call("b.txt", "content b"));
  EXPECT_FALSE(project.exists("a.txt"));
  EXPECT_FALSE(project.exists("b.txt"));
}


// Writes that create a file are recorded with their time, so that a
// restore to an earlier message can remove them; a file that was there
// before is not.
TEST_F(ReplyExecutorTest, FilesTheWritesCreateAreRecordedAndOthersAreNot) {
  project.write("old.txt", "before");
  const double before = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 1;
  stream(write_call("streamed.txt", "s"));
  run(write_call("streamed.txt", "s") + write_call("new/deep.txt", "n") + write_call("old.txt", "after"));
  EXPECT_TRUE(created_files.created_since(project.file("streamed.txt"), before));
  EXPECT_TRUE(created_files.created_since(project.file("new/deep.txt"), before));
  EXPECT_FALSE(created_files.created_since(project.file("old.txt"), before)) << "it existed before";
  EXPECT_FALSE(created_files.created_since(project.file("new/deep.txt"), before + 3600)) << "not since a later message";
}

}  // namespace
}  // namespace zelo::agent
