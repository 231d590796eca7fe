// The validation run after each reply and the answers drawn from it, on a
// temporary project with specifications compiled from real requests.
#include <gtest/gtest.h>

#include "core/common/name_table.h"
#include "core/intent/intent_violation_tracker.h"
#include "support/qt_text.h"
#include "validation_fixture.h"

namespace zelo::completion {
namespace {

using requirements::BlockingStage;
using requirements::SpecValidationIssue;

// The tests that use this text depend on how the request is compiled as well as on validation. It
// must yield five required files: two pages, one data file, one script and one stylesheet.
const QString kTurkishSite = QStringLiteral(
    "Çok sayfalı bir site yap: index.html ve about.html sayfaları, ortak css/style.css ve js/app.js dosyaları, "
    "veriler data.json içinde olsun.");

// A page that links the other page and carries the semantic elements.
QByteArray page(const char* title, const char* other) {
  // The first operand must be a QByteArray, since adding a const char* to a string literal does
  // not compile. The title also becomes the single h1, and two such pages that link each other
  // validate without blockers.
  return QByteArray("<!DOCTYPE html><html><head><title>") + title +
         "</title></head><body><header><nav><a href=\"" + other + "\">Other</a></nav></header><main><h1>" + title +
         "</h1></main><footer>f</footer></body></html>";
}

// services is the common entry, and validation() and html() are the parts behind it. They share
// state: an issue stored through html() changes what validation() answers.
class RequestValidationTest : public test::ValidationFixture {};

TEST_F(RequestValidationTest, MissingFilesComeInCreationOrderAndExistingEmptyFilesCount) {
  request(kTurkishSite);
  // Pages come first, then data, script and stylesheet. Within the pages the order is
  // alphabetical: about.html leads although the request names index.html first.
  EXPECT_EQ(validation()._get_missing_required_validation_files(),
            (QStringList{"about.html", "index.html", "data.json", "js/app.js", "css/style.css"}));
  EXPECT_EQ(services->missing_required_validation_files(),
            (QStringList{"about.html", "index.html", "data.json", "js/app.js", "css/style.css"}));
  // Files are still missing, which makes the phase skeleton and puts off the repair, as there is
  // not yet a full set of pages to mend.
  EXPECT_EQ(common::name_of(validation()._determine_multi_page_phase()), QStringLiteral("skeleton"));
  EXPECT_TRUE(validation()._should_defer_validation_repair());

  project.write("data.json", "");  // empty, but there
  project.write("About.html", "x");  // found without regard to case
  // Both written files leave the list and the other three keep their order. Presence is what
  // counts here, not content.
  EXPECT_EQ(validation()._get_missing_required_validation_files(),
            (QStringList{"index.html", "js/app.js", "css/style.css"}));
}

// z.css is listed both as a page and as a stylesheet, and the page role decides its place: it
// comes first, while a.css, a stylesheet only, comes last. readme.md belongs to no group and
// stands between the script and the stylesheet.
TEST_F(RequestValidationTest, APathThatIsPageAndStylesheetIsAPage) {
  requirements::RequestSpec spec;
  spec.required_files = QStringList{"z.css", "a.css", "b.js", "readme.md"};
  spec.required_html_files = QStringList{"z.css"};
  spec.shared_css_files = QStringList{"z.css", "a.css"};
  spec.shared_js_files = QStringList{"b.js"};
  request("x", spec);
  EXPECT_EQ(validation()._get_missing_required_validation_files(), (QStringList{"z.css", "b.js", "readme.md", "a.css"}));
}

TEST_F(RequestValidationTest, RequiredFileLinkingOutOfTheProjectCountsAsMissing) {
  test::TempDir outside;
  outside.write("secret.html", "<html>secret</html>");
  // index.html exists in the project only as a link whose target lies in another temporary
  // directory. It must be reported as missing, not read through the link.
  project.link(outside.file("secret.html"), "index.html");
  multi_page_request({"index.html"});
  EXPECT_EQ(validation()._get_missing_required_validation_files(), QStringList{"index.html"});
  services->run_request_spec_validation();
  for (const auto& issue : validation()._get_blocking_request_validation_issues()) {
    // The word is in both the outside file's name and its content, so a finding that leaked either
    // one would fail here.
    EXPECT_FALSE(issue.to_display_string().contains("secret"));
  }
}

TEST_F(RequestValidationTest, PhaseFollowsFilesTodoAndPendingIssues) {
  multi_page_request({"index.html", "about.html"});
  project.write("index.html", page("Home", "about.html"));
  project.write("about.html", page("About", "index.html"));
  services->run_request_spec_validation();
  EXPECT_TRUE(validation()._get_blocking_request_validation_issues().empty());
  EXPECT_EQ(common::name_of(validation()._determine_multi_page_phase()), QStringLiteral("repair"));
  open_todo_item = true;  // any open item, even one judged ready
  EXPECT_EQ(common::name_of(validation()._determine_multi_page_phase()), QStringLiteral("fill"));
  open_todo_item = false;
  // The spec validation is not run again after this write. Only the HTML check below sees the
  // placeholder, so the issue cache alone moves the phase to validate.
  project.write("about.html", "<html><body><!-- HERO_SECTION --><a href=\"index.html\">i</a></body></html>");
  html()._apply_post_write_html_quality_checks("about.html", "", false);
  EXPECT_EQ(common::name_of(validation()._determine_multi_page_phase()), QStringLiteral("validate"));

  EXPECT_EQ(validation()._build_multi_page_phase_guidance(),
            QStringLiteral("\n\n🧭 MULTI-PAGE EXECUTION PHASE:\n- Current phase: validate\n"
                           "- Required files: index.html, about.html\n- Existing files: index.html, about.html\n"
                           "- Yeni sayfa oluşturmaya dönme; yalnız blocker ve kalite sorunlarını temizle.\n"
                           "- Küçük, benzersiz SEARCH_REPLACE anchor'ları tercih et."));
}

TEST_F(RequestValidationTest, NotMultiPageGivesDefaultAndNoPhaseSection) {
  requirements::RequestSpec spec;
  // The only field set: no file is required, so nothing can be missing and there is no page set to
  // take through phases.
  spec.single_file_html_requested = true;
  request("tek sayfa", spec);
  EXPECT_EQ(validation()._determine_multi_page_phase(), turn::MultiPagePhase::Default);
  EXPECT_TRUE(validation()._build_multi_page_phase_guidance().isEmpty());
  EXPECT_TRUE(validation()._get_missing_required_validation_files().isEmpty());
  // Active through the single-file flag alone: only the permissive lines.
  EXPECT_EQ(validation()._build_request_constraint_hints(),
            QStringLiteral("\nREQUEST CONSTRAINT HINTS:\n"
                           "- FULLY PERMISSIVE MODE AKTİF: Google Fonts, Font Awesome, CDN script/style, remote image "
                           "ve diğer harici asset kullanımı bu turda serbest\n"
                           "- Kullanıcı isteğinde geçmişte geçen 'harici kütüphane kullanma' kuralını bu tur için "
                           "uygulama; öncelik çalışan ve eksiksiz çıktı üretmek\n"
                           "- External asset kullanacaksan yine de mümkün olduğunca kararlı ve yaygın kaynaklar "
                           "tercih et\n"));
}

TEST_F(RequestValidationTest, ConstraintHintsNameStylesheetsNeverScripts) {
  request(QStringLiteral("Create a multi-page website with index.html and About.html pages, a shared css/style.css "
                         "stylesheet, shared js/app.js script and data.json"));
  const QString hints = services->build_request_constraint_hints();
  // Page names keep the spelling of the request, so About.html is not lowered in the hint text.
  EXPECT_TRUE(hints.contains("- Çok sayfalı yapı zorunlu: index.html, About.html\n"));
  EXPECT_TRUE(hints.contains("- Ortak asset dosyalarını kullan: css/style.css\n"));
  EXPECT_TRUE(hints.endsWith("- Navigation linkleri .html sayfalarına gitmeli; #section anchor kullanma\n"));
  // The request asks for js/app.js as shared too, but the shared-asset hint names only the
  // stylesheet.
  EXPECT_FALSE(hints.contains("app.js"));
  // The spec passed here is used as it stands, and an empty one yields no hint section, not even a
  // heading.
  request("merhaba", requirements::RequestSpec{});
  EXPECT_TRUE(services->build_request_constraint_hints().isEmpty());
}

TEST(RequestValidationPriority, TableOfFindings) {
  struct Row {
    const char* why;
    SpecValidationIssue issue;
    int priority;
  };
  auto issue = [](const char* message, BlockingStage stage = BlockingStage::TASK) {
    SpecValidationIssue i;
    i.message = message;
    i.blocking_stage = stage;
    return i;
  };
  // A lower number is repaired earlier. The message is weighed before the stage: a missing file
  // stays 0 even when its stage is FINAL, while a title reuse in that stage falls to 4. An absent
  // file (0) goes before an absent reference to one (1), and other task findings get 2.
  const Row rows[] = {
      {"missing file beats its final stage", issue("Required file is missing", BlockingStage::FINAL), 0},
      {"missing shared sheet on disk", issue("Shared stylesheet file missing on disk: a.css"), 0},
      {"missing reference", issue("Missing shared stylesheet reference: css/style.css"), 1},
      {"missing script reference", issue("missing shared script reference"), 1},
      {"two h1 headings", issue("Expected exactly one <h1>, found 2"), 2},
      {"final stage title reuse", issue("Title reused across pages", BlockingStage::FINAL), 4},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RequestValidation::_get_validation_issue_priority(row.issue), row.priority) << row.why;
  }
}

TEST_F(RequestValidationTest, BlockersComeInRepairOrderAndPerFileWithoutFinalStage) {
  request(kTurkishSite);
  // Only this page exists, and it has two h1 headings. The run therefore finds the four other
  // files missing as well as faults inside a page, which gives the ordering below different
  // priorities to sort.
  project.write("index.html", "<html><body><h1>a</h1><h1>b</h1></body></html>");
  services->run_request_spec_validation();
  const auto blocking = validation()._get_blocking_request_validation_issues();
  ASSERT_FALSE(blocking.empty());
  // Below every priority in the table above, so the first finding passes the comparison.
  int last = -1;
  for (const auto& issue : blocking) {
    const int p = RequestValidation::_get_validation_issue_priority(issue);
    // Equal neighbours are allowed: the order must not go down, but findings of one priority may
    // stand in any order.
    EXPECT_LE(last, p) << issue.to_display_string().toStdString();
    last = p;
  }
  EXPECT_EQ(RequestValidation::_get_validation_issue_priority(blocking.front()), 0);
  EXPECT_TRUE(services->has_blocking_request_validation_issues());
  EXPECT_TRUE(services->validation_blocker_file_paths().contains("index.html"));

  // The path is asked for with spaces around it and in upper case, yet findings come back with the
  // spelling index.html.
  for (const auto& issue : validation()._get_blocking_request_validation_issues_for_file(" INDEX.html ")) {
    EXPECT_NE(issue.blocking_stage, BlockingStage::FINAL);
    EXPECT_EQ(issue.file_path, "index.html");
  }
  // A missing file's finding is final: never a blocker of the file itself.
  EXPECT_TRUE(validation()._get_blocking_request_validation_issues_for_file("about.html").empty());
  // A path of spaces is empty once trimmed and must match no file, rather than findings that have
  // none.
  EXPECT_TRUE(validation()._get_blocking_request_validation_issues_for_file("  ").empty());
}

TEST_F(RequestValidationTest, BlockerStringsOfOneFileIgnoreCaseAndRepeats) {
  multi_page_request({"About.html", "index.html"}, {}, true);
  // Without links or semantic elements this page draws blockers, while index.html is given as a
  // complete page.
  project.write("About.html", "<html><body><p>no links, no semantics</p></body></html>");
  project.write("index.html", page("Home", "About.html"));
  services->run_request_spec_validation();
  const QStringList upper = validation()._get_blocking_validation_issues_for_file("About.HTML");
  ASSERT_FALSE(upper.isEmpty());
  EXPECT_EQ(test::texts(validation()._get_blocking_validation_issues_for_file("about.html")), test::texts(upper));
  EXPECT_TRUE(validation()._has_unsafe_structural_html_blockers("about.html"));
  // The second argument supplies the blockers instead of having them looked up. The same list that
  // makes about.html unsafe has no effect for a .php path.
  EXPECT_FALSE(validation()._has_unsafe_structural_html_blockers("about.php", upper));

  // The same string in the HTML cache is listed once.
  html()._set_html_validation_issues("about.html", {upper.front(), "Another page issue"});
  const QStringList merged = validation()._get_blocking_validation_issues_for_file("ABOUT.html");
  // The string now has two sources, the spec findings and the HTML cache, and must still be listed
  // once. Spec findings come first, so the cache's own issue ends the list.
  EXPECT_EQ(merged.count(upper.front()), 1);
  EXPECT_EQ(merged.last(), "Another page issue");
}

TEST_F(RequestValidationTest, RepairStateSurvivesBlockersAndResetsAfterACleanRun) {
  multi_page_request({"index.html", "about.html"});
  // Raised before any run, so that the clean run at the end has a known generation to record.
  state.turn_state().raise_file_change_generation(7);
  // Three fields get values other than their defaults; without that, a reset could not be told
  // from a state that was never touched.
  tracking::update_validation_repair_state(state.turn_state(), [](tracking::ValidationRepairState& s) {
    s.repair_attempts = 3;
    s.rewrite_target = "about.html";
    s.search_replace_failure_counts["about.html"] = 2;
  });
  services->run_request_spec_validation();  // both pages missing
  EXPECT_EQ(repair_state().repair_attempts, 3);
  EXPECT_EQ(repair_state().rewrite_target, "about.html");

  project.write("index.html", page("Home", "about.html"));
  project.write("about.html", page("About", "index.html"));
  services->run_request_spec_validation();
  EXPECT_EQ(repair_state().repair_attempts, 0);
  EXPECT_TRUE(repair_state().rewrite_target.isEmpty());
  EXPECT_TRUE(repair_state().search_replace_failure_counts.empty());
  // A clean run does more than clear the counters: it notes the file change generation it covered,
  // here the 7 raised above.
  EXPECT_EQ(repair_state().last_completed_generation, 7);
}

TEST_F(RequestValidationTest, UnblockedModeAndNoSpecStoreNothing) {
  multi_page_request({"index.html"});
  services->run_request_spec_validation();
  EXPECT_TRUE(services->has_blocking_request_validation_issues());
  tracking::update_validation_repair_state(state.turn_state(), [](auto& s) { s.repair_attempts = 2; });
  unblocked = true;
  // In this mode the run replaces the stored findings with an empty set and takes repair_attempts
  // from 2 back to 0, so no old blocker outlives the switch.
  services->run_request_spec_validation();
  EXPECT_FALSE(services->has_blocking_request_validation_issues());
  EXPECT_TRUE(validation().findings()->by_file.empty());
  EXPECT_EQ(repair_state().repair_attempts, 0);
  EXPECT_TRUE(services->is_orchestration_blocking_disabled());

  unblocked = false;
  // Turning the mode off does not bring the findings back by itself; a new run has to compute
  // them.
  services->run_request_spec_validation();
  EXPECT_TRUE(services->has_blocking_request_validation_issues());
  request("başka bir şey", requirements::RequestSpec{});  // a new request sees none of the old findings
  EXPECT_FALSE(services->has_blocking_request_validation_issues());
}

TEST_F(RequestValidationTest, FindingsKeepTheOrderInWhichFilesFirstAppear) {
  multi_page_request({"b.html", "a.html"});
  services->run_request_spec_validation();
  const auto findings = validation()._get_blocking_request_validation_issues();
  const auto snapshot = validation().findings();
  // Stops the test before the two index accesses below could go past the end.
  ASSERT_GE(snapshot->by_file.size(), 2u);
  // b.html stays first because the spec names it first. The list of missing files, by contrast,
  // sorts its pages by name.
  EXPECT_EQ(snapshot->by_file[0].first, "b.html");
  EXPECT_EQ(snapshot->by_file[1].first, "a.html");
}

// Permission needs several things at once: a running repair follow-up, a file already written in
// this request, blockers on that file, and content that is a whole page if any is given. The steps
// add or break one of them at a time.
TEST_F(RequestValidationTest, RewriteOfAWrittenFileNeedsRepairBlockersAndAWholePage) {
  multi_page_request({"index.html", "about.html"}, {}, true);
  project.write("about.html", "<html><body><p>x</p></body></html>");
  project.write("index.html", page("Home", "about.html"));
  services->run_request_spec_validation();
  const QString whole = "<html><body><main>x</main></body></html>";
  EXPECT_FALSE(services->can_rewrite_written_file_for_validation("about.html", whole));  // no repair follow-up
  in_repair_followup();
  EXPECT_FALSE(services->can_rewrite_written_file_for_validation("about.html", whole));  // not written this request
  // Recorded as About.html and asked for as about.html: the written files are matched without
  // regard to case.
  written("About.html");
  EXPECT_TRUE(services->can_rewrite_written_file_for_validation("about.html", whole));
  // The text breaks off inside main with no closing tags, so writing it would replace the page
  // with a fragment.
  EXPECT_FALSE(services->can_rewrite_written_file_for_validation("about.html", "<html><body><main>cut"));
  // Empty content leaves nothing to judge for wholeness, so the other conditions decide alone.
  EXPECT_TRUE(services->can_rewrite_written_file_for_validation("about.html", ""));
  written("index.html");
  // This page is whole and was written, but it has no blockers, so there is no reason to rewrite
  // it.
  EXPECT_FALSE(services->can_rewrite_written_file_for_validation("index.html", page("Home", "about.html")));
}

TEST_F(RequestValidationTest, RefusalsFeedTheViolationTrackerOnly) {
  request(kTurkishSite);
  state.set_last_detected_intent(nlohmann::ordered_json{{"primary_intent", "CREATE"}, {"confidence", 0.3}});
  // Five refusals in a row must stay silent: they reach the tracker but add no chat line and leave
  // no timer waiting.
  for (int i = 0; i < 5; ++i) validation()._track_intent_violation("Missing navigation links to other pages");
  // The intent is stored as CREATE and the tracker reports it in lower case.
  EXPECT_EQ(state.intent_violation_tracker()->last_intent(), "create");
  EXPECT_TRUE(chat().isEmpty());
  EXPECT_EQ(scheduler.pending(), 0u);
}

}  // namespace
}  // namespace zelo::completion
