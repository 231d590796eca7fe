/*
 * Checks the Python symbol index and the JSON file that keeps it between runs. The first half
 * indexes a fixture with ASTIndexer and looks at symbols, imports, searches and the rule that a
 * failed parse does not replace a good index. The IndexCache tests then save indexes through
 * CacheManager and read the file back from disk, since its exact bytes and the order of its
 * entries are part of what is promised. An entry is found by its path and is good only for the
 * content hash it was saved with.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "core/common/ids.h"
#include "core/common/timestamps.h"
#include "core/analysis/ast_indexer.h"
#include "core/analysis/cache_manager.h"
#include "core/analysis/python_syntax_service.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace zelo::analysis;
using zelo::common::ordered_json;

namespace {

// Expected symbols carry these line numbers, so new lines belong at the end. The repeated name
// helper, the import inside main and the mixed parameter list of decorated each serve a check
// below.
const char* const kFixture =
    "import os\n"                                   // 1
    "import json as j, sys\n"                       // 2
    "from collections import OrderedDict\n"         // 3
    "from pkg.sub import *\n"                       // 4
    "from . import sibling\n"                       // 5
    "from ..up import thing\n"                      // 6
    "\n"                                            // 7
    "\n"                                            // 8
    "def helper(a):\n"                              // 9
    "    return os.path.join(a)\n"                  // 10
    "\n"                                            // 11
    "\n"                                            // 12
    "@decorator\n"                                  // 13
    "@other.deco(1, x=2)\n"                         // 14
    "def decorated(pos, /, self, b=2, *rest, key=None, **kw):\n"  // 15
    "    \"\"\"First line.\n"                       // 16
    "\n"                                            // 17
    "        Indented detail.\n"                    // 18
    "    \"\"\"\n"                                  // 19
    "\n"                                            // 20
    "\n"                                            // 21
    "class Service(Base):\n"                        // 22
    "    \"\"\"A service.\"\"\"\n"                  // 23
    "\n"                                            // 24
    "    def helper(self, x):\n"                    // 25
    "        return helper(x)\n"                    // 26
    "\n"                                            // 27
    "    async def fetch(self, url):\n"             // 28
    "        return url\n"                          // 29
    "\n"                                            // 30
    "\n"                                            // 31
    "async def main():\n"                           // 32
    "    import asyncio\n";                         // 33

// The fallback list has to be emptied as well, otherwise a Python installed on the machine could
// still be picked and the parser would not be missing.
PythonSyntaxServiceOptions no_python() {
  PythonSyntaxServiceOptions o;
  o.interpreter = QStringLiteral("/nonexistent/python3");
  o.fallback_interpreters.clear();
  return o;
}

// An index with a path and a hash but no symbols or imports, which is enough for the cache tests
// and stands for an empty result in the loading test.
FileIndex bare(const QString& path, const QString& hash) {
  FileIndex index;
  index.file_path = path;
  index.file_hash = hash;
  return index;
}

// Hashes the UTF-8 bytes, so a text with non-ASCII letters gets the same digest as the indexer
// gives it.
std::string md5(const QString& s) { return zelo::common::md5_hex(s.toUtf8().toStdString()); }

}  // namespace

TEST(CodeIndex, FixtureSymbolsImportsAndShadowing) {
  ASTIndexer indexer;
  const FileIndex index = indexer.index_file("pkg/mod.py", kFixture);
  EXPECT_EQ(index.file_path, "pkg/mod.py");
  EXPECT_EQ(index.file_hash.toStdString(), md5(kFixture));
  EXPECT_EQ(index.language, "python");
  // Aliases are dropped ("json as j" gives json) and so are the leading dots of relative imports,
  // which leaves two blanks in "from  import sibling". asyncio comes last because it sits inside
  // main and the walk reaches deeper levels later.
  EXPECT_EQ(index.imports, (QStringList{"os", "json", "sys", "from collections import OrderedDict",
                                        "from pkg.sub import *", "from  import sibling", "from up import thing",
                                        "asyncio"}));

  // The method met deeper in the walk replaces the top-level helper in place.
  EXPECT_EQ(index.functions.keys(), (QStringList{"helper", "decorated"}));
  const CodeSymbol method{"helper", "function", 25, 26, std::nullopt, {}, {"self", "x"}, std::nullopt};
  EXPECT_EQ(*index.functions.find("helper"), method);

  const CodeSymbol decorated{"decorated", "function", 15, 19, std::nullopt,
                             {"decorator", "other.deco(1, x=2)"}, {"self", "b"},
                             QStringLiteral("First line.\n\nIndented detail.")};
  EXPECT_EQ(*index.functions.find("decorated"), decorated);

  const CodeSymbol service{"Service", "class", 22, 29, std::nullopt, {}, {}, QStringLiteral("A service.")};
  EXPECT_EQ(index.classes.keys(), QStringList{"Service"});
  EXPECT_EQ(*index.classes.find("Service"), service);

  // Breadth-first: the top-level async function before the method.
  EXPECT_EQ(index.async_functions.keys(), (QStringList{"main", "fetch"}));
  EXPECT_EQ(index.async_functions.find("fetch")->arguments, (QStringList{"self", "url"}));
  // Functions come first, then classes, then async functions, each group in its own order. The
  // pattern search returns its matches in this order too.
  EXPECT_EQ(index.get_all_symbols().keys(), (QStringList{"helper", "decorated", "Service", "main", "fetch"}));

  // Lookup needs the exact name, with its case, and the path the file was indexed under.
  EXPECT_EQ(indexer.find_symbol("pkg/mod.py", "Service"), service);
  EXPECT_FALSE(indexer.find_symbol("pkg/mod.py", "service"));
  EXPECT_FALSE(indexer.find_symbol("other.py", "Service"));
  EXPECT_EQ(FileIndex::from_dict(index.to_dict()), index);
}

// The pattern may match anywhere in the name and ignores case, so "e" finds Service through either
// of its letters. The limit cuts the list after the first matches, and a pattern that is no valid
// regex gives an empty list instead of an error.
TEST(CodeIndex, PatternSearch) {
  ASTIndexer indexer;
  indexer.index_file("m.py", kFixture);
  auto names = [&](const QString& pattern, int limit = 10) {
    QStringList out;
    for (const auto& s : indexer.search_by_pattern("m.py", pattern, limit)) out << s.name;
    return out;
  };
  EXPECT_EQ(names(".*E.*"), (QStringList{"helper", "decorated", "Service", "fetch"}));
  EXPECT_EQ(names("e", 2), (QStringList{"helper", "decorated"}));
  EXPECT_EQ(names("^ma"), QStringList{"main"});
  EXPECT_TRUE(names("(").isEmpty());
  EXPECT_TRUE(indexer.search_by_pattern("missing.py", ".*").empty());
}

TEST(CodeIndex, UnparsableContentGivesAnEmptyIndexAndKeepsTheLastGoodOne) {
  ASTIndexer indexer;
  // The returned index still carries the hash of the content, but the indexer itself keeps nothing
  // for the path.
  const FileIndex html = indexer.index_file("page.html", "<html><body></body></html>");
  EXPECT_EQ(html.file_hash.toStdString(), md5("<html><body></body></html>"));
  EXPECT_FALSE(html.has_content());
  EXPECT_FALSE(indexer.index_of("page.html"));

  indexer.index_file("m.py", kFixture);
  // The caller gets the empty result for the broken text, while lookups and searches go on
  // answering from the last parse that worked.
  const FileIndex broken = indexer.index_file("m.py", "def (");
  EXPECT_FALSE(broken.has_content());
  EXPECT_TRUE(indexer.find_symbol("m.py", "Service"));
  EXPECT_EQ(indexer.search_by_pattern("m.py", "serv").size(), 1u);

  // Two path texts for one file are two indexes.
  indexer.index_file("./m.py", "def other():\n    pass\n");
  EXPECT_EQ(indexer.indexed_file_count(), 2u);
  EXPECT_FALSE(indexer.find_symbol("./m.py", "Service"));
}

TEST(CodeIndex, WithoutAParserNothingIsIndexedOrKept) {
  PythonSyntaxService missing(no_python());
  ASTIndexer indexer(&missing);
  // Starts as true so the check below proves that index_file sets it. The flag lets a caller tell
  // a missing parser from content that does not parse, as both give an empty index.
  bool available = true;
  const FileIndex index = indexer.index_file("m.py", kFixture, &available);
  EXPECT_FALSE(available);
  EXPECT_FALSE(index.has_content());
  EXPECT_FALSE(indexer.index_of("m.py"));
}

// An empty index read from the cache is taken only for a path that has none yet. For m.py it would
// wipe out the parsed symbols, so it is ignored; for n.py it is kept.
TEST(CodeIndex, LoadedIndexesDoNotHideAParsedOneWithAnEmptyOne) {
  ASTIndexer indexer;
  indexer.index_file("m.py", kFixture);
  indexer.load_index(bare("m.py", "0"));
  EXPECT_TRUE(indexer.find_symbol("m.py", "Service"));
  indexer.load_index(bare("n.py", "0"));
  EXPECT_TRUE(indexer.index_of("n.py"));
}

TEST(CodeIndex, LineRangeDependenciesAndValidity) {
  // Lines count from 1 and both ends are included. An end past the text is clipped to the last
  // line, and a start past it gives an empty text.
  EXPECT_EQ(ASTIndexer::get_line_range("a\nb\nc\nd", 2, 3), "b\nc");
  EXPECT_EQ(ASTIndexer::get_line_range("a\nb", 2, 9), "b");
  EXPECT_EQ(ASTIndexer::get_line_range("a\nb", 3, 4), "");
  ASTIndexer indexer;
  indexer.index_file("m.py", kFixture);
  // main is async, so its same_type list names the other async function and not main itself. The
  // imports are those of the whole file, all eight, whichever function uses them.
  const auto deps = indexer.get_dependencies("m.py", "main");
  EXPECT_EQ(deps["same_type"], ordered_json({"fetch"}));
  EXPECT_EQ(deps["imports"].size(), 8u);
  EXPECT_TRUE(indexer.get_dependencies("m.py", "nothing").empty());
  // Validity compares the hash of the given text with the one stored when the file was indexed.
  EXPECT_TRUE(indexer.is_cache_valid("m.py", kFixture));
  EXPECT_FALSE(indexer.is_cache_valid("m.py", "x = 1"));
}

// Each open() builds a new manager over the same folder, which plays the part of a restart. The
// helpers read the file from disk rather than asking the manager, so they see what was really
// written.
class IndexCache : public ::testing::Test {
 protected:
  zelo::test::TempDir dir;
  zelo::test::FakeClock clock;
  QString cache_dir() const { return dir.file(".cache"); }
  // The fake clock supplies the save time, which makes the timestamps in the file predictable.
  std::unique_ptr<CacheManager> open() {
    QString error;
    auto manager = CacheManager::create(cache_dir(), &error, &clock);
    EXPECT_TRUE(manager) << error.toStdString();
    return manager;
  }
  QByteArray file() const { return dir.read(".cache/ast_indices.json"); }
  // Gives the entries in the order they stand in the file, so the tests can tell a replaced entry
  // from one that was appended.
  QStringList keys() const {
    QStringList out;
    const auto parsed = zelo::common::parse_json(file().toStdString());
    for (const auto& item : parsed->items()) out << QString::fromStdString(item.key());
    return out;
  }
};

TEST_F(IndexCache, FileIsExactAsciiAndSurvivesARestart) {
  const QString path = QStringLiteral("src/é.py");
  const QString content = QStringLiteral("def f(x):\n    \"\"\"Çay ☕\"\"\"\n");
  ASTIndexer indexer;
  const FileIndex index = indexer.index_file(path, content);
  // The manager lives only for this statement, so the entry has to be on disk by its end.
  open()->save_index(index);

  const std::string ts = zelo::common::iso_timestamp(clock.system_now());
  const std::string hash = md5(content);
  const std::string expected = "{\n  \"" + md5(path) + "\": {\n    \"timestamp\": \"" + ts +
                               "\",\n    \"file_path\": \"src/\\u00e9.py\",\n    \"file_hash\": \"" + hash +
                               "\",\n    \"index\": {\n      \"file_path\": \"src/\\u00e9.py\",\n"
                               "      \"file_hash\": \"" + hash + "\",\n"
                               "      \"language\": \"python\",\n"
                               "      \"imports\": [],\n"
                               "      \"functions\": {\n"
                               "        \"f\": {\n"
                               "          \"name\": \"f\",\n"
                               "          \"type\": \"function\",\n"
                               "          \"start_line\": 1,\n"
                               "          \"end_line\": 2,\n"
                               "          \"parent\": null,\n"
                               "          \"decorators\": [],\n"
                               "          \"arguments\": [\n"
                               "            \"x\"\n"
                               "          ],\n"
                               "          \"docstring\": \"\\u00c7ay \\u2615\"\n"
                               "        }\n"
                               "      },\n"
                               "      \"classes\": {},\n"
                               "      \"async_functions\": {}\n"
                               "    }\n"
                               "  }\n"
                               "}";
  EXPECT_EQ(file().toStdString(), expected);

  auto restarted = open();
  const auto cached = restarted->get_index(path, index.file_hash);
  ASSERT_TRUE(cached);
  EXPECT_EQ(FileIndex::from_dict(*cached), index);
  EXPECT_FALSE(restarted->get_index(QStringLiteral("src/e.py"), index.file_hash));
}

TEST_F(IndexCache, AChangedHashDropsTheEntryAndResavingMovesItToTheEnd) {
  auto cache = open();
  const FileIndex a = bare("a.py", "h1");
  const FileIndex b = bare("b.py", "h2");
  cache->save_index(a);
  cache->save_index(b);
  // Half a second past a full one shows up as .500000 in the timestamp of the entry saved next.
  clock.advance(std::chrono::milliseconds(1500));
  cache->save_index(a);  // replaced in place
  EXPECT_EQ(keys(), (QStringList{CacheManager::cache_key("a.py"), CacheManager::cache_key("b.py")}));
  EXPECT_NE(file().indexOf(".500000"), -1);  // save time with its microseconds

  // Asking with a different hash does more than miss: the stale entry is removed from the file at
  // once. The save that follows therefore appends a.py after b.py instead of replacing it in
  // place.
  EXPECT_FALSE(cache->get_index("a.py", "other"));
  EXPECT_EQ(keys(), QStringList{CacheManager::cache_key("b.py")});
  cache->save_index(a);
  EXPECT_EQ(keys(), (QStringList{CacheManager::cache_key("b.py"), CacheManager::cache_key("a.py")}));
}

// The three texts are broken JSON, valid JSON that is no object, and an empty file. Opening
// succeeds for each of them.
TEST_F(IndexCache, ABadFileStartsEmptyAndIsReplacedOnTheNextSave) {
  for (const char* bad : {"{not json", "[1, 2]", ""}) {
    dir.write(".cache/ast_indices.json", bad);
    auto cache = open();
    EXPECT_FALSE(cache->get_index("a.py", "h1")) << bad;
    cache->save_index(bare("a.py", "h1"));
    EXPECT_EQ(keys(), QStringList{CacheManager::cache_key("a.py")}) << bad;
  }
}

// Only the last folder of the path is created. A missing parent gives no manager and fills the
// error text, and a plain file in the folder's place fails as well.
TEST_F(IndexCache, FolderCreationNeedsAnExistingParent) {
  QString error;
  EXPECT_FALSE(CacheManager::create(dir.file("missing/.cache"), &error));
  EXPECT_FALSE(error.isEmpty());
  dir.write("plain-file", "x");
  EXPECT_FALSE(CacheManager::create(dir.file("plain-file")));
  EXPECT_TRUE(CacheManager::create(dir.file("new-cache")));
}

TEST_F(IndexCache, InvalidateClearAndStats) {
  auto cache = open();
  cache->save_index(bare("a.py", "h1"));
  cache->save_index(bare("b.py", "h2"));
  EXPECT_EQ(cache->get_stats()["total_cached_files"], 2);
  EXPECT_EQ(cache->get_stats()["cache_size_bytes"], file().size());
  // Takes the file path, not the hashed key the entry is stored under.
  cache->invalidate_key("a.py");
  EXPECT_EQ(keys(), QStringList{CacheManager::cache_key("b.py")});
  // Clearing leaves the file in place with an empty object rather than deleting it.
  cache->clear_all();
  EXPECT_EQ(file(), "{}");
  EXPECT_EQ(cache->get_stats()["cache_file"], cache->cache_file().toStdString());
}
