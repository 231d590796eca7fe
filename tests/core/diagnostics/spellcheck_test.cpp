/*
 * Tests get_spelling_diagnostics, which turns the rare words of a text into "Possible typo" rows,
 * and best_zipf beside it. A small in-memory table stands in for real word frequencies, so each
 * expected row follows from the word lists written here. Most tests run a text through the
 * checker, reduce the rows to word and line with rows_of, and compare them with a handwritten
 * list. The table also counts lookups and can be told to throw, which lets tests check the cost
 * per word and the handling of a failing lookup. Counts build up inside a table, so tests and
 * table cases create their own.
 */
#include "core/diagnostics/spellcheck.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/common/text_utils.h"

using namespace zelo::diagnostics;

namespace {

// A tiny table: the listed words are common (score 5) in the listed
// language, everything else unknown. Counts its lookups per word.
class FixtureTable : public WordFrequencyTable {
 public:
  // Membership is exact, case included. "Işık" is known only in that spelling, which is how the
  // row on Turkish capitals shows that the word was looked up as written.
  FixtureTable() {
    for (const char* w : {"this", "comment", "again", "Docstring", "explains", "value", "module", "docstring", "with", "words", "line",
                          "text", "plain", "string", "first", "second", "third", "function", "returns",
                          "good", "here", "only", "note", "lines", "before", "after", "sentence", "letters", "doesn't",
                          "accord"})
      english.insert(QString::fromUtf8(w));
    for (const char* w : {"merhaba", "dünya", "açıklama", "satır", "İnsanlar", "kitap", "Işık"})
      turkish.insert(QString::fromUtf8(w));
  }
  double zipf(const QString& word, WordLanguage language) const override {
    // Counted before the throw below, so a failing lookup shows in the counts as well. Both
    // languages add to the same counter of a word.
    ++lookups[word];
    if (failing.contains(word)) throw std::runtime_error("lookup failed");
    // Any language other than Turkish is answered from the English set.
    const QSet<QString>& known = language == WordLanguage::Turkish ? turkish : english;
    return known.contains(word) ? 5.0 : 0.0;
  }
  // Words in failing throw for either language, even if they are also listed as known. Tests fill
  // it before the call.
  QSet<QString> english, turkish, failing;
  // Mutable because zipf is const in the interface but has to record the call.
  mutable QHash<QString, int> lookups;
};

// The part of a problem that the case tables compare. The defaulted equality is what lets
// EXPECT_EQ compare whole vectors, order included.
struct Row {
  QString word;
  int line;
  bool operator==(const Row&) const = default;
};

// Recovers the word from the message text, so the wording of the message is checked for each row
// on the way. A message of another shape records a failure but still yields a row.
std::vector<Row> rows_of(const ProblemList& problems) {
  std::vector<Row> out;
  for (const ProblemEntry& p : problems) {
    const QString prefix = QStringLiteral("Possible typo: '");
    EXPECT_TRUE(p.message.startsWith(prefix) && p.message.endsWith(u'\'')) << p.message.toStdString();
    // Cuts by length and not at the next quote, because a word may hold an apostrophe. For
    // "Possible typo: 'wrnog'dan'" the prefix is 16 characters and the whole 26, so 26 - 16 - 1 =
    // 9 characters remain: wrnog'dan.
    out.push_back({p.message.mid(prefix.size(), p.message.size() - prefix.size() - 1), p.line});
  }
  return out;
}

// Sits in the same namespace as Row so that GoogleTest finds it and prints a failing row as (word,
// line).
void PrintTo(const Row& r, std::ostream* os) { *os << "(" << r.word.toStdString() << ", " << r.line << ")"; }

}  // namespace

