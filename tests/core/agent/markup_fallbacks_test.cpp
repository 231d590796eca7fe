// Placeholder fills and the markup strategies: which unit each one replaces,
// what it leaves alone, and the cases where it must not land.
#include "core/agent/markup_fallbacks.h"

#include <gtest/gtest.h>

#include "support/qt_text.h"

namespace zelo::agent {
namespace {

using test::text;
using S = SearchReplaceStrategy;

// Holds the result as std::string, so a failed comparison prints readable text.
struct Applied {
  std::string content;
  std::string strategy;
};

// Uses EXPECT, since ASSERT cannot be used in a function that returns a value. On a decline the
// note is printed and the caller's own comparisons still run.
Applied applied(const SearchReplaceOutcome& o) {
  EXPECT_TRUE(o.is_applied()) << text(o.note);
  return {text(o.new_content), text(o.strategy_name())};
}

TEST(PlaceholderFallbackTest, FillsTheCommentByWhereItStands) {
  struct Case {
    const char* why;
    QString content, search, replacement, filename;
    bool rewrite;
    std::string expected;  // "" = declined
    std::string strategy;
  };
  // Where the comment stands decides how much goes. Alone in a style or script element, it takes
  // the element with it, and the replacement is trimmed. Elsewhere just the comment goes: a whole
  // style element then gives its inner text with its line breaks, so "body{}\n", "\n.a { b: c }\n"
  // and "\nfooter{}" join with a blank line on each side. The rewrite flag blocks the inline fill
  // for page.HTML but not for a.css.
  const Case cases[] = {
      {"comment alone in a style element: the whole element goes",
       "<head>\n<style>\n    /* CSS_PLACEHOLDER */\n</style>\n</head>", "<style>/* CSS_PLACEHOLDER */</style>",
       "  <style>\nbody { margin: 0 }\n</style>  \n", "index.html", false,
       "<head>\n<style>\nbody { margin: 0 }\n</style>\n</head>", "placeholder_tag_replace"},
      {"closing tag in other case and with blanks still closes the element",
       "<SCRIPT type=\"module\">/* JS_PLACEHOLDER */</ SCRIPT >x", "/* JS_PLACEHOLDER */", "<script>go()</script>",
       "a.html", false, "<script>go()</script>x", "placeholder_tag_replace"},
      {"comment with other spacing outside an element: only the inner CSS of a whole style element",
       "body{}\n/*CSS_PLACEHOLDER*/\nfooter{}", "/* CSS_PLACEHOLDER */", "<style>\n.a { b: c }\n</style>",
       "style.css", false, "body{}\n\n.a { b: c }\n\nfooter{}", "placeholder_inline_replace"},
      {"a replacement that is not an element goes in untrimmed",
       "a /* X_PLACEHOLDER */ b", "/* X_PLACEHOLDER */", " .x{} ", "a.css", false, "a  .x{}  b",
       "placeholder_inline_replace"},
      {"a longer name is a different placeholder", "/* MAIN_CSS_PLACEHOLDER */", "/* CSS_PLACEHOLDER */", "x",
       "a.css", false, "", ""},
      {"rewrite target html: no inline fill", "<div>/* CSS_PLACEHOLDER */</div>", "/* CSS_PLACEHOLDER */", "x",
       "page.HTML", true, "", ""},
      {"rewrite target css: the inline fill still runs", "/* CSS_PLACEHOLDER */", "/* CSS_PLACEHOLDER */", "x",
       "a.css", true, "x", "placeholder_inline_replace"},
      {"rewrite target: the whole-element replace still runs", "<style>/* CSS_PLACEHOLDER */</style>",
       "/* CSS_PLACEHOLDER */", "<style>a{}</style>", "a.html", true, "<style>a{}</style>",
       "placeholder_tag_replace"},
      {"html comment, other case and spacing", "<main>\n<!--hero_content-->\n</main>", "<!-- HERO_CONTENT -->",
       "\n<h1>Hi</h1>\n", "a.html", false, "<main>\n<h1>Hi</h1>\n</main>", "html_comment_placeholder_replace"},
      {"html comment on the rewrite target is never filled", "<!-- HERO_CONTENT -->", "<!-- HERO_CONTENT -->",
       "<h1>Hi</h1>", "a.php", true, "", ""},
      {"only the first comment of a name is filled", "<!-- A_CONTENT --><!-- A_CONTENT -->", "<!-- A_CONTENT -->",
       "x", "a.html", false, "x<!-- A_CONTENT -->", "html_comment_placeholder_replace"},
      {"no placeholder in the search text", "<!-- A_CONTENT -->", "A_CONTENT", "x", "a.html", false, "", ""},
      {"blank search", "/* A_PLACEHOLDER */", "  \n", "x", "a.css", false, "", ""},
      {"empty file", "", "/* A_PLACEHOLDER */", "x", "a.css", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto o = try_placeholder_replacement_fallback(c.content, c.search, c.replacement, c.filename, c.rewrite);
    if (c.expected.empty()) {
      EXPECT_FALSE(o.is_applied()) << c.why << ": " << text(o.new_content);
      // A decline must carry no text either, so that an unfinished result cannot be taken for a
      // new file.
      EXPECT_TRUE(o.new_content.isEmpty()) << c.why;
      continue;
    }
    const auto got = applied(o);
    EXPECT_EQ(got.content, c.expected) << c.why;
    EXPECT_EQ(got.strategy, c.strategy) << c.why;
  }
}

TEST(PhpFallbackTest, ReplacesTheInnerTextOfWholeBlocksOnly) {
  const QString file = "<?php\n$a = 1;\n$b = 2;\n?>\n<p>x</p>";
  // Search and file differ in white space around the statement, and the match still lands. The
  // blank line before $b in the result is the line end of the replacement's inner text followed by
  // the file's own.
  const auto o = try_php_dispatch_fallback("index.php", file, "<?php $a = 1; ?>", "  <?php\n$a = 5;\n?>  ");
  EXPECT_EQ(applied(o).content, "<?php\n$a = 5;\n\n$b = 2;\n?>\n<p>x</p>");
  EXPECT_EQ(applied(o).strategy, "php:inner_block_replace");

  // Not whole blocks, not php, not in the file, or an upper-case opener: nothing.
  EXPECT_FALSE(try_php_dispatch_fallback("index.php", file, "$a = 1;", "<?php $a = 5; ?>").is_applied());
  EXPECT_FALSE(try_php_dispatch_fallback("index.html", file, "<?php $a = 1; ?>", "<?php $a = 5; ?>").is_applied());
  EXPECT_FALSE(try_php_dispatch_fallback("index.php", file, "<?php $c = 1; ?>", "<?php $a = 5; ?>").is_applied());
  EXPECT_FALSE(try_php_dispatch_fallback("index.php", file, "<?PHP $a = 1; ?>", "<?php $a = 5; ?>").is_applied());
  // A block without inner text names nothing to look for, so it must not match at some arbitrary
  // place.
  EXPECT_FALSE(try_php_dispatch_fallback("index.php", file, "<?php ?>", "<?php $a = 5; ?>").is_applied());
}

// The profile stands outside the hero, after it. The hero has a div nested inside, so its end is
// the balancing closing tag and not the first one.
const QString kHeroPage =
    "<body>\n"
    "<div class=\"hero-image\">\n"
    "  <!-- Profil fotoğrafı buraya -->\n"
    "  <div class=\"inner\"><h1>Ada</h1></div>\n"
    "</div>\n"
    "<div class=\"profile-placeholder\"><img src=\"me.png\"></div>\n"
    "<footer>f</footer>\n"
    "</body>\n";
// Asks for the move by its structure alone: a profile nested in a hero, both without content. The
// content has to come from the page.
const QString kHeroTrigger = "<div class=\"hero-image\"><div class=\"profile-placeholder\"></div></div>";

TEST(HtmlFallbackTest, MovesTheProfileIntoTheHeroAndKeepsTheRest) {
  const auto got = applied(try_html_move_profile_to_hero_fallback(kHeroPage, kHeroTrigger));
  EXPECT_EQ(got.strategy, "html:move_profile_to_hero");
  // The moved element keeps the page's own image, though the trigger's was empty. It takes the
  // place of the comment in the hero, and its old place is left as an empty line.
  EXPECT_EQ(got.content,
            "<body>\n"
            "<div class=\"hero-image\">\n"
            "<div class=\"profile-placeholder\"><img src=\"me.png\"></div>\n"
            "\n"
            "  <div class=\"inner\"><h1>Ada</h1></div>\n"
            "</div>\n"
            "\n"
            "<footer>f</footer>\n"
            "</body>\n");
}

TEST(HtmlFallbackTest, ProfileAlreadyInsideTheHeroEndsAsANoOpLine) {
  const QString page =
      "<div class=\"hero-image\"><div class=\"profile-placeholder\">p</div></div>\n<p>rest</p>";
  // The member reports Noop, while the dispatcher below turns this into Continue with a note for
  // the same page and trigger.
  EXPECT_EQ(try_html_move_profile_to_hero_fallback(page, kHeroTrigger).status, SearchReplaceStatus::Noop);
  const auto o = try_html_dispatch_fallback("site/index.html", page, "<nope>", kHeroTrigger);
  EXPECT_EQ(o.status, SearchReplaceStatus::Continue);
  EXPECT_EQ(text(o.note),
            " site/index.html already looks up to date (profile-placeholder is already inside hero-image).\n");
  // There is nothing to write, so no content may come back with the note.
  EXPECT_TRUE(o.new_content.isEmpty());
}

TEST(HtmlFallbackTest, ElementReplaceByIdThenClass) {
  struct Case {
    const char* why;
    QString content, candidate;
    std::string expected;  // "" = declined
  };
  // Each part is a trap for a simple text search: a section with nested children, a card inside a
  // card, and a data-id that ends like an id.
  const QString page =
      "<main>\n"
      "  <section id=\"about\">\n    <div><p>old</p></div>\n  </section>\n"
      "  <div class=\"card\"><div class=\"card\">inner</div></div>\n"
      "  <div data-id=\"team\">not the id</div>\n"
      "</main>";
  // The id is looked up first, in any letter case, and the class when no such id is found. For
  // "card big" the name searched is card, and the outer card goes with its inner one. A line break
  // is added after the new element: "</div>tail" becomes "</div>", a break and "tail", and where
  // the file already had a break an empty line results. An id that is found but never closed ends
  // the search, even though the span with class brand would fit.
  const Case cases[] = {
      {"by id, other case in the file, nested children kept out",
       page, "<section ID='ABOUT'><p>new</p></section>",
       "<main>\n  <section ID='ABOUT'><p>new</p></section>\n\n"
       "  <div class=\"card\"><div class=\"card\">inner</div></div>\n  <div data-id=\"team\">not the id</div>\n"
       "</main>"},
      {"by the first class name; nested elements of the same name balance",
       page, "<div class=\"card big\">n</div>",
       "<main>\n  <section id=\"about\">\n    <div><p>old</p></div>\n  </section>\n"
       "  <div class=\"card big\">n</div>\n\n  <div data-id=\"team\">not the id</div>\n</main>"},
      {"data-id is not the id", page, "<div id=\"team\">x</div>", ""},
      {"an id in single quotes in the file is not found", "<div id='x'>a</div>", "<div id=\"x\">b</div>", ""},
      {"found by id but never closed: declines, the class is not tried",
       "<img id=\"logo\" class=\"brand\">\n<span class=\"brand\">b</span>", "<span id=\"logo\" class=\"brand\">n</span>",
       ""},
      {"a class attribute with two names is not that one name", "<p class=\"a b\">x</p>", "<p class=\"a\">y</p>", ""},
      {"unicode around the element and in its id", "<p>Çay ☕</p>\n<div id=\"ğül\">eski 🎉</div>\n<p>son</p>",
       "<div id=\"ĞÜL\">yeni</div>", "<p>Çay ☕</p>\n<div id=\"ĞÜL\">yeni</div>\n\n<p>son</p>"},
      {"divider is not a div", "<div id=\"d\"><divider></divider></div>tail", "<div id=\"d\">n</div>",
       "<div id=\"d\">n</div>\ntail"},
  };
  for (const auto& c : cases) {
    const auto o = try_html_element_replace_fallback(c.content, c.candidate);
    if (c.expected.empty()) {
      EXPECT_FALSE(o.is_applied()) << c.why << ": " << text(o.new_content);
      continue;
    }
    EXPECT_EQ(applied(o).content, c.expected) << c.why;
  }
}

TEST(HtmlFallbackTest, AppendsOnlyPlainSectionsBeforeTheBodyEnd) {
  // The closing tag is in upper case with a blank before its end, and must still be found as the
  // end of the body.
  const QString page = "<html><body>\n<main>m</main>\n</BODY >\n</html>";
  const auto got = applied(try_html_append_before_body_fallback(page, "  <section class=\"new\">n</section>  "));
  // The section is trimmed, then set between line breaks before the closing tag; the break after
  // main was already there, so an empty line separates them.
  EXPECT_EQ(got.content, "<html><body>\n<main>m</main>\n\n<section class=\"new\">n</section>\n</BODY >\n</html>");
  EXPECT_EQ(got.strategy, "html:append_before_body");

  // The page accepts a plain section, as shown above, so each refusal here comes from the
  // candidate itself.
  const QString refused[] = {
      "<section><script>alert(1)</script></section>",  // a script is never appended
      "<section><header>h</header></section>",
      "<p>not a section</p>",
      "<div></body></div>",
  };
  for (const auto& candidate : refused) {
    EXPECT_FALSE(try_html_append_before_body_fallback(page, candidate).is_applied()) << text(candidate);
  }
  // The same kind of section that was appended above is refused once the flag is set.
  EXPECT_FALSE(try_html_append_before_body_fallback(page, "<section>n</section>", true).is_applied());
  // Without a closing body tag there is no place to insert, and the section is not put at the end
  // of the text instead.
  EXPECT_FALSE(try_html_append_before_body_fallback("<p>no body end</p>", "<section>n</section>").is_applied());
}

TEST(HtmlFallbackTest, TheDispatcherReachesTheRightMember) {
  struct Case {
    const char* why;
    QString file, content, search, replacement;
    std::string expected;  // "" = declined
    // Defaults to empty, so rows that expect a decline can leave it out.
    std::string strategy = {};
  };
  // The first row shows the order of the members: the img has the id but no closing tag, so
  // element replace gives up and the section is appended, with the img left in place. In the
  // anchor row the four blanks before the first item stay, since the match starts at its tag,
  // while the later items take the replacement's own indentation. In the script row go(x) is not
  // in the file; the function go(a) is found by its name and stay() is kept.
  const Case cases[] = {
      {"an id element without a closing tag: no element replace, no class, the append", "a.html",
       "<body>\n<img id=\"hero\" src=\"a.png\">\n</body>", "<absent/>", "<div id=\"hero\">x</div>",
       "<body>\n<img id=\"hero\" src=\"a.png\">\n\n<div id=\"hero\">x</div>\n</body>", "html:append_before_body"},
      {"an anchor that differs only in white space lands where it stands", "a.html",
       "<ul>\n    <li>One</li>\n    <li>Two</li>\n</ul>\n<p>after</p>", "<li>One</li>\n<li>Two</li>",
       "<li>One</li>\n<li>Two</li>\n<li>Three</li>\n",
       "<ul>\n    <li>One</li>\n<li>Two</li>\n<li>Three</li>\n</ul>\n<p>after</p>", "html:normalized_anchor_replace"},
      {"an anchor standing twice names no one place", "a.html", "<p>\n a </p><p> a\n</p>", "<p> a </p>",
       "<p>b</p>", ""},
      {"an inline script function is replaced in the page", "a.vue",
       "<script>\nfunction go(a) {\n  return a;\n}\nfunction stay() {}\n</script>", "function go(x) {",
       "function go(a, b) {\n  return b;\n}",
       "<script>\nfunction go(a, b) {\n  return b;\n}\n\nfunction stay() {}\n</script>", "html:js_named_block_replace"},
      {"not markup: nothing", "a.html", "<body></body>", "x", "just words", ""},
  };
  for (const auto& c : cases) {
    const auto o = try_html_dispatch_fallback(c.file, c.content, c.search, c.replacement);
    if (c.expected.empty()) {
      EXPECT_FALSE(o.is_applied()) << c.why << ": " << text(o.new_content);
      continue;
    }
    EXPECT_EQ(applied(o).content, c.expected) << c.why;
    EXPECT_EQ(applied(o).strategy, c.strategy) << c.why;
  }
  // The rewrite target is written whole, never patched at an anchor.
  EXPECT_FALSE(try_html_dispatch_fallback("a.htm", "<p>\n a </p>", "<p> a </p>", "<p>b</p>", true).is_applied());
  // The same call with the flag off lands, so the decline above comes from the flag and not from
  // the anchor.
  EXPECT_TRUE(try_html_dispatch_fallback("a.htm", "<p>\n a </p>", "<p> a </p>", "<p>b</p>", false).is_applied());
}

TEST(HtmlFallbackTest, FileTypesAndBlankReplacementDecline) {
  EXPECT_TRUE(is_html_family_file("A/B/Page.SVELTE"));
  EXPECT_TRUE(is_html_family_file("x.aspx"));
  // The last suffix decides, so an .html earlier in the name does not count.
  EXPECT_FALSE(is_html_family_file("x.html.bak"));
  // This section could be appended to such a body, so it is the .css name that makes the
  // dispatcher decline.
  EXPECT_FALSE(try_html_dispatch_fallback("a.css", "<body></body>", "x", "<section>s</section>").is_applied());
  // White space alone counts as no replacement; taking it would put nothing in the page or delete
  // a part of it.
  EXPECT_FALSE(try_html_dispatch_fallback("a.html", "<body></body>", "x", " \n").is_applied());
}

}  // namespace
}  // namespace zelo::agent
