// Validation runs over small in-memory sites: reads and fallbacks, include
// inlining, the order and texts of the findings, and the cross-page checks.
#include <gtest/gtest.h>

#include "core/common/regex_factory.h"
#include "core/requirements/requested_work_compiler.h"
#include "core/workspace/file_manager.h"
#include "support/temp_dir.h"
#include "workspace_validator_fixture.h"

using namespace zelo::requirements;
using namespace zelo::requirements::test;

namespace {

// The tests rely on this order: findings about pages come out in the order of the required files,
// which here is not alphabetical.
const QStringList kThreePages = {"index.html", "about.html", "contact.html"};

using WorkspaceValidatorOnDisk = zelo::test::TempProjectTest;

}  // namespace

// A rule flag with no file named is not enough to start a validation. Both the inactive
// specification and the null one must return before the first read, which the recorded reads
// prove.
TEST(WorkspaceValidatorRun, InactiveOrNoSpecificationReadsNothing) {
  FakeSite site;
  WorkspaceSpecValidator validator;
  RequestSpec inactive;
  inactive.require_meta_description = true;
  EXPECT_TRUE(validator.validate(inactive, site.reader()).issues.empty());
  EXPECT_TRUE(validator.validate(nullptr, site.reader()).issues.empty());
  EXPECT_TRUE(site.reads.isEmpty());
  // A report without findings has an empty signature. Comparing with QString() works because Qt
  // treats null and empty strings as equal.
  EXPECT_EQ(validator.validate(inactive, site.reader()).blocking_signature(), QString());
}

// style.css is last in the required list, yet its finding comes first, because missing files are
// reported before the pages are judged. The page findings then follow in the order of the required
// list.
TEST(WorkspaceValidatorRun, MissingFileComesBeforePageFindings) {
  FakeSite site;
  site.files = {{"index.html", "<title>A</title>"}, {"about.html", "<title>B</title>"}};
  RequestSpec spec = spec_for({"index.html", "about.html", "style.css"});
  spec.require_meta_description = true;
  const auto report = WorkspaceSpecValidator().validate(spec, site.reader());
  // ASSERT stops the test here when the count is off, since the lines below index into the list.
  ASSERT_EQ(report.issues.size(), 3u);
  EXPECT_EQ(report.issues[0].to_display_string(), "style.css: Required file is missing (Create the file before finishing)");
  EXPECT_EQ(report.issues[0].blocking_stage, BlockingStage::FINAL);
  EXPECT_EQ(report.issues[0].severity, IssueSeverity::ERROR);
  EXPECT_TRUE(report.issues[0].blocking);
  // mid(1) skips the missing-file finding, which was checked field by field above.
  EXPECT_EQ(display_strings(report).mid(1),
            QStringList({"index.html: Missing meta description (Add a description meta tag)",
                         "about.html: Missing meta description (Add a description meta tag)"}));
}

// A file that exists but is empty counts as read, so there is no "Required file is missing"
// finding and the page rules run on empty text. The active-navigation rule stays silent because
// the page has no navigation to judge.
TEST(WorkspaceValidatorRun, EmptyPageFailsEveryEnabledRuleButActiveNav) {
  FakeSite site;
  site.files = {{"index.html", ""}, {"css/style.css", "body{}"}};
  RequestSpec spec = spec_for({"index.html", "css/style.css"});
  spec.require_unique_titles = spec.require_meta_description = spec.require_responsive_viewport = true;
  spec.require_semantic_html = spec.require_single_h1 = spec.require_shared_assets = true;
  // One HTML page cannot satisfy the multi-page rule, even though it was the only page requested.
  // That finding concerns the whole site, so it has no path and comes before the page findings.
  spec.require_multi_page = spec.require_single_active_nav = true;
  const auto report = WorkspaceSpecValidator().validate(spec, site.reader());
  EXPECT_EQ(display_strings(report),
            QStringList({
                "Multi-page requirement is not satisfied; required HTML pages are missing (Create every required "
                "HTML page before finishing)",
                "index.html: Missing <title> (Add a unique page title)",
                "index.html: Missing meta description (Add a description meta tag)",
                "index.html: Missing responsive viewport meta tag (Add a viewport meta tag)",
                "index.html: Missing semantic <header> element (Add a <header> section)",
                "index.html: Missing semantic <main> element (Add a <main> section)",
                "index.html: Missing semantic <footer> element (Add a <footer> section)",
                "index.html: Expected exactly one <h1>, found 0 (Keep a single primary heading)",
                "index.html: Missing shared stylesheet reference: css/style.css (Link the shared CSS file)",
                "index.html: Missing navigation links to other pages (Link the other requested pages from the "
                "navigation)",
            }));
  // Runs parallel to the messages above and must be edited along with them. The multi-page, meta
  // description and navigation link findings belong to the final stage, the other seven to the
  // task stage.
  const QString stages[] = {"final", "task", "final", "task", "task", "task", "task", "task", "task", "final"};
  for (std::size_t i = 0; i < report.issues.size(); ++i) {
    EXPECT_EQ(zelo::common::name_of(report.issues[i].blocking_stage), stages[i]) << i;
  }
}

