// The spell checker over the system's Turkish and English dictionaries
// (skipped where hunspell-tr or hunspell-en-us is not installed).
#include "core/diagnostics/hunspell_table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <thread>

#include "core/diagnostics/spellcheck.h"
#include "support/temp_dir.h"

using namespace zelo::diagnostics;

namespace {

// One table for the suite: the Turkish dictionary takes a moment to load.
std::shared_ptr<HunspellTable> system_table() {
  // A function-local static is built once even when several threads arrive together, which the
  // concurrent test relies on. The table is not loaded here; SetUp does that.
  static const std::shared_ptr<HunspellTable> table = std::make_shared<HunspellTable>();
  return table;
}

// Fixture for tests that need the installed dictionaries. A skip in SetUp keeps the test body from
// running, so the bodies can assume a loaded table.
class SystemDictionaries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Missing packages skip the test, but once both dictionaries are present a failed load is a
    // real failure. Every test of the fixture calls load() on the same shared table, so a repeated
    // call has to return true as well.
    if (!hunspell_dictionaries_present(default_hunspell_folder()))
      GTEST_SKIP() << "hunspell-tr or hunspell-en-us is not installed";
    ASSERT_TRUE(system_table()->load());
  }
  // Returns the messages in the order the check reports them, and callers compare whole lists, so
  // order and repeats count. Each call builds its own DictionarySpellingCheck; only the table is
  // shared between calls and threads.
  static QStringList typos(const QString& path, const QString& text) {
    DictionarySpellingCheck check(system_table());
    QStringList out;
    for (const ProblemEntry& row : check.get_spelling_diagnostics(path, text, QStringLiteral("comments_strings"), 3.0))
      out << row.message;
    return out;
  }
};

// Small dictionaries of our own in `folder`.
void write_dictionaries(const zelo::test::TempDir& folder, const char* en_aff, const char* en_dic, const char* tr_aff,
                        const char* tr_dic) {
  // The first line of a .dic file is its entry count, so the text passed in has to start with one,
  // as in "2\nhouse\ngarden\n".
  folder.write(QStringLiteral("en_US.aff"), en_aff);
  folder.write(QStringLiteral("en_US.dic"), en_dic);
  folder.write(QStringLiteral("tr_TR.aff"), tr_aff);
  folder.write(QStringLiteral("tr_TR.dic"), tr_dic);
}

}  // namespace

TEST_F(SystemDictionaries, CorrectTurkishAndEnglishPassAndTyposAreFlagged) {
  struct Case {
    const char* text;
    QStringList expected;
  };
  const std::vector<Case> cases = {
      {"Merhaba dünya, bu bir deneme", {}},
      // Suffixes, soft g and capital dotted I come from the affix rules.
      {"kitaplarımızdan", {}},
      {"ağaçların", {}},
      {"İnsanlar", {}},
      {"Işıklar ve Ağaçlar", {}},
      {"The quick brown fox jumps", {}},
      {"recieve", {"Possible typo: 'recieve'"}},
      {"definately", {"Possible typo: 'definately'"}},
      {"bilgisyar", {"Possible typo: 'bilgisyar'"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typos(QStringLiteral("/p/notes.md"), QString::fromUtf8(c.text)), c.expected) << c.text;
  }
}

TEST_F(SystemDictionaries, APythonFileInBothLanguages) {
  // The misspelled words sit in comments, and the result must follow source order. The identifiers
  // hesapla and sayilar are code, so with the comments_strings scope they must give no row, while
  // the docstring is read as Turkish text.
  const QString source = QStringLiteral(
      "def hesapla(sayilar):\n"
      "    \"\"\"Verilen sayıların toplamını döndürür.\"\"\"\n"
      "    # Returns the sum of the given numbers; definately fast\n"
      "    return sum(sayilar)  # bilgisyar\n");
  EXPECT_EQ(typos(QStringLiteral("/p/hesap.py"), source),
            QStringList({"Possible typo: 'definately'", "Possible typo: 'bilgisyar'"}));
}

TEST_F(SystemDictionaries, VerdictsAreCachedWithinTheirBound) {
  // Hunspell alone: no word lists.
  HunspellTable table(default_hunspell_folder(), 3, QStringList{});
  for (const char* w : {"kitap", "house", "zzqx", "deneme", "recieve"}) {
    const QString word = QString::fromUtf8(w);
    // The better score of the two languages is taken twice. Whether the second answer comes from
    // the cache or is worked out again after an eviction, it must be the same.
    const double first = std::max(table.zipf(word, WordLanguage::Turkish), table.zipf(word, WordLanguage::English));
    EXPECT_EQ(first, std::max(table.zipf(word, WordLanguage::Turkish), table.zipf(word, WordLanguage::English))) << w;
    EXPECT_LE(table.cached_words(), 3);
  }
  // The verdict belongs to the word and language together: "house" is known in English and scores
  // 0.0 in Turkish, so one language's answer must not be returned for the other.
  EXPECT_EQ(table.zipf(QStringLiteral("house"), WordLanguage::English), HunspellTable::kKnownZipf);
  EXPECT_EQ(table.zipf(QStringLiteral("house"), WordLanguage::Turkish), 0.0);
}

TEST_F(SystemDictionaries, ConcurrentChecksShareOneTable) {
  const QString text = QStringLiteral("# Merhaba dünya recieve kitaplarımızdan definately bilgisyar\n");
  // The single-threaded result is the reference that each thread's result is held against.
  const QStringList expected = typos(QStringLiteral("a.py"), text);
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element without a lock. The index t is captured by value because the loop goes on
  // changing it.
  std::vector<QStringList> seen(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) seen[t] = typos(QStringLiteral("a.py"), text);
    });
  // All threads must finish before seen is read, and before the locals they hold by reference go
  // away.
  for (std::thread& t : threads) t.join();
  for (const QStringList& s : seen) EXPECT_EQ(s, expected);
}

