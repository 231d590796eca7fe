// The check of written HTML pages for unfilled placeholders and the issue
// cache, on real files; and the prompt helpers around it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/qt_text.h"
#include "validation_fixture.h"

namespace zelo::completion {
namespace {

using test::texts;

// ValidationFixture supplies everything the TEST_F cases use, and GoogleTest builds a new one for
// each case, so no cached issue passes between them.
class HtmlQualityChecksTest : public test::ValidationFixture {};

TEST(HtmlPlaceholderNames, BlockCommentsThenUpperSnakeHtmlCommentsRepeatsKept) {
  struct Row {
    const char* why;
    QString text;
    QStringList names;
  };
  // Block-comment names come first wherever they stand: in the first row NAV_LINKS opens the text
  // but is listed second. A name in an HTML comment needs upper case and an underscore, so FOOTER
  // and Hero_Section both drop out.
  const std::vector<Row> rows = {
      {"style comment first, then markup", "<!-- NAV_LINKS --><style>/* HERO_PLACEHOLDER */</style>",
       {"HERO_PLACEHOLDER", "NAV_LINKS"}},
      {"one-part names and lower case do not count", "<!-- FOOTER --><!-- nav links --><!-- Hero_Section -->", {}},
      {"a repeated name is listed twice", "<!-- HERO_SECTION --><p/><!-- HERO_SECTION -->",
       {"HERO_SECTION", "HERO_SECTION"}},
      {"mixed-case placeholder block names count", "/* cardGrid_PLACEHOLDER */", {"cardGrid_PLACEHOLDER"}},
  };
  for (const Row& row : rows) EXPECT_EQ(texts(HtmlQualityChecks::placeholder_names(row.text)), texts(row.names)) << row.why;
}

TEST_F(HtmlQualityChecksTest, PostWriteCheckShowsNarrowsAndClearsWhenAnyToolFills) {
  request("site");
  project.write("index.html", "<html><style>/* HERO_PLACEHOLDER */</style><!-- NAV_LINKS --></html>");
  // The issue names what is on disk, although the content argument "ignored" holds no placeholder.
  // The false flag asks for no rewrite target.
  services->apply_post_write_html_quality_checks("index.html", "ignored", false);
  const QString issue = "Unfilled placeholders remain: HERO_PLACEHOLDER, NAV_LINKS";
  EXPECT_EQ(texts(chat()), texts({" " + issue + "\n|warning"}));
  EXPECT_EQ(texts(html()._get_pending_validation_issues()), texts({issue}));
  EXPECT_TRUE(services->has_pending_validation_issues());
  EXPECT_EQ(texts(services->validation_blocker_file_paths()), texts({"index.html"}));

  // Partly filled by something else (a terminal command, say): narrowed.
  project.write("index.html", "<html><style>a{}</style><!-- NAV_LINKS --></html>");
  // Asking for pending issues reads the page again: HERO_PLACEHOLDER is gone from the file, so the
  // cached text shrinks to NAV_LINKS without another post-write check.
  EXPECT_EQ(texts(html()._get_pending_validation_issues()), texts({"Unfilled placeholders remain: NAV_LINKS"}));
  project.write("index.html", "<html><style>a{}</style><nav></nav></html>");
  EXPECT_TRUE(html()._get_pending_validation_issues().isEmpty());
  EXPECT_FALSE(services->has_pending_validation_issues());
  EXPECT_EQ(chat().size(), 1);  // no new lines from pruning
}

TEST_F(HtmlQualityChecksTest, DeletedPageKeepsItsIssueAndHtmIsNotChecked) {
  request("site");
  project.write("a.html", "<!-- HERO_SECTION -->");
  html()._apply_post_write_html_quality_checks("a.html", "", false);
  // A deleted page has not been filled. With no content to compare, the issue stays as it was
  // stored.
  QFile::remove(project.file("a.html"));
  EXPECT_EQ(texts(html()._get_pending_validation_issues()), texts({"Unfilled placeholders remain: HERO_SECTION"}));

  project.write("b.htm", "<!-- HERO_SECTION -->");
  html()._apply_post_write_html_quality_checks("b.htm", "", false);
  // The one entry is that of a.html; b.htm holds the same placeholder but adds none.
  EXPECT_EQ(html().cache_entries().size(), 1u);
}

TEST_F(HtmlQualityChecksTest, PruneFindsTheFileUnderAnyCaseOfItsName) {
  request("site");
  project.write("About.html", "<!-- HERO_SECTION -->");
  // The issue is stored under about.html while the disk has About.html, so the later prune must
  // match names without regard to case to see that the page was filled.
  html()._apply_post_write_html_quality_checks("about.html", "", false);
  EXPECT_EQ(texts(html()._get_pending_validation_issues()), texts({"Unfilled placeholders remain: HERO_SECTION"}));
  project.write("About.html", "<p>done</p>");
  EXPECT_TRUE(html()._get_pending_validation_issues().isEmpty());
}

TEST_F(HtmlQualityChecksTest, RewriteTargetOnlyWhenAskedAndUnblockedStoresEmpty) {
  request("site");
  project.write("Page.html", "<!-- HERO_SECTION -->");
  html()._apply_post_write_html_quality_checks("Page.html", "", false);
  // The issue is stored, but with the flag false no rewrite target is set.
  EXPECT_TRUE(repair_state().rewrite_target.isEmpty());
  // A page the repair could not show whole is never the target.
  too_large_to_rewrite << QStringLiteral("Page.html");
  html()._apply_post_write_html_quality_checks("Page.html", "", true);
  EXPECT_TRUE(repair_state().rewrite_target.isEmpty());
  too_large_to_rewrite.clear();
  html()._apply_post_write_html_quality_checks("Page.html", "", true);
  // The target is kept as a lower-case key, so Page.html must be compared as page.html.
  EXPECT_EQ(repair_state().rewrite_target, "page.html");

  unblocked = true;
  // Drops the warnings of the earlier checks, so that the empty chat below speaks for the
  // unblocked call alone.
  ui.clear();
  html()._apply_post_write_html_quality_checks("Page.html", "", true);
  // An assertion that stops the test, because front() on an empty container is undefined. In
  // unblocked mode the page keeps its entry, but with an empty issue list.
  ASSERT_FALSE(html().cache_entries().empty());
  EXPECT_TRUE(html().cache_entries().front().second.isEmpty());
  EXPECT_TRUE(chat().isEmpty());
}

TEST_F(HtmlQualityChecksTest, StreamWriteStoresWithoutLinesAndANewRequestEmptiesTheCache) {
  request("site");
  project.write("s.html", "<!-- HERO_SECTION -->");
  services->validate_html_consistency_after_stream_write("s.html");
  EXPECT_TRUE(chat().isEmpty());
  EXPECT_EQ(html()._collect_cached_html_validation_issues().size(), 1);
  // s.html still has its placeholder on disk, so the empty answer comes from the new request and
  // not from pruning a filled page.
  request("next");
  EXPECT_TRUE(html()._get_pending_validation_issues().isEmpty());
}

// Asking for pending issues can itself change the cache by pruning, so reader and writer compete
// for the same entries. Here the spawned thread asks and the test thread stores.
TEST_F(HtmlQualityChecksTest, ConcurrentStoresWhileTheUiThreadAsksForPendingIssues) {
  request("site");
  for (int i = 0; i < 8; ++i) project.write(QStringLiteral("p%1.html").arg(i), "<!-- HERO_SECTION -->");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) (void)html()._get_pending_validation_issues();
  });
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 8; ++i) html()._set_html_validation_issues(QStringLiteral("p%1.html").arg(i), {"x", "y"});
  }
  // Must come before join(): the reader loops until it sees the flag, and join() would otherwise
  // wait forever.
  done = true;
  reader.join();
  // 50 rounds of 8 stores make 400 writes, yet one entry per page remains, because a store
  // replaces the earlier entry of its path.
  EXPECT_EQ(html().cache_entries().size(), 8u);
}

