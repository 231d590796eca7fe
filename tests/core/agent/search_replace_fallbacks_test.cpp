// The fallback chain as the reply executor calls it: which strategy a file
// type reaches, what counts as a miss, hostile files, and a randomised check
// that a replaced unit takes nothing of its neighbours with it.
#include "core/agent/search_replace_fallbacks.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <random>

#include "core/common/regex_factory.h"
#include "support/qt_text.h"

namespace zelo::agent {
namespace {

using test::text;

// Packs the arguments into the request in field order: file, content, search, replacement, rewrite
// flag. The flag defaults to false, so a test that needs the stricter rewrite behaviour has to
// pass true itself.
SearchReplaceOutcome run(const QString& file, const QString& content, const QString& search, const QString& replace,
                         bool rewrite = false) {
  return apply_search_replace_fallbacks({file, content, search, replace, rewrite});
}

TEST(SearchReplaceFallbackChainTest, EachFileTypeReachesItsStrategies) {
  struct Case {
    const char* why;
    QString file, content, search, replacement;
    std::string strategy;  // "" = miss
  };
  // Each row pins the first strategy that produces a result, so the order of the chain is under
  // test as well as the strategies. In the second row app.js could go to the script strategies,
  // yet the placeholder wins. In the third row the search opens `<?php` without closing it, so the
  // PHP block strategy passes and the section lands before `</body>`.
  const Case cases[] = {
      {"an unmatched CSS rule is appended", "style.css", "body { margin: 0 }\n", ".hero {\n  color: red\n}",
       ".hero { color: blue }", "css:append_block"},
      {"a placeholder comes first, whatever the type", "app.js", "/* JS_PLACEHOLDER */\n", "/*JS_PLACEHOLDER*/",
       "function go() {}", "placeholder_inline_replace"},
      {"a php file whose texts are not whole blocks falls through to the markup strategies", "index.php",
       "<body>\n<?php echo 1; ?>\n</body>", "<?php echo 2;", "<section>s</section>", "html:append_before_body"},
      {"a php block", "index.php", "<?php\n$a = 1;\n?>", "<?php $a = 1 ?>", "<?php $a = 2; ?>",
       "php:inner_block_replace"},
      {"python", "tool.py", "def a():\n    pass\n", "def a():\n  pass", "def a():\n    return 1", "py:def_replace"},
      {"json", "package.json", "{\"a\": 1}", "\"a\": 1", "{\"a\": 2}", "json:overwrite_merge"},
      {"typescript", "src/x.ts", "function f(): void {\n}\n", "function f() {", "function f(): number {\n  return 1;\n}",
       "js:named_block_replace"},
      {"an empty css file is a miss", "style.css", "", ".a{}", ".a { b: c }", ""},
      {"an empty script file is a miss", "app.js", "", "x", "function f() {}", ""},
      {"a type with no strategies is a miss", "notes.txt", "hello", "bye", "ciao", ""},
      {"a markdown file with a section is a miss", "README.md", "<body></body>", "x", "<section>s</section>", ""},
  };
  for (const auto& c : cases) {
    const auto o = run(c.file, c.content, c.search, c.replacement);
    if (c.strategy.empty()) {
      // A miss has a fixed shape: no content that a caller could write to disk by mistake, and a
      // note that says why nothing was done.
      EXPECT_EQ(o.status, SearchReplaceStatus::NotHandled) << c.why;
      EXPECT_TRUE(o.new_content.isEmpty()) << c.why;
      EXPECT_FALSE(o.note.isEmpty()) << c.why;
      continue;
    }
    EXPECT_TRUE(o.is_applied()) << c.why << ": " << text(o.note);
    EXPECT_EQ(text(o.strategy_name()), c.strategy) << c.why;
  }
}

TEST(SearchReplaceFallbackChainTest, AResultEqualToTheFileIsAMiss) {
  // The whole-element fill rebuilds exactly what is there.
  const QString page = "<style>/* CSS_PLACEHOLDER */</style>";
  // The search leaves out the blanks inside the comment, so it differs from the page text, while
  // the replacement is the page itself. A strategy does match, but its output equals its input.
  // That counts as NotHandled, and the note still names the strategy that ran.
  const auto o = run("a.html", page, "<style>/*CSS_PLACEHOLDER*/</style>", page);
  EXPECT_EQ(o.status, SearchReplaceStatus::NotHandled);
  EXPECT_TRUE(o.new_content.isEmpty());
  EXPECT_EQ(text(o.note), "fallback result equals the file (placeholder_tag_replace)");
}

TEST(SearchReplaceFallbackChainTest, TheProfileNoOpEndsTheOperationWithItsLine) {
  const QString page = "<div class=\"hero-image\"><div class=\"profile-placeholder\"></div></div>";
  const auto o = run("index.html", page, "x",
                     "<div class=\"hero-image\">\n<div class=\"profile-placeholder\">p</div></div>");
  // Continue is the third outcome beside applied and NotHandled: the edit is already in place, so
  // there is neither new content to write nor a failure. The note is compared whole because its
  // leading blank and closing line break are part of the line.
  EXPECT_EQ(o.status, SearchReplaceStatus::Continue);
  EXPECT_EQ(text(o.note),
            " index.html already looks up to date (profile-placeholder is already inside hero-image).\n");
}

TEST(SearchReplaceFallbackChainTest, TheRewriteTargetGetsNoCommentFillAndNoAppend) {
  const QString page = "<body>\n<!-- HERO_CONTENT -->\n</body>";
  const auto o = run("index.html", page, "<!-- HERO_CONTENT -->", "<section>h</section>", true);
  EXPECT_EQ(o.status, SearchReplaceStatus::NotHandled);
  // The same page, search and replacement as above, with only the rewrite flag left off. This
  // shows that the miss comes from the flag and not from the input.
  EXPECT_TRUE(run("index.html", page, "<!-- HERO_CONTENT -->", "<section>h</section>").is_applied());
}

TEST(SearchReplaceFallbackChainTest, HostileFilesNeverCrashOrLoseText) {
  QStringList notices;
  // The callback holds a reference to the local `notices`, so it must be uninstalled before this
  // function returns. The checks up to that point are EXPECT and not ASSERT, because an ASSERT
  // that fails would return early and leave the callback pointing at a dead list.
  common::install_regex_failure_notice([&](const QString& n) { notices << n; });
  // The repeated text is 19 characters long, so this gives 55188 copies, or 1048572 characters, on
  // a single line. Each copy opens brackets, quotes and a comment that it does not close, which
  // makes a scan for the matching end run far.
  const QString one_line = QString("a{b(c[d<e\"f'g/*h-->").repeated(1024 * 1024 / 19);
  const QString only_breaks = QString("\n").repeated(1 << 18);
  const QString only_blanks = QString(" \t").repeated(1 << 17);
  // 100000 braces and 50000 div tags, 350000 characters in all, with no closing counterpart
  // anywhere. Code that went one call deeper per nesting level would be at risk of running out of
  // stack here.
  const QString opens = QString("{").repeated(100000) + QString("<div>").repeated(50000);
  const QString replacements[] = {
      "function a() {}", ".a { b: c }", "def a():\n    pass", "<section id=\"a\" class=\"b\">x</section>",
      "{\"a\": 1}", "\"gui\": \"x\"", "/* A_PLACEHOLDER */", "<!-- A_CONTENT -->", "<?php $a; ?>",
      "const a = () => {\n}",
  };
  const char* files[] = {"a.js", "a.css", "a.py", "a.html", "a.json", "a.php"};
  for (const QString& content : {one_line, only_breaks, only_blanks, opens}) {
    for (const char* file : files) {
      for (const QString& replacement : replacements) {
        // Four contents, six file types and ten replacements make 240 runs. The replacement
        // doubles as the search text, so neither of them names anything that is present in the
        // content.
        const auto o = run(file, content, replacement, replacement);
        if (!o.is_applied()) {
          EXPECT_TRUE(o.new_content.isEmpty());
          continue;
        }
        // No unit of these names exists: whatever applied added to the end.
        EXPECT_TRUE(o.new_content.startsWith(content)) << file << " " << text(o.strategy_name());
      }
    }
  }
  common::install_regex_failure_notice(nullptr);
  // Linear patterns: the engine finished every search.
  EXPECT_TRUE(notices.isEmpty()) << text(notices.value(0));
}

// --- randomised: a replaced unit keeps every neighbour ---

struct Fixture {
  QStringList pieces;  // the file, piece by piece
  // An index into `pieces`, where gaps count too, and not the number of the unit.
  int target = 0;      // the piece the edit names
  QString replacement;
  QString search;
};

// The pieces that must survive: every other piece that is not only white
// space (white space next to the replaced unit may go with it).
void expect_neighbours_kept(const Fixture& f, const QString& result, const std::string& where) {
  // Moves past each piece once it is found, so the pieces must appear in their original order. A
  // neighbour that survived but was moved ahead of an earlier one fails as well.
  qsizetype at = 0;
  for (int i = 0; i < f.pieces.size(); ++i) {
    const QString kept = i == f.target ? f.replacement.trimmed() : f.pieces[i].trimmed();
    if (kept.isEmpty()) continue;
    const qsizetype found = result.indexOf(kept, at);
    ASSERT_GE(found, 0) << where << ": piece " << i << " lost:\n" << text(kept) << "\n--- result:\n" << text(result);
    at = found + kept.size();
  }
  // Exactly one copy of the replacement may exist; a second one would mean that the edit was both
  // put in place and appended.
  EXPECT_EQ(result.count(f.replacement.trimmed()), 1) << where;
  // The unit was replaced, not merely joined by an appended copy.
  EXPECT_FALSE(result.contains(f.pieces[f.target].trimmed())) << where << "\n" << text(result);
}

template <class Make>
void check_random_files(const char* filename, Make make) {
  // A fixed seed gives the same files on each run with the same standard library, so a failing
  // round can be repeated. The generator carries on from round to round, so a single round cannot
  // be replayed without those before it.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 200; ++round) {
    const Fixture f = make(rng);
    const auto o = run(filename, f.pieces.join(QString()), f.search, f.replacement);
    const std::string where = std::string(filename) + " round " + std::to_string(round);
    // Must stop here on a miss: the result would be empty, and the neighbour check would report
    // lost pieces instead of the note that explains the miss.
    ASSERT_TRUE(o.is_applied()) << where << ": " << text(o.note);
    expect_neighbours_kept(f, o.new_content, where);
  }
}

// Gives 0 to n - 1. `n` must be at least 1, since the distribution requires its lower bound not to
// exceed its upper one.
int pick(std::mt19937& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

QString noise(std::mt19937& rng, const QStringList& kinds, int i) {
  const QString& kind = kinds[pick(rng, kinds.size())];
  // QString::arg warns when the text has no marker, so kinds such as a bare line break are
  // returned as they are.
  return kind.contains("%1") ? kind.arg(i) : kind;
}

// 3 to 8 units, each after a random gap, and a gap at the end. `unit(i)`
// gives the unit's text and the replacement that names it; one unit is the
// target of the edit.
template <class Unit>
Fixture interleave(std::mt19937& rng, const QStringList& gaps, Unit unit) {
  Fixture f;
  const int n = 3 + pick(rng, 6);
  const int target = pick(rng, n);
  for (int i = 0; i < n; ++i) {
    f.pieces << noise(rng, gaps, i);
    const auto [piece, replacement] = unit(i);
    if (i == target) {
      // Taken before the unit is appended, so the size is the index the unit is about to get. With
      // target 2, two gap and unit pairs and one more gap are already there, which gives 5.
      f.target = f.pieces.size();
      f.replacement = replacement;
    }
    f.pieces << piece;
  }
  f.pieces << noise(rng, gaps, n);
  // Occurs in none of the generated texts, so the edit can find its unit only through the name in
  // the replacement.
  f.search = "nope";
  return f;
}

using Unit = std::pair<QString, QString>;

TEST(SearchReplaceFallbackRandomTest, ScriptUnitsKeepTheirNeighbours) {
  check_random_files("app.js", [](std::mt19937& rng) {
    // The first unit has a closing brace inside a string. Counting braces without regard to
    // strings would end the function on that line and leave its last return behind. The class unit
    // starts with `export` while its replacement does not, so the two headers match by name and
    // not letter for letter.
    const QStringList units{"function f%1(a) {\n  if (a) { return '%1}'.length; }\n  return {k: %1};\n}\n",
                            "const f%1 = (x) => {\n  return x * %1;\n};\n",
                            "export class f%1 {\n  m() { return %1; }\n}\n"};
    const QStringList replacements{"function f%1(a, b) {\n  return NEW;\n}", "const f%1 = (y) => {\n  return NEW;\n};",
                                   "class f%1 {\n  NEW() {}\n}"};
    return interleave(rng, {"\n", "// note %1\n", "const v%1 = %1;\n", "let s%1 = \"t;x\"\n", "\n\n", "go(%1);\n"},
                      [&](int i) {
                        // One draw picks both texts, so the replacement declares the same kind of
                        // unit under the same name as the piece it replaces.
                        const int kind = pick(rng, 3);
                        return Unit{units[kind].arg(i), replacements[kind].arg(i)};
                      });
  });
}

TEST(SearchReplaceFallbackRandomTest, CssRulesKeepTheirNeighbours) {
  check_random_files("site.css", [](std::mt19937& rng) {
    const QStringList units{".r%1 { color: #%1; }\n", ".r%1,\n.r%1b { margin: %1px }\n",
                            "@media (min-width: %1px) {\n  .m%1 { x: y }\n}\n"};
    // Headers in other letter case, and the last line of a selector list.
    const QStringList headers{".R%1", ".r%1b", "@MEDIA (min-width: %1px)"};
    // The empty gap puts two rules back to back, with nothing but the first rule's own line break
    // between them. For unit 2 the edit may say `.R2` where the file has `.r2`, or `.r2b` where
    // the file has the list `.r2, .r2b`.
    return interleave(rng, {"\n", "/* note %1 */\n", "\n\n", ""}, [&](int i) {
      const int kind = pick(rng, 3);
      return Unit{units[kind].arg(i), headers[kind].arg(i) + " { NEW: 1 }"};
    });
  });
}

TEST(SearchReplaceFallbackRandomTest, PythonDefinitionsKeepTheirNeighbours) {
  check_random_files("tool.py", [](std::mt19937& rng) {
    // Both bodies contain something that looks like their end: a blank line in the first, and text
    // at column 0 inside a triple-quoted string in the second. Stopping at either would leave part
    // of the old body in the file.
    const QStringList units{"def f%1(a):\n    if a:\n        return %1\n\n    return 0\n",
                            "def f%1():\n    return \"\"\"\ntext %1 at column 0\n\"\"\"\n"};
    // A decorator line can come directly before the target. It is a piece of its own, so it has to
    // survive although the replacement does not repeat it.
    return interleave(rng, {"\n", "x%1 = %1\n", "@decorator%1\n", "# note %1\n", "\n\n", "print(%1)\n"}, [&](int i) {
      return Unit{units[pick(rng, 2)].arg(i), QString("def f%1(a, b):\n    return NEW\n").arg(i)};
    });
  });
}

TEST(SearchReplaceFallbackRandomTest, MarkupElementsKeepTheirNeighbours) {
  check_random_files("page.html", [](std::mt19937& rng) {
    // Each unit holds a nested element with its own tag name, so the first closing tag is not the
    // end of the unit. The img has no closing tag and must not add to the nesting depth.
    const QStringList units{"<section id=\"s%1\">\n  <div><p>%1</p></div>\n  <section>in</section>\n</section>\n",
                            "<div class=\"s%1\"><div class=\"x\">in</div><img src=\"%1.png\"></div>\n"};
    // Found by an id in other case, or by the first name of the class.
    const QStringList candidates{"<section ID=\"S%1\"><p>NEW</p></section>", "<div class=\"s%1 wide\">NEW</div>"};
    Fixture f = interleave(rng, {"\n", "<!-- note %1 -->\n", "<p>text %1</p>\n", "<br>\n"}, [&](int i) {
      const int kind = pick(rng, 2);
      return Unit{units[kind].arg(i), candidates[kind].arg(i)};
    });
    f.pieces.prepend("<body>\n");
    f.pieces << "</body>\n";
    // The prepended body tag shifts all pieces by one, so the target index has to move with them.
    f.target += 1;
    f.search = "<p>not there</p>";
    return f;
  });
}

}  // namespace
}  // namespace zelo::agent