// The index page has no <header> of its own. With includes/header.php among the required files,
// its text takes the place of the include statement, and the semantic rule is judged on the
// combined text.
TEST(WorkspaceValidatorRun, IncludedHeaderCountsOnlyWhenRequired) {
  const QString index = "<?php include 'includes/header.php'; ?>\n<main>m</main><footer>f</footer>";
  const QString header = "<header><nav><a href=\"index.php\">i</a></nav></header>";
  FakeSite site;
  site.files = {{"index.php", index}, {"includes/header.php", header}};

  RequestSpec with_header = spec_for({"index.php", "includes/header.php"});
  with_header.require_semantic_html = true;
  // The header file is support, not a page. If it were classified as a page, it would be reported
  // for lacking <main> and <footer>.
  EXPECT_EQ(with_header.required_html_files, QStringList({"index.php"}));
  EXPECT_TRUE(WorkspaceSpecValidator().validate(with_header, site.reader()).issues.empty());

  // A file the request did not name is never read, so never inlined.
  site.reads.clear();
  RequestSpec without_header = spec_for({"index.php"});
  without_header.require_semantic_html = true;
  EXPECT_EQ(display_strings(WorkspaceSpecValidator().validate(without_header, site.reader())),
            QStringList({"index.php: Missing semantic <header> element (Add a <header> section)"}));
  EXPECT_EQ(site.reads, QStringList({"index.php"}));
}

// A statement is replaced through its semicolon, while the surrounding "<?php " and " ?>" remain,
// which is why the expected texts look like broken PHP. Without the semicolon, or with a variable
// in the path, the statement is left alone. A file with an ordinary name is inlined if it contains
// markup, as widget.php does, but not if it holds only code, as data.php does.
TEST(WorkspaceValidatorRun, IncludeStatementsAndFragments) {
  const KeptFiles files = {
      {"index.php", ""},
      {"header.php", "<header>H</header>"},
      {"functions.php", "<?php function f() {} ?>"},
      {"widget.php", "<nav>W</nav>"},
      {"data.php", "<?php $x = 1; ?>"},
  };
  struct Case {
    const char* content;
    const char* effective;
  } cases[] = {
      {"<?php include 'header.php'; ?>", "<?php <header>H</header> ?>"},
      {"<?php require_once(\"header.php\") ; ?>", "<?php <header>H</header> ?>"},
      {"<?php INCLUDE_ONCE 'header.php'; ?>", "<?php <header>H</header> ?>"},
      {"<?php include 'header.php' ?>", "<?php include 'header.php' ?>"},
      {"<?php include \"{$dir}/header.php\"; ?>", "<?php include \"{$dir}/header.php\"; ?>"},
      {"<?php include 'functions.php'; ?>", "<?php include 'functions.php'; ?>"},
      {"<?php include 'widget.php'; ?>", "<?php <nav>W</nav> ?>"},
      {"<?php include 'data.php'; ?>", "<?php include 'data.php'; ?>"},
      {"<?php include 'unknown.php'; ?>", "<?php include 'unknown.php'; ?>"},
  };
  for (const auto& c : cases) {
    // Each case works on its own copy, so the text of one index.php cannot reach the next.
    KeptFiles with_page = files;
    with_page.insert("index.php", c.content);
    EXPECT_EQ(WorkspaceSpecValidator::_build_effective_page_content("index.php", with_page), c.effective) << c.content;
  }
  // Asking for a page that is not among the kept files gives empty text instead of an error.
  EXPECT_EQ(WorkspaceSpecValidator::_build_effective_page_content("missing.php", files), QString());
  // Either the name or the text can qualify a fragment. topbar.php passes by name even when empty,
  // while a.php needs page markup. "<headline>" must not pass for <head> or <header> merely
  // because it begins with the same letters.
  EXPECT_TRUE(WorkspaceSpecValidator::_should_inline_template_fragment("includes/topbar.php", ""));
  EXPECT_FALSE(WorkspaceSpecValidator::_should_inline_template_fragment("a.php", ""));
  EXPECT_FALSE(WorkspaceSpecValidator::_should_inline_template_fragment("a.php", "<headline>"));
  EXPECT_TRUE(WorkspaceSpecValidator::_should_inline_template_fragment("a.php", "<!DOCTYPE html>"));
}

