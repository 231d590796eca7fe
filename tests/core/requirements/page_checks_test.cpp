// The rules of one page and the extractors behind them.
#include <gtest/gtest.h>

#include "workspace_validator_fixture.h"

using namespace zelo::requirements;
using namespace zelo::requirements::test;

namespace {

// Keeps the order in which the validator reports, so the list comparisons below check sequence as
// well as wording.
QStringList messages(const std::vector<SpecValidationIssue>& issues) {
  QStringList out;
  for (const auto& issue : issues) out.append(issue.message);
  return out;
}

// Runs the whole page validator, so a test should switch on just the rules it means to check; a
// finding from another rule would break the list comparison.
QStringList page_messages(const RequestSpec& spec, const QString& path, const QString& content,
                          const KeptFiles& files = {}) {
  return messages(WorkspaceSpecValidator::_validate_html_file(spec, path, content, files));
}

}  // namespace

// The name attribute may stand anywhere in the tag, in either kind of quotes and in any case, but
// spaces around the equals sign are not accepted and an og:description property is no substitute.
// The heading count takes whole tag names: two <h1> tags followed by <h10> give 2, not 3. When
// several rules fail, the viewport finding comes before the heading one.
TEST(PageChecks, MetaTagsAndHeadings) {
  RequestSpec spec = spec_for({"index.html"});
  spec.require_meta_description = spec.require_responsive_viewport = spec.require_single_h1 = true;
  struct Case {
    const char* content;
    QStringList expected;
  } cases[] = {
      {"<meta content=\"x\" name=\"description\"><meta name='viewport'><h1>a</h1>", {}},
      {"<META NAME=\"Description\"><meta name=\"viewport\"><H1 class=x>a</H1>", {}},
      {"<meta property=\"og:description\" content=\"x\"><meta name=\"viewport\"><h1>a</h1>",
       {"Missing meta description"}},
      {"<meta name = \"description\"><meta name=\"viewport\"><h1>a</h1>", {"Missing meta description"}},
      {"<meta name=\"description\"><h1>a</h1><h1>b</h1><h10>",
       {"Missing responsive viewport meta tag", "Expected exactly one <h1>, found 2"}},
      {"<meta name=\"description\"><meta name=\"viewport\"><h2>a</h2>", {"Expected exactly one <h1>, found 0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_messages(spec, "index.html", c.content), c.expected) << c.content;
}

TEST(PageChecks, TitleExtraction) {
  // Line breaks and runs of spaces shrink to single spaces, so titles that differ only in layout
  // come out the same.
  EXPECT_EQ(WorkspaceSpecValidator::_extract_title("<TITLE>\n  Ana   Sayfa\n</title>"), "Ana Sayfa");
  EXPECT_EQ(WorkspaceSpecValidator::_extract_title("<title lang=tr>X</title>"), "");
  // Only the first title element is looked at. A blank one is not skipped in favour of the B that
  // follows.
  EXPECT_EQ(WorkspaceSpecValidator::_extract_title("<title>  </title><title>B</title>"), "");
  RequestSpec spec = spec_for({"a.html"});
  // The uniqueness rule also demands that a title exists, so a single page with a blank title
  // already fails.
  spec.require_unique_titles = true;
  EXPECT_EQ(page_messages(spec, "a.html", "<title> </title>"), QStringList({"Missing <title>"}));
}

// Each asset is checked in two steps: the page must refer to it, then the file must be among the
// kept files. A reference may match by file name alone, as 'style.css ' does after trimming, and a
// leading ../ does no harm. Case matters, so css/Style.css is refused, and a remote address never
// stands in for the local file even when its path ends the same way.
TEST(PageChecks, SharedAssets) {
  RequestSpec spec = spec_for({"index.html", "css/style.css", "js/app.js"});
  spec.require_shared_assets = true;
  const KeptFiles on_disk = {{"css/style.css", ""}, {"js/app.js", ""}};
  const QString script = "<script src=\"js/app.js\"></script>";
  struct Case {
    QString content;
    KeptFiles files;
    QStringList expected;
  } cases[] = {
      {"<link rel=stylesheet href=\"css/style.css\">" + script, on_disk, {}},
      {"<link href='style.css '>" + script, on_disk, {}},
      {"<link href=\"../css/style.css\">" + script, on_disk, {}},
      {"<link href=\"main.css\">" + script, on_disk, {"Missing shared stylesheet reference: css/style.css"}},
      {"<link href=\"https://cdn.example.com/css/style.css\">" + script, on_disk,
       {"Missing shared stylesheet reference: css/style.css"}},
      {"<link href=\"css/Style.css\">" + script, on_disk, {"Missing shared stylesheet reference: css/style.css"}},
      {"<link href=\"css/style.css\">" + script, {{"js/app.js", ""}},
       {"Shared stylesheet file missing on disk: css/style.css"}},
      {"<link href=\"css/style.css\"><script src=\"//cdn/app.js\"></script>", on_disk,
       {"Missing shared script reference: js/app.js"}},
      {"<link href=\"css/style.css\">" + script, {{"css/style.css", ""}},
       {"Shared script file missing on disk: js/app.js"}},
  };
  for (const auto& c : cases) {
    const auto issues = WorkspaceSpecValidator::_validate_shared_assets(spec, "index.html", c.content, c.files);
    EXPECT_EQ(messages(issues), c.expected) << c.content.toStdString();
  }
  // Neither asset is referenced or present here, yet each gives one finding: the check for the
  // file on disk is reached only once a reference is found.
  const auto issues = WorkspaceSpecValidator::_validate_shared_assets(spec, "index.html", "", {});
  // ASSERT rather than EXPECT, because the lines below index both entries and must not run on a
  // shorter result.
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].to_display_string(),
            "index.html: Missing shared stylesheet reference: css/style.css (Link the shared CSS file)");
  EXPECT_EQ(issues[1].to_display_string(),
            "index.html: Missing shared script reference: js/app.js (Link the shared JavaScript file)");
  // Asset findings carry the TASK stage, whereas the finding about links to other pages, tested
  // next, carries FINAL.
  EXPECT_EQ(issues[1].blocking_stage, BlockingStage::TASK);
}

// A page passes as soon as one link leads somewhere other than itself. Links are compared with the
// page by file name, ignoring folder and case, so /site/INDEX.html counts as index.html, and
// ../index.html seen from pages/index.html is still a link to itself. Blank links are ignored,
// while a fragment or a web address is enough to pass.
TEST(PageChecks, LinksToOtherPages) {
  const QString missing = "Missing navigation links to other pages";
  struct Case {
    const char* path;
    const char* content;
    bool finding;
  } cases[] = {
      {"index.html", "<a href=\"index.html\">a</a><a href=\"/site/INDEX.html\">b</a><a href=\"  \">c</a>", true},
      {"index.html", "<p><a class=x href='about.html'>about</a></p>", false},
      {"index.html", "<a href=\"#contact\">c</a>", false},
      {"index.html", "<a href=\"https://example.com/\">c</a>", false},
      {"pages/index.html", "<a href=\"../index.html\">home</a>", true},
      {"index.html", "no links at all", true},
  };
  for (const auto& c : cases) {
    const auto issues = WorkspaceSpecValidator::_validate_multi_page_nav_links(c.path, c.content);
    EXPECT_EQ(messages(issues), c.finding ? QStringList({missing}) : QStringList()) << c.content;
  }
  EXPECT_EQ(WorkspaceSpecValidator::_validate_multi_page_nav_links("a.html", "")[0].blocking_stage,
            BlockingStage::FINAL);
}

// Active links are counted first. More than one is an error, and a single one must point to the
// page itself or to its parent, which for post.html is blog.html. Only when no link is active are
// other items counted, such as <li>, and one active item passes without its link being compared.
// The wording of the finding, "link" or "item", shows which step produced it.
TEST(PageChecks, ActiveNavigation) {
  struct Case {
    const char* path;
    // Class names are compared as whole words without regard to case: "nav-link active", "Active"
    // and "is-active" count, "inactive" and "active_item" do not. Markup with no nav element gives
    // no finding.
    const char* nav;
    QStringList expected;
  } cases[] = {
      {"about.html", "<nav><a class=\"active\" href=\"about.html\">A</a><a href=\"index.html\">I</a></nav>", {}},
      {"index.html", "<nav><a class=\"active\" href=\"index.html\">I</a><a class='nav-link active' href='about.html'>A</a></nav>",
       {"Expected exactly one active navigation link, found 2"}},
      {"about.html", "<nav><a href=\"index.html\" class=\"Active\">I</a><a href=\"about.html\">A</a></nav>",
       {"Active navigation points to index.html instead of about.html"}},
      {"post.html", "<nav><a href=\"blog.html\" class=\"is-active\">B</a></nav>", {}},
      {"post.html", "<nav><a href=\"index.html\" class=\"is-active\">I</a><a href=\"blog.html\">B</a></nav>",
       {"Active navigation points to index.html instead of post.html or blog.html"}},
      {"about.html", "<nav><ul><li class=\"active\"><a href=\"index.html\">I</a></li></ul></nav>", {}},
      {"about.html", "<nav><a href=\"index.html\">I</a><a href=\"about.html\">A</a></nav>",
       {"Expected exactly one active navigation item, found 0"}},
      {"about.html", "<nav><a class=\"inactive\" href=\"about.html\">A</a><a class=\"active_item\" href=\"x.html\">X</a></nav>",
       {"Expected exactly one active navigation item, found 0"}},
      {"about.html", "<nav><li class='active'>a</li><li class='active'>b</li></nav>",
       {"Expected exactly one active navigation item, found 2"}},
      {"about.html", "<div>no nav</div>", {}},
      // Only the first nav counts.
      {"about.html", "<nav class=\"x\"><a class=\"active\" href=\"about.html\">A</a></nav><nav><a class=\"active\" href=\"b.html\">B</a></nav>",
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messages(WorkspaceSpecValidator::_validate_nav_active_state(c.path, c.nav)), c.expected) << c.nav;
  }
  const auto issue = WorkspaceSpecValidator::_validate_nav_active_state(
      "about.html", "<nav><a href='index.html' class='active'>I</a></nav>");
  // at() throws on an empty result, so a lost finding fails the test instead of reading past the
  // end.
  EXPECT_EQ(issue.at(0).suggestion, "Highlight only the current page or its parent section");
}

TEST(PageChecks, PageRulesSeeTheInlinedHeader) {
  // The run passes effective content, so a nav in an included header counts.
  const KeptFiles files = {{"index.php", "<?php include 'header.php'; ?><main><h1>x</h1></main>"},
                           {"header.php", "<header><nav><a class='active' href='index.php'>i</a></nav></header>"}};
  RequestSpec spec = spec_for({"index.php", "header.php"});
  spec.require_single_active_nav = spec.require_single_h1 = true;
  // Replaces the include with the text of header.php, which brings the nav and its active link
  // into the page that is checked next.
  const QString effective = WorkspaceSpecValidator::_build_effective_page_content("index.php", files);
  EXPECT_EQ(page_messages(spec, "index.php", effective, files), QStringList());
  // The raw page gives no findings either, for another reason: it has its one <h1> but no nav, and
  // the active link rule has nothing to say without one.
  EXPECT_EQ(page_messages(spec, "index.php", *files.find("index.php"), files), QStringList());
}

// The signature is the ordered list of file names linked from the nav. Folders, backslashes, case
// and surrounding spaces are removed and blank links dropped, so "./Index.html" becomes
// index.html. The tag name must be exactly nav, which rules out <navbar>.
TEST(PageChecks, NavigationSignature) {
  EXPECT_EQ(WorkspaceSpecValidator::_extract_nav_signature(
                "<NAV id=n>\n<a href=\"./Index.html\">i</a>\n<a href=' pages\\About.html '>a</a><a href=\"\">e</a></nav>"),
            QStringList({"index.html", "about.html"}));
  EXPECT_EQ(WorkspaceSpecValidator::_extract_nav_signature("<navbar><a href='a.html'></a></navbar>"), QStringList());
  // When blog.html is in the list, post.html gets no entry of its own and the three names shrink
  // to one. Without blog.html, as in the next check, post.html stays.
  EXPECT_EQ(WorkspaceSpecValidator::_normalize_nav_signature({"post.html", "blog.html", "post.html"}),
            QStringList({"blog.html"}));
  EXPECT_EQ(WorkspaceSpecValidator::_normalize_nav_signature({"post.html", "index.html"}),
            QStringList({"post.html", "index.html"}));
}

// Style and script blocks are left out before selectors are read, so markup quoted inside them
// adds nothing here. Repeated spaces in a class list produce no empty name.
TEST(PageChecks, MarkupSelectorsSkipStyleAndScript) {
  const auto selectors = WorkspaceSpecValidator::_extract_html_selectors(
      "<style>.x{} <div class=\"from-style\"></style><div class=\"card  big\" id='main'></div>"
      "<script>\nel.innerHTML = '<p class=\"from-script\">';\n</script><span data-id=\"d1\"></span>");
  EXPECT_EQ(selectors.classes, std::set<QString>({"card", "big"}));
  // An attribute ending in -id is picked up as well, which is how d1 gets in from data-id.
  EXPECT_EQ(selectors.ids, std::set<QString>({"main", "d1"}));
}

// Template strings are resolved where a quoted value can be found: `card ${state}` gives card and
// selected, and cfg.mode is found although cfg is declared after its use. A conditional expression
// is not followed, so only item remains from that row. In classList.add the quoted arguments count
// and the variable x is passed over; '9bad' yields no class. ClassList with a capital is not
// recognised, while setAttribute is in any case.
TEST(PageChecks, ScriptDynamicSelectors) {
  struct Case {
    const char* script;
    std::set<QString> classes;
    // Assignments are matched as text, so the tail of "valid = 'yes'" counts as an id. A template
    // id keeps its fixed part: `row-${n}` gives row-.
    std::set<QString> ids;
  } cases[] = {
      {"const state = 'selected';\nel.className = `card ${state}`;", {"card", "selected"}, {}},
      {"el.className = `item ${isOpen ? 'open' : ''}`;", {"item"}, {}},
      {"el.classList.add('open', \"is-shown\", x); el.classList.toggle('9bad');", {"open", "is-shown"}, {}},
      {"el.ClassList.add('nope');", {}, {}},
      {"el.setAttribute('class', 'a b'); el.SETATTRIBUTE(\"id\", `panel`);", {"a", "b"}, {"panel"}},
      {"if (valid = 'yes') {}", {}, {"yes"}},
      {"el.id = 'main-box'; other.id = `row-${n}`;", {}, {"main-box", "row-"}},
      {"html = '<div class=\"x y\">';", {"x", "y"}, {}},
      {"el.className = `tab ${cfg.mode}`; const cfg = { mode: 'dark' };", {"tab", "dark"}, {}},
  };
  for (const auto& c : cases) {
    const auto selectors = WorkspaceSpecValidator::_extract_js_dynamic_selectors(c.script);
    EXPECT_EQ(selectors.classes, c.classes) << c.script;
    EXPECT_EQ(selectors.ids, c.ids) << c.script;
  }
}

// Only http, https and addresses starting with // are remote, after trimming and in any case.
// Other schemes such as data:, blob: and mailto: are not.
TEST(PageChecks, RemoteAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://x.org/a.css", true}, {" HTTP://x ", true},      {"//cdn/x.js", true},  {"data:image/png", false},
      {"mailto:a@b", false},          {"#top", false},           {"javascript:x()", false}, {"blob:x", false},
      {"tel:1", false},               {"css/a.css", false},      {"", false},
  };
  for (const auto& [value, remote] : cases) EXPECT_EQ(WorkspaceSpecValidator::_is_remote_url(value), remote) << value;

  // Holds six distinct remote addresses, one of them twice. The canonical link is left out since
  // it loads nothing, and js/local.js is not remote.
  const QString content =
      "<link rel=\"stylesheet\" href=\"https://fonts.googleapis.com/css?family=X\">"
      "<link rel=\"canonical\" href=\"https://site.example/\"><link href=\"https://cdn.example/a.woff2\">"
      "<img src=\"https://img.example/b.png\"><video poster='//v.example/p.jpg'></video>"
      "<style>body{background:url('https://img.example/bg.png')}</style><script src=\"js/local.js\"></script>"
      "<img src=\"https://img.example/b.png\">";
  RequestSpec fonts = spec_for({"index.html"});
  fonts.allow_google_fonts = true;
  // The result is sorted and free of duplicates, so //v.example comes first although it appears
  // late in the markup. The Google Fonts stylesheet is dropped because the specification allows
  // it.
  EXPECT_EQ(WorkspaceSpecValidator::_extract_external_resource_urls(content, &fonts),
            QStringList({"//v.example/p.jpg", "https://cdn.example/a.woff2", "https://img.example/b.png",
                         "https://img.example/bg.png"}));
  // With a null specification there is no font allowance, so the stylesheet joins the four
  // addresses above and makes five.
  EXPECT_EQ(WorkspaceSpecValidator::_extract_external_resource_urls(content, nullptr).size(), 5);
}