TEST_F(HtmlQualityChecksTest, UnfilledPlaceholdersAndSkeletonContextOfWrittenFiles) {
  request("site");
  project.write("css/style.css", "/* BUTTONS_PLACEHOLDER */");
  project.write("index.html",
                "<div class=\"hero main\" id=\"top\"><p data-class=\"x\"></p><!-- Hero_Content --></div>");
  project.write("clean.js", "let a = 1;");
  written("css/style.css");
  written("index.html");
  written("clean.js");
  // One is BUTTONS_PLACEHOLDER and one Hero_Content. This count takes the mixed-case name that
  // placeholder_names refuses in an HTML comment.
  EXPECT_EQ(services->count_unfilled_placeholders(), 2);
  const QString context = html()._get_skeleton_context();
  EXPECT_TRUE(context.contains("\n\n🔧 css/style.css → UNFILLED PLACEHOLDERS: BUTTONS_PLACEHOLDER"));
  // Only the page's section goes on to list classes and ids. The value of data-class counts as a
  // class too, hence x after hero and main.
  EXPECT_TRUE(context.contains("\n\n🔧 index.html → UNFILLED PLACEHOLDERS: Hero_Content\n"
                               "   HTML CLASSES (CSS'te AYNI isimleri kullan): hero, main, x\n"
                               "   HTML IDs (JS'te AYNI isimleri kullan): top\n"
                               "   ⚠️ CSS/JS'te MUTLAKA yukarıdaki class/id isimlerini kullan, farklı isim KULLANMA!"));
  // A written file with nothing left to fill gets no section at all.
  EXPECT_FALSE(context.contains("clean.js"));
}