// A target is tried relative to the folder of the including page, so "./nav.php" from
// pages/about.php gives pages/nav.php. If that finds nothing, a file with the same base name is
// accepted: "header.php" has no match in pages/, and includes/header.php is chosen over
// other/header.php. Backslashes and letter case do not matter. Blank targets and those containing
// PHP code or variables resolve to nothing.
TEST(WorkspaceValidatorRun, ResolvingIncludePaths) {
  const KeptFiles files = {
      {"pages/about.php", "x"}, {"includes/header.php", "h"}, {"other/header.php", "h2"}, {"pages/nav.php", "n"}};
  struct Case {
    const char* source;
    const char* target;
    std::optional<QString> resolved;
  } cases[] = {
      {"pages/about.php", "../includes/header.php", QString("includes/header.php")},
      {"pages/about.php", "./nav.php", QString("pages/nav.php")},
      {"pages/about.php", "header.php", QString("includes/header.php")},
      {"index.php", "includes\\header.php", QString("includes/header.php")},
      {"index.php", "HEADER.PHP", QString("includes/header.php")},
      {"pages/about.php", "$base/header.php", std::nullopt},
      {"pages/about.php", "<?= $x ?>", std::nullopt},
      {"pages/about.php", "  ", std::nullopt},
      {"pages/about.php", "footer.php", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WorkspaceSpecValidator::_resolve_include_path(c.source, c.target, files), c.resolved) << c.target;
  }
  // Three statements give two paths. The first two resolve to the same file by different routes,
  // once by relative path and once by base name, and it is listed once, at its first position.
  EXPECT_EQ(WorkspaceSpecValidator::_find_inline_fragment_paths(
                "pages/about.php", "include '../includes/header.php'; include 'header.php'; include 'nav.php';", files),
            std::vector<QString>({"includes/header.php", "pages/nav.php"}));
}

// header.php pulls in nav.php, which asks for header.php again. That second visit is replaced by
// nothing, leaving the two blanks in "<?php  ?>". Without this stop the expansion would never end.
// The fragment already expanded on the way stays in the result.
TEST(WorkspaceValidatorRun, IncludeCycleContributesNothing) {
  const KeptFiles files = {
      {"header.php", "<header><?php include 'nav.php'; ?></header>"},
      {"nav.php", "<nav><?php include 'header.php'; ?></nav>"},
  };
  EXPECT_EQ(WorkspaceSpecValidator::_build_effective_page_content("header.php", files),
            "<header><?php <nav><?php  ?></nav> ?></header>");
}

