// The task follow-up prompt: its sections in order, the target section by
// what is known of the next task, blank guidance, and the short form of
// the unblocked mode.
#include <gtest/gtest.h>

#include "core/agent/task_followup_prompt.h"

namespace zelo::agent {
namespace {

// The rules that close the full form, appended to the expected text of the tests of that form. The
// comparison is exact, so a changed letter or line feed in the composer has to be repeated here.
// The unblocked form ends with its own line instead.
const QString kClosing = QStringLiteral(
    "FOLLOWUP FOCUS:\n"
    "- Yeni TODO_LIST ile planı sıfırlama; gerekiyorsa yeni zorunlu dosyayı aktif görevin parçası olarak ele al.\n"
    "- Sıradaki eksik göreve odaklan; tamamlanan dosyalara ve eski plana geri dönme.\n"
    "- Hedef dosya belliyse onu kullan; aynı denemeyi kör tekrar etme.\n"
    "- Hedef dosya diskte YOKSA WRITE_FILE, VARSA doğrudan gerekli güncellemeyi uygula.\n"
    "- Sadece gerçekten bittiyse <ALL_TASKS_COMPLETED> yaz; sığmıyorsa devam et.\n");

// Gives the text sections short, distinct markers, so an expected prompt shows at once where a
// section landed or that it was left out. The next task and the unblocked mode stay at their
// defaults and are set by the test that needs them.
TaskFollowupPromptInputs sections() {
  TaskFollowupPromptInputs in;
  in.progress = QStringLiteral("[P]");
  // Given as b.css, a.html, while the prompt is expected to list a.html first.
  in.written_files = {QStringLiteral("b.css"), QStringLiteral("a.html")};
  in.original_request = QStringLiteral("make a site");
  in.constraint_hints = QStringLiteral("[C]");
  in.path_guidance = QStringLiteral("[G]");
  in.blocked_write_hint = QStringLiteral("[B]");
  in.phase_guidance = QStringLiteral("[F]");
  return in;
}

TEST(TaskFollowupPrompt, SectionsComeInOrderBeforeTheClosingRules) {
  TaskFollowupPromptInputs in = sections();
  // The last field says the file exists on disk. It decides both "diskte VAR" and the tool
  // SEARCH_REPLACE; the table in the next test has the false case, which gives "diskte YOK" and
  // WRITE_FILE.
  in.next_task = turn::NextTaskInfo{3, QStringLiteral("style the page"), QStringLiteral("css/site.css"), true};
  // The markers hold no line feeds, so the breaks in the expected text are those the composer
  // adds: an empty line after [P], one break after the request, and none between [C], [G], [B] and
  // [F].
  EXPECT_EQ(compose_task_followup_prompt(QStringLiteral("Proceed to the next task."), QStringLiteral("Go on."), in),
            QStringLiteral("Proceed to the next task.\n[P]\n\n⚠️ FILES ALREADY WRITTEN (tamamlananları yeniden yazma, "
                           "gerekiyorsa SEARCH_REPLACE kullan): a.html, b.css\n\n🎯 ORIGINAL USER REQUEST (follow this "
                           "exactly):\nmake a site\n[C][G][B][F]\n🎯 CURRENT TARGET TASK: #3 — style the page\n🎯 TARGET "
                           "FILE: css/site.css (diskte VAR)\n🎯 REQUIRED TOOL: SEARCH_REPLACE\nGo on.\n") +
                kClosing);
}

TEST(TaskFollowupPrompt, TheTargetSectionFollowsWhatIsKnownOfTheNextTask) {
  struct Case {
    const char* name;
    std::optional<turn::NextTaskInfo> task;
    QString pattern;
    QString target;
  };
  // The file decides first: with a path the tool is named, without one the discovery keywords are
  // shown if there are any, and without a task the section is empty.
  const std::vector<Case> cases = {
      {"no open task", std::nullopt, QString(), QString()},
      {"a missing file", turn::NextTaskInfo{1, "write the page", "index.html", false}, QString(),
       "\n🎯 CURRENT TARGET TASK: #1 — write the page\n🎯 TARGET FILE: index.html (diskte YOK)\n🎯 REQUIRED TOOL: "
       "WRITE_FILE\n"},
      {"no file and no keywords", turn::NextTaskInfo{2, "tidy up", "", false}, QString(),
       "\n🎯 CURRENT TARGET TASK: #2 — tidy up\n"},
      {"no file, with keywords", turn::NextTaskInfo{2, "fix the navbar", "", false}, "navbar|nav",
       "\n🎯 CURRENT TARGET TASK: #2 — fix the navbar\n🎯 DISCOVERY KEYWORDS: navbar|nav\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskFollowupPromptInputs in;
    in.phase_guidance = QStringLiteral("[F]");
    in.next_task = c.task;
    in.next_task_discovery_pattern = c.pattern;
    // The target brings its own line feeds at both ends. With no open task the text is therefore
    // "Continue.\n[F]G\n" and then the rules, with no gap where the target would be.
    EXPECT_EQ(compose_task_followup_prompt(QStringLiteral("Continue."), QStringLiteral("G"), in),
              QStringLiteral("Continue.\n[F]") + c.target + QStringLiteral("G\n") + kClosing);
  }
}

TEST(TaskFollowupPrompt, BlankGuidanceIsNoGuidanceInBothForms) {
  TaskFollowupPromptInputs in;
  // A line feed and a tab are used as well as a space, so a check for spaces alone would not pass.
  // The other inputs are empty, which makes this the shortest full prompt too.
  const QString full = compose_task_followup_prompt(QStringLiteral("Continue."), QStringLiteral(" \n\t"), in);
  EXPECT_EQ(full, QStringLiteral("Continue.\n") + kClosing);
  in.unblocked_mode = true;
  EXPECT_EQ(compose_task_followup_prompt(QStringLiteral("Continue."), QStringLiteral("  "), in),
            QStringLiteral("Continue.\n\nEXPERIMENTAL UNBLOCKED MODE: Continue from the current state and take the next "
                           "necessary action.\n"));
}

TEST(TaskFollowupPrompt, TheUnblockedFormLeavesOutProgressConstraintsAndRules) {
  TaskFollowupPromptInputs in = sections();
  in.unblocked_mode = true;
  // The path is padded with spaces and expected without them. The task number, the state on disk
  // and the tool are not part of this form.
  in.next_task = turn::NextTaskInfo{1, QStringLiteral("write the page"), QStringLiteral(" index.html "), false};
  // Of the markers only [G] survives, placed after the guidance. The written files, [B] and [F]
  // are left out along with [P], [C] and the closing rules.
  EXPECT_EQ(compose_task_followup_prompt(QStringLiteral("Continue."), QStringLiteral("Keep going."), in),
            QStringLiteral("Continue.\n\n\nORIGINAL USER REQUEST:\nmake a site\n\nCURRENT TASK: write the page\nTARGET "
                           "FILE: index.html\n\nKeep going.\n[G]EXPERIMENTAL UNBLOCKED MODE: Continue from the "
                           "current state and take the next necessary action.\n"));
}

}  // namespace
}  // namespace zelo::agent
