// Tasks judged done from the files on disk, on a temporary project with set
// request records: the scores of inferred stylesheets, the no-change rule,
// folder readiness, readiness, and what the model's task texts may not
// reach.
#include <gtest/gtest.h>

#include <cmath>

#include "core/completion/task_inference_checks.h"
#include "core/completion/todo_completion.h"
#include "task_inference_fixture.h"

namespace zelo::completion {
namespace {

// A task of no surface: the records, depth, name and request items only.
const QString kPlain = QStringLiteral("Polish it");
// Style only: the keyword items and penalties apply.
const QString kStyleTask = QStringLiteral("Renkleri CSS ile güncelle");

TEST_F(TaskInferenceTest, ScoreTableItems) {
  written(QStringLiteral("style.css"));
  EXPECT_DOUBLE_EQ(score(kPlain, QStringLiteral(" Style.css ")), 13);  // 2.5 written + 2.5 root + 8 name

  read_backed(QStringLiteral("css/a.css"));
  read_now(QStringLiteral("css/a.css"));
  state.read_memory().remember_read(QStringLiteral("css/a.css"), std::nullopt, 25);
  EXPECT_DOUBLE_EQ(score(kPlain, QStringLiteral("css\\a.css")), 5 + 4 + 3 + 1.5);  // the read turn caps at 3

  duplicate(QStringLiteral("x/y/z.css"));
  no_op(QStringLiteral("x/y/z.css"));
  EXPECT_DOUBLE_EQ(score(kPlain, QStringLiteral("x/y/z.css")), 1 + 0.5 + 0);
  EXPECT_DOUBLE_EQ(score(kPlain, QStringLiteral("a/b/c/d.css")), -0.5);

  requirements::RequestSpec spec;
  spec.required_files = QStringList{"pages/about.html"};
  spec.required_html_files = QStringList{"pages/about.html"};
  state.update_request(
      [&](turn::RequestScope& r) { r.active_request_spec = std::make_shared<requirements::RequestSpec>(spec); });
  EXPECT_DOUBLE_EQ(score(kPlain, QStringLiteral("Pages/About.html")), 1.5 + 6);

  const auto empty = inference->_score_inferred_task_candidate_file(kPlain, QStringLiteral("  "));
  EXPECT_TRUE(std::isinf(empty.first) && empty.first < 0);
  EXPECT_TRUE(empty.second.isEmpty());
}

TEST_F(TaskInferenceTest, StyleKeywordsAndPenalties) {
  project.write("css/site.css", ".dark-mode { color: #000 } .theme { }");
  written(QStringLiteral("css/site.css"));
  // Theme trigger "tema": theme, mode and dark-mode are found in the
  // content (0.75 each), three hits add 1.5.
  EXPECT_DOUBLE_EQ(score(QStringLiteral("Tema renklerini CSS ile güncelle"), QStringLiteral("css/site.css")),
                   2.5 + 1.5 + 3 * 0.75 + 1.5);
  // A keyword in the path counts 1.25.
  EXPECT_DOUBLE_EQ(score(QStringLiteral("Sidebar stilini düzenle"), QStringLiteral("sidebar.css")), 2.5 + 1.25);

  EXPECT_DOUBLE_EQ(score(kStyleTask, QStringLiteral("vendor/x.css")), 1.5);       // not "/vendor/"
  EXPECT_DOUBLE_EQ(score(kStyleTask, QStringLiteral("lib/vendor/x.css")), -3.5);  // depth 2, vendor path
  EXPECT_DOUBLE_EQ(score(kStyleTask, QStringLiteral("admin-panel.css")), 2.5 - 4);
  // Not a style-only task: no penalties.
  EXPECT_DOUBLE_EQ(score(kPlain, QStringLiteral("lib/vendor/x.css")), 0);
}

TEST_F(TaskInferenceTest, PreferredCandidatesWithinOneAndAHalfOfTheBest) {
  written(QStringLiteral("style.css"));       // 13
  written(QStringLiteral("main.css"));        // 11 + 1 duplicate = 12
  duplicate(QStringLiteral("main.css"));
  written(QStringLiteral("css/styles.css"));  // 2.5 + 1.5 + 7 = 11
  const QStringList candidates{"css/styles.css", "main.css", "style.css"};
  EXPECT_EQ(test::texts(inference->_get_preferred_inferred_task_candidate_files(kStyleTask, candidates)),
            test::texts({"style.css", "main.css"}));
  // Equal scores: both kept, the later path first.
  EXPECT_EQ(test::texts(inference->_get_preferred_inferred_task_candidate_files(kStyleTask, {"a.css", "B.css"})),
            test::texts({"b.css", "a.css"}));
  // A task that needs more than styles keeps every candidate.
  EXPECT_EQ(test::texts(inference->_get_preferred_inferred_task_candidate_files(
                QStringLiteral("Header renklerini CSS ile güncelle"), candidates)),
            test::texts(candidates));
  EXPECT_TRUE(inference->_get_preferred_inferred_task_candidate_files(kStyleTask, {}).isEmpty());
}

TEST_F(TaskInferenceTest, CandidateFilesAreCompletedAgainstTheProject) {
  project.write("web/css/style.css", "body{}");
  project.write("web/js/unique.js", "");
  EXPECT_EQ(test::texts(inference->_get_task_completion_candidate_files(
                QStringLiteral("css/style.css ve unique.js güncelle"))),
            test::texts({"web/css/style.css", "web/js/unique.js"}));
  // A second file with that tail: the key stays.
  project.write("app/css/style.css", "");
  EXPECT_EQ(test::texts(inference->_get_task_completion_candidate_files(QStringLiteral("css/style.css güncelle"))),
            test::texts({"css/style.css"}));

  // A task naming no file takes the recorded files of its surfaces, as
  // recorded, backup copies left out.
  written(QStringLiteral("Site.CSS"));
  written(QStringLiteral("index.html"));
  written(QStringLiteral("style.bak.css"));
  read_now(QStringLiteral("site.css"));
  EXPECT_EQ(test::texts(inference->_infer_task_candidate_files(kStyleTask)), test::texts({"Site.CSS", "style.bak.css"}));
  written(QStringLiteral("backup/old.css"));
  EXPECT_FALSE(inference->_infer_task_candidate_files(kStyleTask).contains(QStringLiteral("backup/old.css")));
  EXPECT_TRUE(inference->_infer_task_candidate_files(QStringLiteral("Polish the design")).isEmpty());
}

TEST_F(TaskInferenceTest, CreateTaskIsReadyOnceTheFileExistsClean) {
  const QString task = QStringLiteral("index.html oluştur");
  EXPECT_FALSE(ready(task));
  project.write("index.html", "<html></html>");
  EXPECT_TRUE(ready(task));  // no record needed

  file_blockers[QStringLiteral("index.html")] = QStringList{"index.html: missing <title>"};
  EXPECT_FALSE(ready(task));
  file_blockers.clear();
  partial(QStringLiteral("Index.html"));
  EXPECT_FALSE(ready(task));
}

TEST_F(TaskInferenceTest, UnfilledPlaceholdersOfWrittenFilesKeepATaskOpen) {
  project.write("index.html", "<html><!-- HERO_CONTENT --></html>");
  written(QStringLiteral("index.html"));
  // The stand-in: the placeholder scan over the written files.
  EXPECT_TRUE(inference->_file_has_unfilled_placeholders(QStringLiteral(" INDEX.html")));
  EXPECT_FALSE(ready(QStringLiteral("index.html oluştur")));
  project.write("index.html", "<html><h1>Hi</h1></html>");
  EXPECT_FALSE(inference->_file_has_unfilled_placeholders(QStringLiteral("index.html")));
  EXPECT_TRUE(ready(QStringLiteral("index.html oluştur")));
}

TEST_F(TaskInferenceTest, ChangeTaskNeedsTheNoChangeRule) {
  const QString task = QStringLiteral("index.html güncelle");
  project.write("index.html", "<html></html>");
  EXPECT_FALSE(ready(task));  // exists, but nothing in this request touched it
  read_now(QStringLiteral("index.html"));
  EXPECT_FALSE(ready(task));  // seen, but a read is no write-like support
  no_op(QStringLiteral("index.html"));
  EXPECT_TRUE(inference->_can_accept_no_change_task_completion(task));
  EXPECT_TRUE(ready(task));

  missed(QStringLiteral("INDEX.HTML"));  // a search/replace miss this turn refuses
  EXPECT_FALSE(inference->_can_accept_no_change_task_completion(task));
  EXPECT_FALSE(ready(task));
}

TEST_F(TaskInferenceTest, NoChangeRuleRefusals) {
  project.write("about.html", "<html></html>");
  const QString task = QStringLiteral("about.html güncelle");
  written(QStringLiteral("about.html"));
  EXPECT_TRUE(inference->_can_accept_no_change_task_completion(task));
  spec_blockers[QStringLiteral("about.html")] = QStringList{"missing nav"};
  EXPECT_FALSE(inference->_can_accept_no_change_task_completion(task));
  spec_blockers.clear();
  partial(QStringLiteral("about.html"));
  EXPECT_FALSE(inference->_can_accept_no_change_task_completion(task));
  EXPECT_FALSE(inference->_can_accept_no_change_task_completion(QStringLiteral("Polish the design")));
}

TEST_F(TaskInferenceTest, BroadSupportForTasksNamingNoFile) {
  project.write("style.css", "body{}");
  project.write("app.js", "");
  // Style only, a change task: one supported preferred stylesheet.
  read_now(QStringLiteral("style.css"));
  EXPECT_FALSE(inference->_can_accept_no_change_task_completion(kStyleTask));
  written(QStringLiteral("style.css"));
  EXPECT_TRUE(inference->_can_accept_no_change_task_completion(kStyleTask));

  // Two surfaces: each must be supported.
  const QString both = QStringLiteral("Tema stilini ve javascript işlevini güncelle");
  read_now(QStringLiteral("app.js"));
  EXPECT_FALSE(inference->_can_accept_no_change_task_completion(both));
  no_op(QStringLiteral("app.js"));
  EXPECT_TRUE(inference->_can_accept_no_change_task_completion(both));

  // An analysis task needs no write-like support, only a seen file.
  EXPECT_TRUE(inference->_can_accept_no_change_task_completion(QStringLiteral("Tema renklerini incele")));
}

TEST_F(TaskInferenceTest, FolderStructureUnderOneRoot) {
  const QString task = QStringLiteral("Create the `assets/` and `src/` folders");
  EXPECT_FALSE(inference->_is_task_directory_structure_ready(task));
  project.write("web/src/app.js", "");
  EXPECT_FALSE(ready(task));  // assets missing under web
  QDir(project.path()).mkpath(QStringLiteral("web/assets"));
  EXPECT_TRUE(inference->_is_task_directory_structure_ready(task));
  EXPECT_TRUE(ready(task));  // no file named: the folders decide

  EXPECT_FALSE(inference->_is_task_directory_structure_ready(QStringLiteral("index.html oluştur")));
}

TEST_F(TaskInferenceTest, FoldersAtTheProjectRoot) {
  QDir(project.path()).mkpath(QStringLiteral("src"));
  QDir(project.path()).mkpath(QStringLiteral("assets"));
  EXPECT_TRUE(inference->_is_task_directory_structure_ready(
      QStringLiteral("Proje yapısını oluştur (src, assets ve components klasörleri)")) == false);
  QDir(project.path()).mkpath(QStringLiteral("components"));
  EXPECT_TRUE(inference->_is_task_directory_structure_ready(
      QStringLiteral("Proje yapısını oluştur (src, assets ve components klasörleri)")));
}

TEST_F(TaskInferenceTest, OptionalTaskWithAMissingFileIsNotReady) {
  EXPECT_FALSE(ready(QStringLiteral("varsa README.md güncelle")));
  project.write("README.md", "# x");
  written(QStringLiteral("README.md"));
  EXPECT_TRUE(ready(QStringLiteral("varsa README.md güncelle")));
}

// The model's task texts reach nothing outside the project and never throw.
TEST_F(TaskInferenceTest, TaskTextsStayInsideTheProject) {
  test::TempDir outside;
  outside.write("x/secret.css", "body{}");
  outside.write("passwd.txt", "root:x:0:0");
  project.link(outside.path(), QStringLiteral("out"));
  QDir(project.path()).mkpath(QStringLiteral("a"));
  QDir(project.path()).mkpath(QStringLiteral("b"));

  // A folder link out of the project counts as missing, though it is a
  // folder.
  EXPECT_FALSE(inference->_is_task_directory_structure_ready(QStringLiteral("Create the `out/x/` folder")));
  EXPECT_FALSE(ready(QStringLiteral("Create `../../etc/` folder")));
  // Names "a/../b" and "a" (the slash-ended rule): both inside the project.
  EXPECT_TRUE(ready(QStringLiteral("Create `a/../b` folder")));
  EXPECT_FALSE(ready(QStringLiteral("Create ") + outside.file(QStringLiteral("passwd.txt")) + QStringLiteral(" file")));
  EXPECT_FALSE(ready(QStringLiteral("out/x/secret.css oluştur")));
  EXPECT_FALSE(ready(QStringLiteral("/etc/passwd.txt oluştur")));
  EXPECT_FALSE(ready(QStringLiteral("../") + QStringLiteral("../passwd.txt oluştur")));

  QString odd = QStringLiteral("index.html oluştur 😀 ") + QStringLiteral("x").repeated(100'000);
  odd.insert(3, QChar(0));
  EXPECT_FALSE(ready(odd));
  EXPECT_NO_THROW(inference->_get_task_completion_candidate_files(QStringLiteral("folder ") +
                                                                  QStringLiteral("a/").repeated(50'000)));
}

// One pass lists the project once: a file created while a scope is open is
// not seen by the questions of that scope.
TEST_F(TaskInferenceTest, AScopeSharesOneLookAtTheProject) {
  project.write("web/css/style.css", "");
  const QString task = QStringLiteral("css/style.css güncelle");
  {
    const auto scope = inference->evaluation_scope();
    EXPECT_EQ(test::texts(inference->_get_task_completion_candidate_files(task)), test::texts({"web/css/style.css"}));
    project.write("app/css/style.css", "");
    EXPECT_EQ(test::texts(inference->_get_task_completion_candidate_files(task)), test::texts({"web/css/style.css"}));
  }
  EXPECT_EQ(test::texts(inference->_get_task_completion_candidate_files(task)), test::texts({"css/style.css"}));
}

// The completion gate's pre-sync asks the task questions of this class.
TEST_F(TaskInferenceTest, GatePreSyncAcceptsTasksDoneOnDisk) {
  tracking::reset_task_tracker();
  project.write("index.html", "<html><h1>x</h1></html>");
  written(QStringLiteral("index.html"));
  TaskInferenceChecks checks(*inference);
  TodoCompletionDeps deps;
  deps.model = &model;
  deps.state = &state;
  deps.ui = &ui;
  deps.files = files.get();
  deps.checks = &checks;
  deps.unblocked_mode = [] { return false; };
  TodoCompletion todo(std::move(deps));
  todo.update_todo_list_from_ai(QStringLiteral("Plan"), {tracking::TodoTaskEntry{QStringLiteral("index.html güncelle")},
                                                         tracking::TodoTaskEntry{QStringLiteral("Polish it")}});
  EXPECT_EQ(todo._accept_supported_remaining_tasks_for_completion_signal(false), 1);
  const auto items = model.items();
  ASSERT_TRUE(items);
  EXPECT_TRUE((*items)[0].completed);
  EXPECT_FALSE((*items)[1].completed);
  EXPECT_TRUE(todo._get_completion_signal_candidate_files().contains(QStringLiteral("index.html")));
  tracking::reset_task_tracker();
}

}  // namespace
}  // namespace zelo::completion