// One absent page causes two findings: one names the file to create, the other says that the site
// as a whole falls short. The two pages that exist add none.
TEST(WorkspaceValidatorRun, TooFewPagesForAMultiPageSite) {
  FakeSite site;
  site.files = {{"index.html", page("Home", {"about.html"})}, {"about.html", page("About", {"index.html"})}};
  RequestSpec spec = spec_for(kThreePages);
  spec.require_multi_page = true;
  EXPECT_EQ(display_strings(WorkspaceSpecValidator().validate(spec, site.reader())),
            QStringList({"contact.html: Required file is missing (Create the file before finishing)",
                         "Multi-page requirement is not satisfied; required HTML pages are missing (Create every "
                         "required HTML page before finishing)"}));
}

// Two orders meet here. The findings follow the required list, so index.html comes before
// about.html, but the pages named inside a message are sorted. That list includes the page being
// reported, and contact.html with its own title gets no finding.
TEST(WorkspaceValidatorRun, DuplicateTitlesNameEveryPageSorted) {
  FakeSite site;
  site.files = {{"index.html", page("Home", {})}, {"about.html", page("Home", {})}, {"contact.html", page("C", {})}};
  RequestSpec spec = spec_for(kThreePages);
  spec.require_unique_titles = true;
  const auto report = WorkspaceSpecValidator().validate(spec, site.reader());
  EXPECT_EQ(display_strings(report),
            QStringList({"index.html: Duplicate <title> across pages: 'Home' also used in about.html, index.html "
                         "(Give every page a unique title)",
                         "about.html: Duplicate <title> across pages: 'Home' also used in about.html, index.html "
                         "(Give every page a unique title)"}));
  EXPECT_EQ(report.issues[0].blocking_stage, BlockingStage::FINAL);
}

// The reference is about.html, the first page by path, not index.html, the first one requested.
// Links are compared after normalising: "./index.html", "/about.html" and "CONTACT.HTML" match the
// reference. Order counts as well, so index.html is reported although it links the same three
// pages.
TEST(WorkspaceValidatorRun, NavigationConsistencyAgainstTheFirstPageByPath) {
  FakeSite site;
  site.files = {{"about.html", page("A", {"index.html", "about.html", "contact.html"})},
                {"index.html", page("I", {"index.html", "contact.html", "about.html"})},
                {"contact.html", page("C", {"./index.html", "/about.html", "CONTACT.HTML"})}};
  RequestSpec spec = spec_for(kThreePages);
  spec.require_consistent_navigation = true;
  EXPECT_EQ(display_strings(WorkspaceSpecValidator().validate(spec, site.reader())),
            QStringList({"index.html: Navigation links are inconsistent with other pages (Keep the same navigation "
                         "structure on every page)"}));

  // blog.html is the reference here. post.html has one link more, but that link points to
  // post.html itself and is no inconsistency. A page without any navigation is not compared.
  FakeSite blog;
  blog.files = {{"blog.html", page("B", {"index.html", "blog.html"})},
                {"post.html", page("P", {"index.html", "blog.html", "post.html"})},
                {"index.html", "<p>no nav here</p>"}};
  RequestSpec blog_spec = spec_for({"index.html", "blog.html", "post.html"});
  blog_spec.require_consistent_navigation = true;
  EXPECT_TRUE(WorkspaceSpecValidator().validate(blog_spec, blog.reader()).issues.empty());
}

// index.php is the sole page and cannot be read, so header.php, normally a support file, is judged
// in its place. It passes for <header> and fails for the two elements a header fragment would not
// contain.
TEST(WorkspaceValidatorRun, SupportFileBecomesAPageWhenNoPageCouldBeRead) {
  FakeSite site;
  site.files = {{"header.php", "<header>h</header>"}};
  RequestSpec spec = spec_for({"index.php", "header.php"});
  spec.require_semantic_html = true;
  EXPECT_EQ(display_strings(WorkspaceSpecValidator().validate(spec, site.reader())),
            QStringList({"index.php: Required file is missing (Create the file before finishing)",
                         "header.php: Missing semantic <main> element (Add a <main> section)",
                         "header.php: Missing semantic <footer> element (Add a <footer> section)"}));
}

