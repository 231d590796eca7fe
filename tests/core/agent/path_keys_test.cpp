// Request file keys: the key forms, bare names resolved through the
// workspace and through terminal results, backup-like paths, names that
// differ only by case, and the discovery keyword pattern.
#include "core/turn/path_keys.h"

#include <gtest/gtest.h>

#include "executor_fixture.h"

namespace zelo::agent {
namespace {

class PathKeysTest : public test::ExecutorFixture {
 protected:
  // Appends a tool output in the shape the key lookup reads from the history: an assistant message
  // flagged as tool output, with the marker and command on the first line and the listing below.
  void terminal_result(const QString& output) {
    session::ChatMessage m;
    m.role = session::ChatRole::Assistant;
    m.is_tool_output = true;
    m.content = "[TERMINAL_RESULT] ls\n" + output;
    history.append_numbered(m);
  }
};

// On Windows every spelling of one file gives one key; a Linux key keeps
// the path's backslashes (part of a name there) and letter case, so what
// is shown, logged or read under it is the path as written.
TEST(PathKeyFormsTest, EverySpellingGivesOneKey) {
  struct Case {
    QString path;
    QString windows;
    QString linux;
  };
  // In "  ././a.txt  " the outer spaces go first, then each leading "./", which leaves "a.txt".
  // The Windows form turns every backslash into a slash one for one, so "\/" becomes "//" and is
  // not collapsed. The Linux form keeps ".\Src" whole because its start is not "./".
  const std::vector<Case> cases = {
      {".\\Src\\App.js", "src/app.js", ".\\Src\\App.js"},
      {"./src/app.js", "src/app.js", "src/app.js"},
      {"/src/app.js", "src/app.js", "src/app.js"},
      {"SRC/APP.JS", "src/app.js", "SRC/APP.JS"},
      {"  ././a.txt  ", "a.txt", "a.txt"},
      {"C:\\Work\\Site\\Index.html", "c:/work/site/index.html", "C:\\Work\\Site\\Index.html"},  // a drive keeps its slash
      {"https://example.org/A", "https://example.org/a", "https://example.org/A"},
      {"leak9/J_sk-Ab\\/cd\\u002bEf.txt", "leak9/j_sk-ab//cd/u002bef.txt", "leak9/J_sk-Ab\\/cd\\u002bEf.txt"},
      {"", "", ""},
  };
  // The flag picks the Windows or Linux form explicitly, so both columns are checked on whichever
  // system runs the test.
  for (const Case& c : cases) {
    EXPECT_EQ(turn::PathKeys::_normalize_raw_request_file_key(c.path, true), c.windows) << c.path.toStdString();
    EXPECT_EQ(turn::PathKeys::_normalize_raw_request_file_key(c.path, false), c.linux) << c.path.toStdString();
  }
}

// Folding changes letters but not case: dotless "ı" becomes "i" and dotted "İ" becomes "I", which
// plain lowercasing would not give.
TEST(PathKeyFormsTest, TurkishLettersFoldToAscii) {
  EXPECT_EQ(turn::PathKeys::_ascii_fold_text("çğıİöşüÇĞÖŞÜ gece"), "cgiIosuCGOSU gece");
}

TEST_F(PathKeysTest, AUniqueBareNameResolvesToItsFolderAndIsRemembered) {
  project.write("src/app.js", "x");
  // The pair holds either a key with an empty reason or an empty key with the reason for the
  // refusal; callers can tell the two apart by the empty half.
  const auto [key, reason] = keys._resolve_operation_file_path("app.js", "SEARCH_REPLACE");
  EXPECT_EQ(key, "src/app.js");
  EXPECT_TRUE(reason.isEmpty());
  EXPECT_EQ(state.exact_path_alias("app.js"), "src/app.js");
  // Remembered: the workspace is not needed again.
  QFile::remove(project.file("src/app.js"));
  EXPECT_EQ(keys.normalize_request_file_key("app.js"), "src/app.js");
}

TEST_F(PathKeysTest, ABareNameForANewFileIsItsOwnKey) {
  // No workspace file matches, and that is no refusal: the name comes back unchanged with an empty
  // reason, so an operation can still address a file that does not exist yet.
  EXPECT_EQ(keys._resolve_operation_file_path("new.css", "READ_FILE"), std::make_pair(QString("new.css"), QString()));
}

TEST_F(PathKeysTest, AnAmbiguousBareNameIsRefusedListingTheMatches) {
  project.write("index.html", "a");
  project.write("pages/index.html", "b");
  // The file at the root matches the name exactly and still gets no preference over
  // pages/index.html. The operation is passed in lower case and appears in upper case in the
  // message.
  const auto [key, reason] = keys._resolve_operation_file_path("index.html", "search_replace");
  EXPECT_TRUE(key.isEmpty());
  EXPECT_EQ(reason,
            "[index.html] workspace'de birden fazla dosyaya eşleşiyor: index.html, pages/index.html. SEARCH_REPLACE "
            "için basename kullanma; exact relative path kullan. Gerekirse önce TERMINAL ile doğru dosyayı keşfet.");
}

TEST_F(PathKeysTest, TheNewestTerminalResultSettlesAnAmbiguousName) {
  project.write("index.html", "a");
  project.write("pages/index.html", "b");
  struct Case {
    const char* why;
    QString output;
    QString key;
  };
  // A match must be bounded on both sides: "pages/index.html" counts since a slash precedes the
  // name, "index.html:12:" since the colon ends it, while the hyphen in "old-index.html" makes it
  // part of another name. Two different paths in one output settle nothing and give an empty key.
  const std::vector<Case> cases = {
      {"a listing line names the folder path", "pages/index.html\nREADME.md", "pages/index.html"},
      {"a grep hit with a line number", "index.html:12: <title>", "index.html"},
      {"a name inside a longer name does not count", "old-index.html\n", ""},
      {"both named: still ambiguous", "index.html\npages/index.html\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Both the history and the remembered aliases are cleared per row; an alias found by an
    // earlier row could otherwise answer for a later one.
    history.clear();
    state.update_request([](turn::RequestScope& r) { r.exact_path_aliases.clear(); });
    terminal_result(c.output);
    EXPECT_EQ(keys._discover_exact_path_alias_from_terminal("index.html"), c.key);
  }
}

TEST_F(PathKeysTest, BackupLikePaths) {
  struct Case {
    QString path;
    bool backup;
  };
  const std::vector<Case> cases = {
      {"old-site/index.html", true},   {"gold/index.html", false},      {"src/app.js.bak", true},
      {"notes.tmp", true},             {"src/app_copy.js", true},       {"src/copyright.js", false},
      {"Yedek/a.txt", true},           {"arşiv/a.txt", true},           {"src/app.js", false},
      {"eski_sayfa.html", true},       {"archive.zip", true},           {"bold.css", false},
  };
  for (const Case& c : cases) EXPECT_EQ(keys._is_backup_like_workspace_path(c.path), c.backup) << c.path.toStdString();
}

TEST_F(PathKeysTest, ABackupFileIsRefusedUnlessTheRequestNamesIt) {
  request_text = "fix the header";
  // site.bak is never written to the project, so the refusal rests on the name alone. The second
  // call differs only in the request text, which is read anew at each call.
  const auto refused = keys._resolve_operation_file_path("site.bak", "SEARCH_REPLACE");
  EXPECT_TRUE(refused.first.isEmpty());
  EXPECT_TRUE(refused.second.startsWith("[site.bak] backup/kopya artifact gibi görünüyor. SEARCH_REPLACE için"));
  request_text = "restore the header from site.bak";
  EXPECT_EQ(keys._resolve_operation_file_path("site.bak", "SEARCH_REPLACE").first, "site.bak");
}

TEST_F(PathKeysTest, NamesDifferingOnlyInCaseAreAmbiguous) {
  // This needs a file system that keeps the two names apart. Even the exact spelling "a.js" is
  // then refused, with both files listed.
  project.write("a.js", "lower");
  project.write("A.js", "upper");
  const auto [key, reason] = keys._resolve_operation_file_path("a.js", "SEARCH_REPLACE");
  EXPECT_TRUE(key.isEmpty());
  EXPECT_TRUE(reason.contains("A.js, a.js")) << reason.toStdString();
}

TEST_F(PathKeysTest, DiscoveryPatternForTheNightModeRequest) {
  request_text = "gece modunu localStorage ile kaydet";
  // The empty argument makes the builder fall back on the request text. The identifier from the
  // request leads, the night mode terms follow, and "gece" itself comes last; the bars make the
  // result a regex alternation.
  EXPECT_EQ(keys.build_discovery_keyword_pattern(QString()),
            "localStorage|night-mode|day-mode|setCookie|cookie|theme_night_mode|theme_day_mode|theme|gece");
}

TEST_F(PathKeysTest, DiscoveryPatternTermsAndLimits) {
  EXPECT_EQ(keys.build_discovery_keyword_pattern(QString()), QString());  // nothing to build from
  // Identifiers first (quoted ones before the rest), file names and short
  // or numeric words left out, at least four terms kept.
  EXPECT_EQ(keys.build_discovery_keyword_pattern("rename `user-card` in card.js, then fetchUserData 2024 HTML", {},
                                                 2),
            "user-card|fetchUserData|HTML|rename");
  // The extra term comes ahead of the text's own word and is followed by its parts, split at the
  // underscore.
  EXPECT_EQ(keys.build_discovery_keyword_pattern("alpha", {"beta_gamma"}, 10, true), "beta_gamma|beta|gamma|alpha");
}

TEST(OriginalRequestContextTest, ALongRequestKeepsItsHeadAndTail) {
  // A request within the limit is only trimmed.
  EXPECT_EQ(turn::original_request_context("  short  ", 100), "short");
  const QString text = QString("a").repeated(50) + QString("b").repeated(50);
  const QString cut = turn::original_request_context(text, 20);
  // The separator counts toward the limit: half of 20 goes to the head, 5 characters to "\n...\n",
  // and the remaining 5 to the tail, so the result is exactly 20 long.
  EXPECT_EQ(cut, QString("a").repeated(10) + "\n...\n" + QString("b").repeated(5));
}

}  // namespace
}  // namespace zelo::agent
