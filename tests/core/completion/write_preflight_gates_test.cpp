// The write preflight on a temporary project: the real code validator
// (Python through the real interpreter), the PHP checks against the
// project's support files, and the navigation check of a multi-page
// request with its layout includes.
#include <gtest/gtest.h>

#include "core/analysis/code_validator.h"
#include "support/qt_text.h"
#include "validation_fixture.h"

namespace zelo::completion {
namespace {

// Each test sets up a request, offers a path with its content to the gate, and compares the
// returned reason; an empty string lets the write pass. The reasons come from checks on JSON and
// Python syntax, on PHP functions defined twice or called but not known, and on links between the
// pages a request lists. The temporary project is part of the input: a file written between two
// gate calls can change the verdict on the same content. A request must be set before the first
// gate call.
class WritePreflightGatesTest : public test::ValidationFixture {
 protected:
  QString gate(const QString& path, const QString& content) {
    return services->get_request_spec_write_block_reason(path, content);
  }
};

TEST_F(WritePreflightGatesTest, RefusalTableWithoutAnySpec) {
  request("merhaba", requirements::RequestSpec{});
  // The expected text comes from the validator itself, so the JSON row checks that the gate hands
  // the message on unchanged and does not depend on its wording.
  const QString json_error =
      *analysis::CodeValidator::refusal_reason(analysis::CodeValidator().validate_code("{\"a\": ", "data.json"));
  struct Row {
    const char* why;
    QString path;
    QString content;
    QString refusal;
  };
  // Each row has one reason at most, so the rows also fix the order of the checks. In x.php both
  // a/A and getUser are wrong, yet the duplicate alone is reported. Duplicates are named in lower
  // case, an unknown call as it was written.
  const std::vector<Row> rows = {
      {"blank content passes", "data.json", "  \n", ""},
      {"empty path passes", "", "{", ""},
      {"invalid JSON: the validator's message", "data.json", "{\"a\": ", json_error},
      {"warnings never refuse", "app.js", "let a = 1\nlet b = 2\n", ""},
      {"duplicate, one in a comment", "functions.php",
       "<?php\n// function formatPrice($p) {}\nfunction formatPrice($p) { return $p; }\n",
       "Duplicate PHP function definitions: formatprice"},
      {"duplicate before unknown call", "x.php", "<?php function a(){} function A(){} getUser(); ?>",
       "Duplicate PHP function definitions: a"},
      {"unknown helper, as written", "page.php", "<?php echo formatPrice(3); ?>",
       "Undefined PHP function call: formatPrice"},
      {"calls after -> and :: and in strings are not calls", "page.php",
       "<?php $o->formatPrice(1); Money::formatPrice(2); echo 'formatPrice(3)'; /* formatPrice(4) */ ?>", ""},
      {"a page not listed by a spec is not checked for links", "lonely.html", "<html><body>x</body></html>", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(test::text(gate(row.path, row.content)), test::text(row.refusal)) << row.why;
  // An empty message would let the JSON row match a gate that refuses nothing, so the table proves
  // its point only if this holds.
  EXPECT_FALSE(json_error.isEmpty());
}

TEST_F(WritePreflightGatesTest, PythonSyntaxErrorsAreRefusedThroughTheInterpreter) {
  request("merhaba", requirements::RequestSpec{});
  // Only the presence of a refusal is checked, not its text. The valid function below shows that
  // the gate does not simply refuse every .py file.
  const QString refusal = gate("tool.py", "def broken(:\n    pass\n");
  EXPECT_FALSE(refusal.isEmpty());
  EXPECT_EQ(gate("tool.py", "def fine():\n    return 1\n"), QString());
}

TEST_F(WritePreflightGatesTest, RootSupportFilesMakeHelpersKnown) {
  request("merhaba", requirements::RequestSpec{});
  const QString call = "<?php echo formatPrice(3); ?>";
  EXPECT_EQ(gate("shop/page.php", call), "Undefined PHP function call: formatPrice");
  // The file lies in the project root while the page is in shop/, and both the file name and the
  // function name differ in case from the usual spelling and the call. The earlier refusal is not
  // remembered: the same content passes on the next call.
  project.write("Functions.php", "<?php function formatprice($p) { return $p; } ?>");  // any case
  EXPECT_EQ(gate("shop/page.php", call), QString());
}

TEST_F(WritePreflightGatesTest, UnblockedModePassesEverything) {
  request("merhaba", requirements::RequestSpec{});
  // The contents below are broken JSON, a function defined twice and an unclosed style block, so
  // an empty result can only come from this switch.
  unblocked = true;
  EXPECT_EQ(gate("data.json", "{"), QString());
  EXPECT_EQ(gate("f.php", "<?php function a(){} function a(){} ?>"), QString());
  EXPECT_EQ(services->should_block_partial_web_recovery("a.html", "<style>"), QString());
}

TEST_F(WritePreflightGatesTest, ListedPagesNeedLinksJudgedWithTheirIncludes) {
  // The first list holds the pages that must link to each other, the second the support files,
  // which are exempt from that rule.
  multi_page_request({"index.php", "about.php"}, {"header.php", "functions.php"});
  const QString about = "<?php include 'header.php'; ?><main>About</main>";
  // header.php is not on disk yet, so the include contributes no links and the page is judged on
  // its own text.
  EXPECT_EQ(gate("about.php", about), "Missing navigation links to other pages");
  // The path matches the listed about.php despite its case, and a link from a page to itself does
  // not count as navigation.
  EXPECT_EQ(gate("About.PHP", "<a href=\"about.php\">me</a>"), "Missing navigation links to other pages");
  // Support files and unlisted web files are never checked for links.
  EXPECT_EQ(gate("functions.php", "<?php function hello() { return 1; } ?>"), QString());
  EXPECT_EQ(gate("header.php", "<header>x</header>"), QString());
  EXPECT_EQ(gate("extra.html", "<p>x</p>"), QString());

  // The link to index.php is what satisfies the rule for about.php, and it is found only by
  // following the include into the project.
  project.write("header.php", "<header><nav><a href=\"index.php\">Home</a><a href=\"about.php\">About</a></nav></header>");
  EXPECT_EQ(gate("about.php", about), QString());
}

TEST_F(WritePreflightGatesTest, IncludeCyclesAndHugeContentGetAVerdict) {
  multi_page_request({"index.php", "about.php"}, {"header.php", "nav.php"});
  // The two files include each other, so following includes has to stop at a file already visited
  // or at some limit. No link turns up on the way, hence the refusal.
  project.write("header.php", "<?php include 'nav.php'; ?>");
  project.write("nav.php", "<?php include 'header.php'; ?>");
  EXPECT_EQ(gate("about.php", "<?php include 'header.php'; ?><main>x</main>"),
            "Missing navigation links to other pages");
  // The names f0 to f19999 are all different, so neither the size nor the unclosed comment at the
  // end may produce a false duplicate.
  QString big = "<?php\n";
  for (int i = 0; i < 20'000; ++i) big += QStringLiteral("function f%1() { return %1; }\n").arg(i);
  big += "/* unclosed";
  EXPECT_EQ(gate("lib.php", big), QString());
}

}  // namespace
}  // namespace zelo::completion