// A required file may be found at another path: products.json is accepted from data/, and
// js/app.js from assets/. Only index.html, which exists nowhere, is reported.
TEST(WorkspaceValidatorRun, ReadFallbacks) {
  FakeSite site;
  site.files = {{"data/products.json", "[]"}, {"assets/app.js", "x"}};
  const RequestSpec spec = spec_for({"products.json", "js/app.js", "assets/app.js", "index.html"});
  EXPECT_EQ(display_strings(WorkspaceSpecValidator().validate(spec, site.reader())),
            QStringList({"index.html: Required file is missing (Create the file before finishing)"}));
  // The recorded reads show the order of attempts, with the requested path first and the fallback
  // after it. assets/app.js appears twice, once as the fallback for js/app.js and once for itself,
  // so the first result is not reused.
  EXPECT_EQ(site.reads, QStringList({"products.json", "data/products.json", "js/app.js", "assets/app.js",
                                     "assets/app.js", "index.html"}));

  // Without a specification there is no fallback; a throwing read is no value.
  site.reads.clear();
  EXPECT_EQ(WorkspaceSpecValidator::_safe_read(site.reader(), "products.json", nullptr), std::nullopt);
  site.failing_path = "js/app.js";
  // A read that throws is handled like an absent file, so the search goes on to assets/app.js and
  // returns its text.
  EXPECT_EQ(WorkspaceSpecValidator::_safe_read(site.reader(), "js/app.js", &spec), QString("x"));
  // data/products.json exists, but it does not stand in for a path that already names another
  // folder.
  EXPECT_EQ(WorkspaceSpecValidator::_safe_read(site.reader(), "x/products.json", &spec), std::nullopt);
}

// The signature joins the sorted display strings with "||", so two reports with the same findings
// in a different order compare equal. A finding that occurs twice stays twice. "Zed" comes first
// because capital letters have lower code points than small ones.
TEST(WorkspaceValidatorRun, SignatureIgnoresOrderKeepsRepeats) {
  WorkspaceValidationReport a, b;
  const auto one = WorkspaceSpecValidator::_issue("b.html", "Missing <title>", "Add a unique page title");
  // Without a path there is no "path: " prefix, and without a suggestion there are no parentheses,
  // so this finding displays as plain "Zed".
  const auto two = WorkspaceSpecValidator::_issue("", "Zed", "", BlockingStage::FINAL);
  const auto three = WorkspaceSpecValidator::_issue("a.html", "Missing <title>");
  a.issues = {one, two, three, one};
  b.issues = {three, one, one, two};
  EXPECT_EQ(a.blocking_signature(), b.blocking_signature());
  EXPECT_EQ(a.blocking_signature(),
            "Zed||a.html: Missing <title>||b.html: Missing <title> (Add a unique page title)||b.html: Missing <title> "
            "(Add a unique page title)");
  // An issue marked as not blocking stays in the report but is filtered out of blocking_issues().
  SpecValidationIssue advisory{IssueSeverity::WARNING, "note", "", "", false, BlockingStage::TASK};
  WorkspaceValidationReport c;
  c.issues = {advisory};
  EXPECT_TRUE(c.blocking_issues().empty());
  // This pair tells code point order from QString's own UTF-16 order. The emoji is stored as
  // surrogates starting with 0xD83D, which is below 0xFFFD, so comparing code units would put it
  // first. By code point, U+FFFD is below U+1F600.
  EXPECT_TRUE(code_point_less(QString::fromUtf8("\uFFFD"), QString::fromUtf8("😀")));
}

