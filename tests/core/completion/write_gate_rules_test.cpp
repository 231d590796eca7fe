// The pure rules of the write gates: the cut-off test of web sources and
// the PHP function checks, including the hostile contents a confused model
// writes (huge files, unclosed comments and quotes, endless open tags).
#include <gtest/gtest.h>

#include "core/completion/write_gate_rules.h"

namespace zelo::completion {
namespace {

struct CutoffCase {
  const char* why;
  QString path;
  QString content;
  QString refusal;  // empty: passes
};

TEST(CutoffGate, RefusesWebSourcesThatEndMidWayFirstTestWins) {
  const QString style = QStringLiteral("Partial web recovery blocked: <style> block is incomplete");
  const QString script = QStringLiteral("Partial web recovery blocked: <script> block is incomplete");
  const QString shell = QStringLiteral("Partial web recovery blocked: HTML document shell is incomplete");
  const QString rule = QStringLiteral("Partial web recovery blocked: content ends mid-rule or mid-declaration");
  const QString tag = QStringLiteral("Partial web recovery blocked: content ends with an open tag");
  const std::vector<CutoffCase> cases = {
      {"blank content passes", "index.html", "  \n\t", ""},
      {"empty path passes", "  ", "<style>", ""},
      {"not a web page", "style.css", "body { color:", ""},
      {"css ending prop: passes, html does not", "index.html", "<p>x</p>\ncolor:  \n", rule},
      {"style before script", "a.html", "<style>a{} <script>x", style},
      {"script unclosed", "a.vue", "<template/><script>let a", script},
      {"closed blocks pass", "a.html", "<style>a{}</style><script>x</script>", ""},
      {"</body> without </html> passes the shell test", "a.html", "<html><body></body>", ""},
      {"shell without either close", "a.HTM", "<html><body><p>x</p>", shell},
      {"shell rule is for html pages only", "a.php", "<html><body><p>x</p>", ""},
      {"open tag at the end", "a.jsx", "return (<div className=\"x\"", tag},
      {"an open tag longer than 200 characters is not a tag", "a.html",
       "<p>" + QString(250, u'x') + "</p><" + QString(201, u'y'), ""},
      {"an open tag broken by a line is not open", "a.html", "<p>\n<div\nclass", ""},
      {"a page ending in < alone", "a.svelte", "<p>ok</p>\n<", tag},
      {"upper-case tags count", "A.ASPX", "<STYLE>body{}", style},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_should_block_partial_web_recovery(c.path, c.content), c.refusal) << c.why;
  }
}

TEST(CutoffGate, HostilePagesGetAVerdictQuickly) {
  // 10,000 characters without ">" after a final "<": not an open tag
  // (longer than 200), decided without scanning the whole text.
  const QString long_tail = QStringLiteral("<p>x</p><") + QString(10'000, u'a');
  EXPECT_EQ(_should_block_partial_web_recovery("p.html", long_tail), QString());
  // Undecodable bytes reach the gate as replacement characters.
  static const char kBytes[] = "<p>\xff\xfe\xc3(</p><di";
  const QString garbage = QString::fromUtf8(kBytes, sizeof(kBytes) - 1);
  EXPECT_EQ(_should_block_partial_web_recovery("p.html", garbage),
            QStringLiteral("Partial web recovery blocked: content ends with an open tag"));
}

TEST(PhpBlocks, BlocksShortEchoTemplatesAndUnclosedTails) {
  EXPECT_EQ(_extract_php_code_blocks("<p><?php echo 1; ?></p><?PHP f(); ?>"), (QStringList{" echo 1; ", " f(); "}));
  EXPECT_EQ(_extract_php_code_blocks("<?php\nfunction a() {}\n"), (QStringList{"\nfunction a() {}"}));
  const QString template_only = "<p><?= $x ?></p><script>document.getElementById('a')</script>";
  EXPECT_EQ(_extract_php_code_blocks(template_only), QStringList{template_only});
  EXPECT_TRUE(_extract_php_code_blocks("<p>plain</p>").isEmpty());
}

TEST(PhpDefinitions, DuplicatesCountCommentsAndIgnoreCase) {
  const QString php = "<?php\n// function formatPrice($p) {}\nfunction formatPrice($p) { return $p; }\n"
                      "function Other() {}\nfunction other() {}\n";
  EXPECT_EQ(_get_duplicate_php_function_names(php), (QStringList{"formatprice", "other"}));
  EXPECT_EQ(_extract_php_function_names(php), (std::set<QString>{"formatprice", "other"}));
  EXPECT_TRUE(_get_duplicate_php_function_names("<?php ?>").isEmpty());
}

TEST(PhpStrip, CommentsFirstThenLiterals) {
  EXPECT_EQ(_strip_php_comments_and_strings("a /* x\ny */ b // c\nd # e\n\"s\\\"t\" 'u'"), "a   b  \nd  \n\"\" ''");
  // A comment marker inside a string is removed as a comment.
  EXPECT_EQ(_strip_php_comments_and_strings("$u = \"http://x\";"), "$u = \"http: ");
  // Unclosed block comment and quote are left as they are.
  EXPECT_EQ(_strip_php_comments_and_strings("a /* b"), "a /* b");
  EXPECT_EQ(_strip_php_comments_and_strings("x \"abc\\\ndef\" y"), "x \"abc\\\ndef\" y");
}

TEST(PhpHelpers, HelperNamesFollowThePrefixRules) {
  struct Row {
    const char* name;
    bool helper;
  };
  const Row rows[] = {
      {"getUser", true},   {"format_price", true}, {"Format_Price", true}, {"GetUser", false},
      {"get", false},      {"add", false},         {"getuser", false},     {"strlen", false},
      {"get_class", true},  // a PHP built-in with a helper prefix counts as a helper (kept as designed)
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(_is_likely_project_php_helper(row.name), row.helper) << row.name;
}

TEST(PhpCalls, MethodStaticStringAndCommentCallsAreNotCounted) {
  const QString php =
      "<?php\nfunction formatPrice($p) {}\n$o->getName();\nFoo::findAll();\necho \"getUser()\";\n"
      "// createUser();\n/* updateUser(); */\nif (isset($x)) { echo formatPrice(1); readConfig(); }\n";
  EXPECT_EQ(_extract_php_called_functions(php), (std::set<QString>{"formatPrice", "readConfig"}));
  EXPECT_EQ(unknown_php_helper_calls(php, {}), QStringList{"readConfig"});
  EXPECT_TRUE(unknown_php_helper_calls(php, {"readconfig"}).isEmpty());
  // Inline script of a short-echo template is read as PHP (kept as designed).
  EXPECT_EQ(unknown_php_helper_calls("<p><?= $t ?></p><script>document.getElementById('a')</script>", {}),
            QStringList{"getElementById"});
}

TEST(PhpRules, HugeBrokenFileIsJudgedInBoundedTime) {
  // 20,000 functions (about 2 MB), one defined twice, and a comment and
  // quotes that never close at the end.
  QString php = QStringLiteral("<?php\n");
  for (int i = 0; i < 20'000; ++i) {
    php += QStringLiteral("function helper_%1($a) { return \"/* %1 */ \\\" \" . getValue_%1($a); } // x\n").arg(i);
  }
  php += QStringLiteral("function helper_7($a) {}\n/* never closed \" ' \n");
  EXPECT_EQ(_get_duplicate_php_function_names(php), QStringList{"helper_7"});
  const QStringList unknown = unknown_php_helper_calls(php, {});
  EXPECT_EQ(unknown.size(), 20'000);
  const QString stripped = _strip_php_comments_and_strings(php);
  EXPECT_TRUE(stripped.endsWith(QStringLiteral("/* never closed \" ' \n")));
}

}  // namespace
}  // namespace zelo::completion