// Compares whole entries, with severity, file and source. The other tests look only at the word
// and line, so a change to those fields shows up here alone.
TEST(Spellcheck, RowsCarryTheWordAsWrittenFileLineAndSource) {
  FixtureTable table;
  const ProblemList rows = get_spelling_diagnostics(&table, QStringLiteral("/p/notes.md"),
                                                    QStringLiteral("good line\nthis Recieve here"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (ProblemEntry{QStringLiteral("WARNING"), QStringLiteral("Possible typo: 'Recieve'"),
                                   QStringLiteral("/p/notes.md"), 2, QStringLiteral("spelling")}));
}

// The defaults are what most rows use. As mode comes before threshold, a row that sets a threshold
// has to write out the mode too.
struct SpellCase {
  const char* why;
  const char* path;
  const char* text;
  std::vector<Row> expected;
  const char* mode = "comments_strings";
  double threshold = 3.0;
};

TEST(Spellcheck, CasesOverTheFixtureTable) {
  // Every ordering comparison with NaN is false, so an unhandled NaN would flag all words or none.
  // The row using it expects one unknown word flagged and one known word passed.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Listed words score 5.0 and others 0.0, so the threshold of 3.0 parts them. At 0.0 nothing is
  // flagged, since a score of 0.0 is not below it; at 6.0 even merhaba is, as 5.0 falls short.
  // Expected rows stand in the order in which the words are first met.
  const std::vector<SpellCase> cases = {
      {"a typo met three times gives one row, at its first line", "a.py",
       "# this is wrnog\nx = 1  # wrnog again\n# Wrnog\n", {{"wrnog", 1}}},
      {"skip words in any case; acronyms skipped; a capitalised form is checked", "a.md",
       "Editor EDITOR editor README\nReadme", {{"Readme", 2}}},
      {"an acronym does not mark its folded form as met", "a.md", "NOTEZ notez", {{"notez", 1}}},
      {"a JavaScript file gives nothing by default", "app.js", "// wrnog comment\nlet x = 'wrnog';", {}},
      {"a JavaScript file in all_text mode: every line", "app.js", "// wrnog comment\nlet zzyx = 1;",
       {{"wrnog", 1}, {"zzyx", 2}}, "all_text"},
      {"a Python file in all_text mode reads code lines too", "a.py", "def fonksyon():\n    pass",
       {{"fonksyon", 1}, {"pass", 2}}, "all_text"},
      {"identifiers and keywords of Python are never checked", "a.py",
       "def wrnog_funcion(argumnt):\n    return argumnt\nclass Klasss: pass\n", {}},
      {"docstrings and plain strings are checked", "a.py",
       "def f():\n    \"\"\"Docstring wrnog.\"\"\"\n    return 'plain yanlis'\n", {{"wrnog", 2}, {"yanlis", 3}}},
      {"formatted and byte literals are not checked", "a.py",
       "a = f'wrnog {x}'\nb = b'wrnog'\nc = rb'zzyx'\nd = Rf\"zzyx\"\n", {}},
      {"a multi-line string reports every word at its first line", "a.py",
       "x = '''first\nwrnog\nzzyx'''\n", {{"wrnog", 1}, {"zzyx", 1}}},
      {"an unterminated string keeps the chunks before it", "a.py",
       "# wrnog\ns = 'zzyx\n# qqqq\n", {{"wrnog", 1}}},
      {"snake_case_name is three words", "a.py", "# snake_case_name", {{"snake", 1}, {"case", 1}, {"name", 1}}},
      {"runs shorter than four letters and digits split words", "a.txt", "abc x1y2 wrn0g Qwe4rty", {}},
      {"Turkish letters belong to words; a word with another letter is not judged", "a.txt",
       "açıklama yanlışş naïve cafébar président Straße", {{"yanlışş", 1}}},
      {"a contraction is judged whole", "a.txt", "doesn't doesnt DOESN'T", {{"doesnt", 1}}},
      {"the typographic apostrophe reads as the plain one", "a.txt", "doesn’t", {}},
      {"a known word before an apostrophe carries its suffix; an unknown one is the whole row", "a.txt",
       "kitap'tan kitap'lardan wrnog'dan", {{"wrnog'dan", 1}}},
      {"a short part before the apostrophe: the rest decides", "a.txt", "d'accord qu'il l'wrnog",
       {{"l'wrnog", 1}}},
      {"an elision before a word of another alphabet is not judged", "a.txt", "l'état d'être", {}},
      {"apostrophes that do not join two letters end words", "a.txt", "'wrnog' words' it's", {{"wrnog", 1}}},
      {"a threshold of 0 flags nothing", "a.txt", "wrnog zzyx", {}, "comments_strings", 0.0},
      {"a threshold that is not a number acts as 3.0", "a.txt", "wrnog merhaba", {{"wrnog", 1}},
       "comments_strings", nan},
      {"a threshold above the known words' score flags them too", "a.txt", "merhaba", {{"merhaba", 1}},
       "comments_strings", 6.0},
      {"the extension test ignores case", "MAIN.PY", "# wrnog", {{"wrnog", 1}}},
      {"text files are read by line", "notes.TXT", "good\n\nwrnog", {{"wrnog", 3}}},
      {"other files give nothing", "data.json", "wrnog", {}},
      {"Turkish capitals are judged as written", "a.txt", "İnsanlar Işık", {}},
  };
  for (const SpellCase& c : cases) {
    FixtureTable table;
    // The row cap is passed only because threshold and mode come after it in the parameter list.
    const ProblemList rows =
        get_spelling_diagnostics(&table, QString::fromUtf8(c.path), QString::fromUtf8(c.text), kMaxSpellingRows,
                                 c.threshold, QString::fromUtf8(c.mode));
    EXPECT_EQ(rows_of(rows), c.expected) << c.why;
  }
}

TEST(Spellcheck, NoTableOrNoPathGivesNothing) {
  FixtureTable table;
  EXPECT_TRUE(get_spelling_diagnostics(nullptr, QStringLiteral("a.md"), QStringLiteral("wrnog")).empty());
  EXPECT_TRUE(get_spelling_diagnostics(&table, QString(), QStringLiteral("wrnog")).empty());
  // Without a table the score is 10.0, above each threshold used in these tests, so a missing
  // table reads as "known word" and not as a typo.
  EXPECT_EQ(best_zipf(nullptr, QStringLiteral("wrnog")), 10.0);
}

TEST(Spellcheck, AFailingLookupFlagsTheWordAndTheWalkGoesOn) {
  FixtureTable table;
  table.failing.insert(QStringLiteral("comment"));
  const ProblemList rows =
      get_spelling_diagnostics(&table, QStringLiteral("a.md"), QStringLiteral("comment\nwrnog\nline"));
  EXPECT_EQ(rows_of(rows), (std::vector<Row>{{"comment", 1}, {"wrnog", 2}}));
}

TEST(Spellcheck, EachWordCostsAtMostTwoLookupsAndTheCapEndsTheWalk) {
  // 70 distinct unknown words, each written three times.
  QString text;
  for (int i = 0; i < 70; ++i) {
    QString word = QStringLiteral("zz");
    // Appends i in base 26, lowest digit first, padded to four letters, the shortest run that is
    // judged. 0 gives "zzaa", 27 gives "zzbb" and 69 gives "zzrc" (69 = 2 * 26 + 17), so all 70
    // words differ.
    for (int k = i; k > 0 || word.size() < 4; k /= 26) word.append(QChar(u'a' + k % 26));
    text += QStringLiteral("%1 %1 %1\n").arg(word);
  }
  FixtureTable table;
  const ProblemList rows = get_spelling_diagnostics(&table, QStringLiteral("a.md"), text);
  ASSERT_EQ(rows.size(), size_t(kMaxSpellingRows));
  // Word i stands alone on line i + 1, so the last row's line equals the cap only if the repeats
  // on a line add no rows of their own.
  EXPECT_EQ(rows.back().line, kMaxSpellingRows);
  // Words after the 60th row are never looked up.
  EXPECT_EQ(table.lookups.size(), kMaxSpellingRows);
  // Each word is written three times, yet two lookups are all it may cost: a repeat must be
  // answered without asking the table again.
  for (auto it = table.lookups.cbegin(); it != table.lookups.cend(); ++it)
    EXPECT_EQ(it.value(), 2) << it.key().toStdString();

  // A second table keeps these calls out of the counts checked above. The cap is an exact limit,
  // and 0 means no rows at all.
  FixtureTable small;
  EXPECT_EQ(get_spelling_diagnostics(&small, QStringLiteral("a.md"), text, 3).size(), 3u);
  EXPECT_TRUE(get_spelling_diagnostics(&small, QStringLiteral("a.md"), text, 0).empty());
}

// Text a confused model or an odd project might leave in a file: every
// call ends, with rows or without.
TEST(Spellcheck, HostileTextEndsWithRowsOrNone) {
  const QString long_run(100000, u'q');
  QString nested_braces = QStringLiteral("x = f\"");
  nested_braces += QString(10000, u'{') + QStringLiteral("y") + QString(10000, u'}') + QStringLiteral("\"\n# wrnog\n");
  QString nested_literals;
  // Opens 10,000 formatted literals inside one another, all with the same quote, and closes them
  // again below. A reader that calls itself for each level would need that much stack, and the
  // comment after them is found only if every level is closed.
  for (int i = 0; i < 10000; ++i) nested_literals += QStringLiteral("f'{");
  nested_literals += QStringLiteral("x");
  for (int i = 0; i < 10000; ++i) nested_literals += QStringLiteral("}'");
  QString lone_surrogates = QStringLiteral("# wrnog ");
  // The high surrogate is followed by a letter and the low one comes after a blank, so neither has
  // a partner.
  lone_surrogates += QChar(0xD800);
  lone_surrogates += QStringLiteral("zzyx ");
  lone_surrogates += QChar(0xDC00);
  struct Hostile {
    const char* why;
    QString path;
    QString text;
    std::vector<Row> expected;
  };
  // Splitting decides several rows. NUL cuts "wrnog" into "wrn" and "og", both under four letters,
  // so only zzyx is reported. The combining accent U+0301 leaves "wrnoge" as a word of its own and
  // "d" too short to judge.
  const std::vector<Hostile> cases = {
      {"NUL characters end words", "a.py", QStringLiteral("# wrn") + QChar(0) + QStringLiteral("og zzyx\n"),
       {{"zzyx", 1}}},
      {"lone surrogates end words", "a.py", lone_surrogates, {{"wrnog", 1}, {"zzyx", 1}}},
      {"a 100,000-letter run is one word", "a.txt", long_run, {{long_run, 1}}},
      {"one unterminated triple-quoted string", "a.py", QStringLiteral("# wrnog\ns = \"\"\"zzyx\n") + long_run,
       {{"wrnog", 1}}},
      {"10,000 nested braces in a formatted literal", "a.py", nested_braces, {{"wrnog", 2}}},
      {"10,000 nested formatted literals", "a.py", nested_literals + QStringLiteral("\n# wrnog"), {{"wrnog", 2}}},
      {"CR-only line ends count lines", "a.py", QStringLiteral("# good\r# wrnog\rs = 'zzyx'\r"),
       {{"wrnog", 2}, {"zzyx", 3}}},
      {"CR-only line ends in a text file", "a.txt", QStringLiteral("good\rwrnog"), {{"wrnog", 2}}},
      {"combining accents end words", "a.md", QStringLiteral("wrnoge\u0301d zzyx"), {{"wrnoge", 1}, {"zzyx", 1}}},
  };
  for (const Hostile& c : cases) {
    FixtureTable table;
    // Leaves cap, threshold and mode at their defaults. Besides the rows, reaching the comparison
    // shows that the call returned and did not throw.
    EXPECT_EQ(rows_of(get_spelling_diagnostics(&table, c.path, c.text)), c.expected) << c.why;
  }
}