TEST(WorkspaceValidatorRun, SingleFileRequests) {
  RequestSpecCompiler compiler;
  FakeSite site;
  site.files = {{"index.html", "<title>T</title><nav><a href='#a'>a</a></nav>"}};
  // The request mentions shared css, but the single-file phrase turns that rule off. The page is
  // therefore not asked for a stylesheet link, and the missing description is the one finding.
  const RequestSpec named =
      compiler.compile(u8("Tüm kodu tek HTML dosyasında ver: index.html, shared css, meta description"));
  EXPECT_EQ(display_strings(WorkspaceSpecValidator().validate(named, site.reader())),
            QStringList({"index.html: Missing meta description (Add a description meta tag)"}));

  // No file is named, so there is no page to hold against the unique title rule, even though the
  // site has an index.html.
  const RequestSpec unnamed = compiler.compile(u8("Tek sayfalık bir site yap, unique title"));
  EXPECT_TRUE(WorkspaceSpecValidator().validate(unnamed, site.reader()).issues.empty());
  // Asking for one page and for several at once must not produce a pile of findings. Just the
  // count is fixed here, not the text.
  const RequestSpec contradictory = compiler.compile(u8("single page ama multi-page"));
  EXPECT_EQ(display_strings(WorkspaceSpecValidator().validate(contradictory, site.reader())).size(), 1);
}

// Runs the whole chain on real files: the request is compiled, and the validator reads the project
// through the file manager. Titles differ and both pages mark their own link as active, so the
// stylesheet that neither page links is all that remains to report. The name with a Turkish letter
// has to survive the compiler, the disk and the messages.
TEST_F(WorkspaceValidatorOnDisk, ValidatesAProjectThroughTheFileGateway) {
  project.write("index.html", page("Ana Sayfa", {"index.html", "iletişim.html"}, "index.html").toUtf8());
  project.write("iletişim.html", page("İletişim", {"index.html", "iletişim.html"}, "iletişim.html").toUtf8());
  project.write("css/style.css", "body{}");
  zelo::workspace::FileManager files(project.path());
  const RequestSpec spec = RequestSpecCompiler().compile(
      u8("index.html ve iletişim.html, css/style.css. Aktif sayfa vurgulanmalı, multi-page, unique title, shared css"));
  // Checked first with ASSERT, because the findings below would mean little if the request had
  // been compiled into other files.
  ASSERT_EQ(spec.required_files, QStringList({"index.html", "iletişim.html", "css/style.css"}));
  const auto report = WorkspaceSpecValidator().validate(
      spec, [&](const QString& path) -> std::optional<QString> {
        // The validator expects an optional text, so a failed read is turned into nullopt, which
        // it treats as a file that is not there.
        auto content = files.read_file(path);
        if (!content) return std::nullopt;
        return *content;
      });
  EXPECT_EQ(display_strings(report),
            QStringList({"index.html: Missing shared stylesheet reference: css/style.css (Link the shared CSS file)",
                         "iletişim.html: Missing shared stylesheet reference: css/style.css (Link the shared CSS "
                         "file)"}));
}

TEST(WorkspaceValidatorRun, APageWhoseSearchCannotFinishIsNotJudged) {
  // The pattern engine refuses this page (a lone surrogate, standing in for a
  // page too large for its limits). Its findings would be drawn from failed
  // searches ("Missing <title>" for a page that has one), so it gets none and
  // the user is told; the other page is judged as usual.
  QStringList notices;
  // The handler stores a reference to the local list, so it must be removed again before the test
  // returns. Otherwise a later failure would write into a list that no longer exists.
  zelo::common::install_regex_failure_notice([&](const QString& notice) { notices.append(notice); });
  FakeSite site;
  // 0xD800 is the first half of a surrogate pair with no second half after it, which makes the
  // text invalid UTF-16. The page is otherwise complete, so a finding against it could come only
  // from a failed search.
  site.files = {{"index.html", page("Home", {"about.html"}, "index.html") + QChar(0xD800)},
                {"about.html", "<p>no title</p>"}};
  RequestSpec spec = spec_for({"index.html", "about.html"});
  spec.require_unique_titles = true;
  const auto report = WorkspaceSpecValidator().validate(spec, site.reader());
  zelo::common::install_regex_failure_notice(nullptr);
  EXPECT_EQ(display_strings(report), QStringList({"about.html: Missing <title> (Add a unique page title)"}));
  // ASSERT keeps front() from being called on an empty list.
  ASSERT_FALSE(notices.isEmpty());
  EXPECT_TRUE(notices.front().contains(QStringLiteral("a project page")));
}