TEST(HtmlMarkupHelpers, ClassIdNavAndActiveTargets) {
  // The input mixes an upper-case attribute name, spaces around the equals sign, both quote
  // styles, a double space and a line break inside a value. The names must still come out split
  // and trimmed, and the empty id adds none.
  const auto [classes, ids] = HtmlQualityChecks::_extract_html_class_and_id_names(
      "<div CLASS = 'a  b'\nid=\" top \"><span class=\"c\nd\" data-id=\"x\" id=''></span></div>");
  EXPECT_EQ(classes, (std::set<QString>{"a", "b", "c", "d"}));
  EXPECT_EQ(ids, (std::set<QString>{"top", "x"}));

  const QString page = "<header><NAV class=\"n\"><a href=\"blog.html\">Blog</a></nav></header><nav>2</nav>";
  const QString nav = HtmlQualityChecks::_extract_first_nav_html(page);
  // The text is returned as written, with its mixed-case tags, and the second nav is left out.
  EXPECT_EQ(nav, "<NAV class=\"n\"><a href=\"blog.html\">Blog</a></nav>");
  // The folder is dropped and the name lowered, so site/Post.html gives post.html, followed by the
  // blog.html link of the nav. The same nav gives about.html nothing but itself.
  EXPECT_EQ(texts(HtmlQualityChecks::_get_allowed_active_nav_targets_for_prompt("site/Post.html", nav)),
            texts({"post.html", "blog.html"}));
  EXPECT_EQ(texts(HtmlQualityChecks::_get_allowed_active_nav_targets_for_prompt("about.html", nav)),
            texts({"about.html"}));
  EXPECT_TRUE(HtmlQualityChecks::_get_allowed_active_nav_targets_for_prompt("", nav).isEmpty());
  EXPECT_TRUE(HtmlQualityChecks::_extract_first_nav_html("<nav><a href=x>never closed").isEmpty());
}

}  // namespace
}  // namespace zelo::completion