TEST(HunspellTable, WithoutBothDictionariesItIsUnavailableAndFlagsNothing) {
  zelo::test::TempDir folder;
  EXPECT_FALSE(hunspell_dictionaries_present(folder.path()));
  folder.write(QStringLiteral("en_US.aff"), "SET UTF-8\n");
  folder.write(QStringLiteral("en_US.dic"), "1\nword\n");
  // English alone is not enough; both languages must be there.
  EXPECT_FALSE(hunspell_dictionaries_present(folder.path()));
  // A folder where the Turkish word list should be is not a dictionary.
  folder.write(QStringLiteral("tr_TR.aff"), "SET UTF-8\n");
  QDir(folder.path()).mkdir(QStringLiteral("tr_TR.dic"));
  EXPECT_FALSE(hunspell_dictionaries_present(folder.path()));
  EXPECT_FALSE(hunspell_dictionaries_present(folder.file(QStringLiteral("missing"))));

  auto table = std::make_shared<HunspellTable>(folder.path());
  EXPECT_FALSE(table->load());
  // "word" is listed in the English dictionary written above, yet scores 0.0 because the table as
  // a whole did not load.
  EXPECT_EQ(table->zipf(QStringLiteral("word"), WordLanguage::English), 0.0);
  DictionarySpellingCheck check(table);
  // A score of 0.0 normally marks a typo, so the check has to tell an unavailable table from an
  // unknown word. Otherwise it would flag all the text on a machine without dictionaries.
  EXPECT_TRUE(check.get_spelling_diagnostics(QStringLiteral("a.md"), QStringLiteral("zzqx wrnog"),
                                             QStringLiteral("comments_strings"), 3.0)
                  .empty());
}

TEST(HunspellTable, SmallDictionariesInAFolderOfOurOwn) {
  zelo::test::TempDir folder;
  // There are no affix rules, so only the listed forms are known: "house" passes and "houses" does
  // not. "bahçe" is only in the Turkish list, which shows that one language knowing a word is
  // enough.
  write_dictionaries(folder, "SET UTF-8\n", "2\nhouse\ngarden\n", "SET UTF-8\nLANG tr_TR\n", "2\nev\nbahçe\n");
  ASSERT_TRUE(hunspell_dictionaries_present(folder.path()));
  auto table = std::make_shared<HunspellTable>(folder.path());
  ASSERT_TRUE(table->load());
  DictionarySpellingCheck check(table);
  QStringList messages;
  for (const ProblemEntry& row : check.get_spelling_diagnostics(
           QStringLiteral("a.txt"), QStringLiteral("house garden bahçe\nhouses"), QStringLiteral("comments_strings"), 3.0))
    messages << QStringLiteral("%1:%2").arg(row.line).arg(row.message);
  EXPECT_EQ(messages, QStringList({"2:Possible typo: 'houses'"}));
}

TEST(HunspellTable, ADictionaryInAnotherEncodingIsRefused) {
  zelo::test::TempDir folder;
  // Only the English affix file names another encoding, and the words are plain ASCII, so the
  // refusal comes from the SET line and not from undecodable bytes. One such dictionary is enough
  // to fail the load.
  write_dictionaries(folder, "SET ISO8859-1\n", "1\nhouse\n", "SET UTF-8\n", "1\nev\n");
  HunspellTable table(folder.path());
  EXPECT_FALSE(table.load());
}

// A word of a word list is known whatever its case; without the lists (a
// folder that is missing) the table works on the dictionaries alone.
TEST(HunspellTable, WordListsJoinTheDictionariesAndTheirAbsenceIsSurvived) {
  zelo::test::TempDir folder;
  write_dictionaries(folder, "SET UTF-8\n", "2\nhouse\ngarden\n", "SET UTF-8\nLANG tr_TR\n", "1\nev\n");
  folder.write(QStringLiteral("lists/terms.txt"), "kwargs\nGitHub\n");
  const QString text = QStringLiteral("house kwargs GITHUB github zzqx");
  // Runs the same text through a fresh table for each set of lists, so no words or cached verdicts
  // carry over. known_words() is read after the check because the check is what triggers loading
  // here.
  const auto messages = [&](const std::optional<QStringList>& lists) {
    auto table = std::make_shared<HunspellTable>(folder.path(), HunspellTable::kDefaultMaxCachedWords, lists);
    DictionarySpellingCheck check(table);
    QStringList out;
    for (const ProblemEntry& row :
         check.get_spelling_diagnostics(QStringLiteral("a.txt"), text, QStringLiteral("comments_strings"), 3.0))
      out << row.message;
    return std::pair{out, table->known_words()};
  };
  const auto [with_lists, known] = messages(QStringList{folder.file(QStringLiteral("lists"))});
  EXPECT_EQ(with_lists, QStringList({"Possible typo: 'zzqx'"}));
  // The two entries are kwargs and GitHub; the second covers both GITHUB and github in the text.
  EXPECT_EQ(known, 2u);
  // Neither path is a folder of lists: one does not exist and the other is a file. Both must add
  // no words and leave the dictionaries working, so "house" still passes.
  const auto [without, none] =
      messages(QStringList{folder.file(QStringLiteral("missing")), folder.file(QStringLiteral("lists/terms.txt"))});
  // (GITHUB is an acronym either way.)
  EXPECT_EQ(without, QStringList({"Possible typo: 'kwargs'", "Possible typo: 'github'", "Possible typo: 'zzqx'"}));
  EXPECT_EQ(none, 0u);
}

// Ordinary English comments of a Python module give no row once the
// programming word lists of the npm install are loaded; real typos in
// either language still do.
TEST_F(SystemDictionaries, EverydayCodeCommentsPassAndRealTyposStillShow) {
  if (default_known_word_folders().size() < 3) GTEST_SKIP() << "the @cspell word lists are not installed";
  // Finding the folders does not prove that their lists were read, so the word count is checked
  // before the sample is.
  ASSERT_GT(system_table()->known_words(), 10000u);
  const QString sample = QStringLiteral(
      "# This helper doesn't touch the network; it only reads the config file.\n"
      "# We didn't want to spell out every option, so args and kwargs pass through.\n"
      "# Progress goes to stdout and errors go to stderr.\n"
      "# The code lives on GitHub; report a bug on github if something breaks.\n"
      "def load_settings(path, *args, **kwargs):\n"
      "    \"\"\"Read the config and return a dict of settings.\n"
      "\n"
      "    It isn't fast, but it won't choke on blank lines either.\n"
      "    \"\"\"\n"
      "    # The parser's output is cached until the schema changes.\n"
      "    with open(path, encoding='utf-8') as handle:  # closed when the block ends\n"
      "        return parse(handle.read(), *args, **kwargs)\n"
      "# You'll find more examples in the README, and the JSON schema in docs.\n");
  // Guards the literal itself: a forgotten "\n" would join a comment to the code line after it and
  // change what gets checked.
  ASSERT_EQ(sample.count(QLatin1Char('\n')), 13);
  EXPECT_EQ(typos(QStringLiteral("/p/settings.py"), sample), QStringList());
  // Shows that the empty result above does not come from a table that flags nothing. The correct
  // "kitapları" passes beside the misspelled "okudumm".
  EXPECT_EQ(typos(QStringLiteral("/p/notes.md"), QStringLiteral("We recieve the config.\nkitapları okudumm\n")),
            QStringList({"Possible typo: 'recieve'", "Possible typo: 'okudumm'"}));
}
