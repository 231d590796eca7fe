/*
 * Builds small project trees on disk, runs the analyzer over them and compares the returned
 * structure with values worked out by hand. A test that needs a tree writes its files, links or
 * folders first and then calls analyze(), which sees what is on disk at that moment. The type and
 * scoring rules are also called directly, as static functions on a name, a text or a parsed tree.
 * Folder lists and counts by name are compared in any order, names found inside one file in the
 * order of the text.
 */
#include "core/assist/project/project_structure_analyzer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "project_fixtures.h"
#include "support/temp_dir.h"

using namespace zelo::assist::project;
using namespace zelo::assist::project::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

class ProjectStructureAnalyzerTest : public zelo::test::TempProjectTest {
 protected:
  // Each call makes a new analyzer, so one test can compare two settings over the same tree
  // without results carried from one run to the next.
  ProjectStructure analyze(bool large_files = false) {
    return analyzer(large_files).analyze_project_structure(project.path());
  }
  // A failed ASSERT_TRUE returns from this helper only; the calling test goes on and fails at its
  // own checks.
  void mkdir(const QString& relative) { ASSERT_TRUE(QDir(project.path()).mkpath(relative)); }
};

// Turns each count into text such as "lowercase=3", so one matcher checks names and numbers
// together and a mismatch prints readably.
QStringList keys(const OrderedCounts<int>& counts) {
  QStringList out;
  for (const auto& [k, v] : counts) out << k + "=" + QString::number(v);
  return out;
}

}  // namespace

TEST_F(ProjectStructureAnalyzerTest, AMissingPathFailsWithItsName) {
  const QString missing = project.file("nope");
  try {
    analyzer().analyze_project_structure(missing);
    // Reached only when nothing was thrown; it records the failure, as the catch block below would
    // simply not run.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), "Project path does not exist: " + missing);
  }
}

TEST_F(ProjectStructureAnalyzerTest, AnEmptyFolderGivesAnEmptyDescription) {
  const auto s = analyze();
  EXPECT_EQ(s.project_path, project.path());
  EXPECT_EQ(s.total_files, 0);
  EXPECT_THAT(s.files, IsEmpty());
  EXPECT_THAT(s.file_types, IsEmpty());
  EXPECT_THAT(s.main_languages, IsEmpty());
  EXPECT_THAT(s.architecture_patterns, IsEmpty());
  EXPECT_THAT(s.dependency_graph, IsEmpty());
  // The metrics are optional and stay unset without files, so no average is ever taken over zero
  // files.
  EXPECT_FALSE(s.complexity_metrics.has_value());
  EXPECT_THAT(s.directory_structure.directories, IsEmpty());
  // The project folder itself is neither a level nor a counted folder: a tree without subfolders
  // has depth 0 and total 0.
  EXPECT_EQ(s.directory_structure.depth, 0);
  EXPECT_EQ(s.directory_structure.total_directories, 0);
}

// The extension is matched without regard to case, and type and language are looked up separately.
// "x.tsx" is its own type yet counts as javascript, while "notes.txt" has a known type and no
// known language.
TEST(ProjectStructureTypes, ExtensionGivesTypeAndLanguage) {
  struct Case {
    const char* name;
    const char* type;
    const char* language;
  } cases[] = {
      {"a.PY", "python", "python"},
      {"x.tsx", "react_typescript", "javascript"},
      {"page.HTM", "html", "html"},
      {"s.sass", "sass", "css"},
      {"README.md", "markdown", "text"},
      {"notes.txt", "text", "unknown"},
      {"local.env", "environment", "unknown"},
      {"x.gitignore", "gitignore", "unknown"},
      // Only a leading dot: no extension at all.
      {".gitignore", "unknown", "unknown"},
      {"Makefile", "unknown", "unknown"},
      // The last dot decides.
      {"archive.py.bak", "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    const auto [type, language] = ProjectStructureAnalyzer::type_and_language(c.name);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(language, c.language) << c.name;
  }
}

TEST_F(ProjectStructureAnalyzerTest, PythonComplexityFollowsTheSyntaxTree) {
  struct Case {
    const char* code;
    // The score starts at 1.0. Every plain parameter adds 0.1, and every if, except, with, for,
    // while and boolean expression adds 1, so the worked example is 1 + 0.2 + 1 + 1 = 3.2. In the
    // class case m has two parameters and n one (0.3), class A counts m, inner and n (3 * 0.2),
    // and class B counts n again (0.2), which makes 2.1.
    double score;
  } cases[] = {
      // The worked example: 1 + 2 parameters + the if + the "and".
      {"def f(a, b):\n    if a and b:\n        return a\n", 3.2},
      // An elif is one more if.
      {"if a:\n    pass\nelif b:\n    pass\nelse:\n    pass\n", 3.0},
      // Two except clauses, one with, one for, one while.
      {"try:\n    pass\nexcept A:\n    pass\nexcept B:\n    pass\nwith x:\n    pass\nfor i in y:\n    pass\n"
       "while z:\n    pass\n",
       6.0},
      // Nested boolean expressions count once each.
      {"x = a and b and c or d\n", 3.0},
      // Positional-only, star, keyword-only and double-star parameters add nothing.
      {"def f(a, /, b, *c, d, **e):\n    pass\n", 1.1},
      // Asynchronous code, comprehensions and conditional expressions add nothing.
      {"async def g(a):\n    async with x:\n        async for i in y:\n            pass\n"
       "v = [i for i in w if i]\nu = 1 if v else 2\n",
       1.0},
      // A class counts every function inside it, nested ones too; an inner
      // class counts its own again.
      {"class A:\n    def m(self, x):\n        def inner():\n            pass\n"
       "    class B:\n        def n(self):\n            pass\n",
       1.0 + 0.2 + 0.1 + 3 * 0.2 + 0.2},
  };
  for (const auto& c : cases) {
    const auto parsed = python().tree(c.code);
    // Stops here if the sample itself is not valid Python, since a score taken without a proper
    // tree would say nothing about the counting rules.
    ASSERT_TRUE(parsed.parsed()) << c.code << parsed.message.toStdString();
    // Compared with a tolerance because sums of tenths are not exact in binary floating point.
    EXPECT_NEAR(ProjectStructureAnalyzer::python_tree_complexity(parsed.tree), c.score, 1e-9) << c.code;
  }
}

TEST_F(ProjectStructureAnalyzerTest, TheWorkedPythonExampleEndToEnd) {
  project.write("m.py", "def f(a, b):\n    if a and b:\n        return a\n");
  const auto s = analyze();
  ASSERT_EQ(s.total_files, 1);
  const auto& f = s.files[0];
  EXPECT_EQ(f.file_path, "m.py");
  EXPECT_EQ(f.file_type, "python");
  // The three lines take 13, 16 and 17 bytes with their line ends, 46 together.
  EXPECT_EQ(f.file_size, 46);
  EXPECT_TRUE(f.last_modified.isValid());
  EXPECT_NEAR(f.complexity_score, 3.2, 1e-9);
  // The line end after the last line does not start a fourth line.
  EXPECT_EQ(f.lines_of_code, 3);
  EXPECT_THAT(f.functions, ElementsAre("f"));
  EXPECT_THAT(f.classes, IsEmpty());
}

TEST_F(ProjectStructureAnalyzerTest, NamesComeFromThePatternsOfEachLanguage) {
  project.write("a.py",
                "from a.b import c as d\nimport os, sys\n  import indented\n"
                "class Base:\n    pass\nclass Kid(Base, object):\n    def run(self):\n        pass\n"
                "# def in_comment(x)\n");
  project.write("b.js",
                "import React, { useState } from 'react';\nconst fs = require(\"fs\");\nconst x=require ('y');\n"
                "  import late from 'z';\nfunction go() {}\nconst arrow = (a) => a;\nconst block = () {\n"
                "class View extends Base {\n}\n");
  project.write("c.scss", "a { b: c }\n  @import 'theme';\n@import \"base\";\n");
  project.write("d.html", "<script>import x from 'q';</script>\n");
  const auto s = analyze();
  const auto* py = find_file(s, "a.py");
  ASSERT_NE(py, nullptr);
  // A from-import gives two entries, the module and the text after "import"; "os, sys" stays one
  // entry, and the indented import is not taken.
  EXPECT_THAT(py->imports, ElementsAre("a.b", "c as d", "os, sys"));
  EXPECT_THAT(py->classes, ElementsAre("Base", "Kid"));
  // Names are matched in the raw text, not in the syntax tree, so the def in the comment is listed
  // although its line is not counted as code.
  EXPECT_THAT(py->functions, ElementsAre("run", "in_comment"));
  // Comment lines are not code.
  EXPECT_EQ(py->lines_of_code, 8);
  const auto* js = find_file(s, "b.js");
  ASSERT_NE(js, nullptr);
  // Either quote style and a space before the bracket are accepted for require, while the indented
  // import is passed over as in Python.
  EXPECT_THAT(js->imports, ElementsAre("react", "fs", "y"));
  // The pattern does not ask for the arrow itself: "const block = () {" is listed without one.
  EXPECT_THAT(js->functions, ElementsAre("go", "arrow", "block"));
  EXPECT_THAT(js->classes, ElementsAre("View"));
  const auto* css = find_file(s, "c.scss");
  ASSERT_NE(css, nullptr);
  // Unlike the script imports, an @import may be indented.
  EXPECT_THAT(css->imports, ElementsAre("theme", "base"));
  EXPECT_THAT(find_file(s, "d.html")->imports, IsEmpty());
}

TEST_F(ProjectStructureAnalyzerTest, AFileOverTheLimitIsListedUnreadUnlessLargeFilesAreOn) {
  // One definition goes at the very start and one at the very end, on either side of the limit, so
  // the function list shows how far the text was read.
  QByteArray big = "def early(a):\n    return a\n";
  while (big.size() < 3 * 1024 * 1024) big += "x = 1\n";
  big += "def late():\n    pass\n";
  project.write("big.py", big);

  const auto off = analyze(false);
  ASSERT_EQ(off.total_files, 1);
  // The size comes with the listing, so it is right even for a file whose content is left unread.
  EXPECT_EQ(off.files[0].file_size, big.size());
  EXPECT_EQ(off.files[0].file_type, "python");
  EXPECT_EQ(off.files[0].lines_of_code, 0);
  EXPECT_THAT(off.files[0].functions, IsEmpty());
  // Python code that was parsed scores at least 1.0, so 0.0 shows that no scoring took place.
  EXPECT_EQ(off.files[0].complexity_score, 0.0);

  const auto on = analyze(true);
  const auto& f = on.files[0];
  // Only the first 2097152 characters: the late definition is not seen.
  EXPECT_THAT(f.functions, ElementsAre("early"));
  // The text is ASCII, so bytes and characters agree. The first two lines take 27 bytes, and the
  // remaining 2097125 hold 349520 full "x = 1" lines of 6 bytes plus 5 bytes of the next one. That
  // cut line still counts, hence the added 1: 349523 lines.
  EXPECT_EQ(f.lines_of_code, QString::fromLatin1(big.left(2097152)).count('\n') + 1);
}

TEST_F(ProjectStructureAnalyzerTest, IgnoredFoldersAreWalkedOnlyForTheFolderList) {
  project.write("node_modules/lib/index.js", "x");
  project.write("venv/bin/activate.py", "x");
  // A dot folder is missing from the folder list as well, unlike node_modules and venv, whose
  // subfolders still appear there.
  project.write(".git/config", "x");
  project.write("src/main.py", "x = 1\n");
  const auto s = analyze();
  EXPECT_THAT(file_paths(s), ElementsAre("src/main.py"));
  EXPECT_THAT(s.directory_structure.directories,
              UnorderedElementsAre("node_modules", "node_modules/lib", "venv", "venv/bin", "src"));
}

TEST_F(ProjectStructureAnalyzerTest, DotFilesAreSkippedButAnEnvExtensionCounts) {
  // The whole name is a dot and a word, so this is a hidden file and is skipped; "local.env" has a
  // real extension and is kept.
  project.write(".env", "SECRET=1\n");
  project.write("local.env", "if x\nfor y\n# a note\n\n");
  const auto s = analyze();
  ASSERT_THAT(file_paths(s), ElementsAre("local.env"));
  const auto& f = s.files[0];
  EXPECT_EQ(f.file_type, "environment");
  EXPECT_EQ(f.language, "unknown");
  EXPECT_EQ(f.lines_of_code, 2);
  // Text outside Python is scored by keywords and starts from 0, not 1: one "if" and one "for"
  // make 2.0.
  EXPECT_EQ(f.complexity_score, 2.0);
}

TEST(ProjectStructureKeywords, KeywordsArePlainSubstrings) {
  // "elif" holds "if", "before" holds "for", "iframe" holds "if".
  EXPECT_EQ(ProjectStructureAnalyzer::keyword_complexity("elif before iframe switch try{} catch"), 6.0);
  // The search is case-sensitive, so upper-case keywords count nothing.
  EXPECT_EQ(ProjectStructureAnalyzer::keyword_complexity("IF FOR"), 0.0);
  // Keywords run together, at the very end, cut short, or among other
  // scripts' letters.
  const std::pair<const char*, double> cases[] = {
      {"tryexceptcatchifif", 5.0}, {"x=1;if", 1.0}, {"whil swit exc", 0.0}, {"ñif ЖforЖ", 2.0}, {"", 0.0},
  };
  // The samples hold letters outside ASCII and must be decoded as UTF-8 before the search. In the
  // first one, try, except, catch and two ifs follow one another without gaps and give 5.
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ProjectStructureAnalyzer::keyword_complexity(QString::fromUtf8(text)), expected) << text;
}

TEST_F(ProjectStructureAnalyzerTest, APythonFileThatDoesNotParseKeepsItsNames) {
  project.write("bad.py", "import os\ndef f(:\nclass A:\n");
  const auto s = analyze();
  const auto& f = s.files[0];
  EXPECT_THAT(f.imports, ElementsAre("os"));
  EXPECT_THAT(f.functions, ElementsAre("f"));
  EXPECT_THAT(f.classes, ElementsAre("A"));
  // Names need only the text, but the score needs a tree, so a syntax error gives 0.0 rather than
  // the base of 1.0.
  EXPECT_EQ(f.complexity_score, 0.0);
}

TEST_F(ProjectStructureAnalyzerTest, NoInterpreterScoresPythonZero) {
  project.write("m.py", "def f(a):\n    pass\n");
  // A default-made parse result plays the part of an interpreter that is not there; the file is
  // still listed and its function names still found.
  ProjectStructureAnalyzer no_python([](const QString&) { return zelo::analysis::PythonParseResult{}; },
                                     fixed_settings());
  const auto s = no_python.analyze_project_structure(project.path());
  EXPECT_EQ(s.files[0].complexity_score, 0.0);
  EXPECT_THAT(s.files[0].functions, ElementsAre("f"));
}

// A framework is reported once two different files match its words, so the cases differ in how
// many paths hold a word, not in how often it occurs.
TEST_F(ProjectStructureAnalyzerTest, ArchitectureAndFrameworksFromNames) {
  struct Case {
    std::vector<const char*> files;
    std::vector<const char*> expected;
  } cases[] = {
      // Two paths holding "app" are flask and express at once.
      {{"app/one.txt", "myapp.txt"}, {"flask", "express"}},
      // "controllers" and "models" hold "controller" and "model" too.
      {{"controllers/a.txt", "models/b.txt"}, {"mvc", "mvc_pattern"}},
      {{"controllers/a.txt"}, {}},
      // One file naming two framework words is still one file.
      {{"flask_app.txt"}, {}},
      {{"src/lib/x.txt", "components/pages/y.txt"}, {"layered", "component"}},
  };
  for (const auto& c : cases) {
    // Each case gets a folder of its own; with a shared one, the files of earlier cases would add
    // to the matches of later ones.
    zelo::test::TempDir dir;
    for (const char* f : c.files) dir.write(f, "x");
    const auto s = analyzer().analyze_project_structure(dir.path());
    QStringList expected;
    for (const char* e : c.expected) expected << e;
    // The lists are compared in order, so the frameworks must come in the sequence the table
    // gives.
    EXPECT_EQ(s.architecture_patterns, expected) << c.files.front();
  }
}

TEST_F(ProjectStructureAnalyzerTest, FolderNamesDepthAndSpecialFolders) {
  for (const char* d : {"src", "My_Dir", "CamelCase", "123", "Docs/api", "lower_snake"}) mkdir(d);
  const auto s = analyze();
  const auto& layout = s.directory_structure;
  EXPECT_EQ(layout.depth, 2);
  // "Docs/api" makes two folders, so six mkdir calls give seven. The naming counts below add up to
  // six: src, api and lower_snake are lowercase, My_Dir is snake_case, CamelCase and Docs are
  // mixed_case, and 123 has no letters and fits none.
  EXPECT_EQ(layout.total_directories, 7);
  // "lower_snake" has only lower-case letters: lowercase wins over the underscore.
  EXPECT_THAT(keys(layout.naming_patterns), UnorderedElementsAre("lowercase=3", "snake_case=1", "mixed_case=2"));
  EXPECT_THAT(layout.special_directories, UnorderedElementsAre("src", "Docs"));
}

TEST_F(ProjectStructureAnalyzerTest, MainLanguagesMergeTypesAndKeepFirstSeenOnTies) {
  project.write("a.ts", "x");
  project.write("b.jsx", "x");
  project.write("c.py", "x = 1\n");
  project.write("d.py", "x = 1\n");
  project.write("e.scss", "x");
  project.write("f.md", "x");
  const auto s = analyze();
  // Four languages occur: javascript and python twice, css and text once. Only three are kept, and
  // since css and text tie, the third place depends on which was met first; the test therefore
  // leaves it open.
  ASSERT_EQ(s.main_languages.size(), 3);
  EXPECT_TRUE(s.main_languages.contains("javascript"));
  EXPECT_TRUE(s.main_languages.contains("python"));
  EXPECT_THAT(s.main_languages.mid(0, 2), UnorderedElementsAre("javascript", "python"));
  // The type counts are not merged: typescript and react stay apart here although both count as
  // javascript above.
  EXPECT_THAT(keys(s.file_types), UnorderedElementsAre("typescript=1", "react=1", "python=2", "scss=1", "markdown=1"));
}

TEST_F(ProjectStructureAnalyzerTest, DependenciesByPathTextOrDefinedName) {
  project.write("app/models.py", "class User:\n    pass\n");
  project.write("app/views.py", "from models import User\n");
  project.write("helpers.py", "def tool():\n    pass\n");
  project.write("main.py", "import tool\n");
  project.write("lone.py", "x = 1\n");
  const auto s = analyze();
  // The graph is a sequence of pairs; the hash only allows a lookup by file. Its size shows below
  // that a file without dependencies has an entry too.
  QHash<QString, QStringList> graph;
  for (const auto& [file, deps] : s.dependency_graph) graph.insert(file, deps);
  ASSERT_EQ(graph.size(), 5);
  // "models" is in a path, "User" is a class name.
  EXPECT_THAT(graph.value("app/views.py"), UnorderedElementsAre("app/models.py"));
  // No path contains "tool"; the link comes from the function of that name defined in helpers.py.
  EXPECT_THAT(graph.value("main.py"), UnorderedElementsAre("helpers.py"));
  EXPECT_THAT(graph.value("lone.py"), IsEmpty());
}

TEST_F(ProjectStructureAnalyzerTest, ComplexityFigures) {
  project.write("a.py", "def f(a, b):\n    if a and b:\n        return a\n");
  project.write("b.txt", "if if if if if if if if if if if\n");
  const auto s = analyze();
  ASSERT_TRUE(s.complexity_metrics.has_value());
  const auto& m = *s.complexity_metrics;
  // a.py gives 3.2, and the eleven keywords in b.txt give 11.
  EXPECT_NEAR(m.total_complexity, 14.2, 1e-9);
  EXPECT_NEAR(m.average_complexity, 7.1, 1e-9);
  EXPECT_EQ(m.total_lines_of_code, 4);
  EXPECT_NEAR(m.complexity_per_loc, 14.2 / 4, 1e-9);
  EXPECT_NEAR(m.average_lines_per_file, 2.0, 1e-9);
  // Only b.txt, with 11, counts as complex; 3.2 stays below the threshold.
  EXPECT_EQ(m.complex_files, 1);
}

TEST(ProjectStructureSettings, AFailingSourceKeepsWhatWasReadAndDefaultsTheRest) {
  ProjectStructureAnalyzer a({}, [](StructureSettings& s) {
    // This field is set before the throw and must survive it, while the limit was never reached
    // and must keep its default.
    s.analyze_large_files = true;
    throw std::runtime_error("limit unreadable");
  });
  EXPECT_TRUE(a.settings().analyze_large_files);
  EXPECT_EQ(a.settings().max_content_analysis_bytes, 2097152);
}

// Trees a user's disk can hold: the analysis ends, lists what it can, and
// reads nothing that is not a regular file inside the project.
TEST_F(ProjectStructureAnalyzerTest, HostileTreesEndWithoutReadingOutside) {
  zelo::test::TempDir outside;
  outside.write("secret.py", "def leaked():\n    pass\n");
  // The folders controllers and models would together yield "mvc", so following the "outer" link
  // would show in the patterns as well as in the file list.
  outside.write("controllers/x.py", "def leaked_too():\n    pass\n");
  outside.write("models/y.py", "x = 1\n");
  project.link(outside.path(), "outer");                    // a folder link out
  project.link(outside.file("secret.py"), "inner.py");      // a file link out
  project.link(".", "loop");                                // a folder link to itself
  project.link("b.py", "a.py");                             // a file link loop
  project.link("a.py", "b.py");
  project.link("missing.py", "dangling.py");                // details cannot be read
  // Opening a pipe for reading waits for a writer, and none comes here, so an analysis that tried
  // to read this entry would hang.
  ASSERT_EQ(::mkfifo(QFile::encodeName(project.file("x.py")).constData(), 0600), 0);
  project.write("line\nbreak.py", "def newline_name():\n    pass\n");
  // These bytes are not valid UTF-8, so the name is put together as raw bytes and the file made
  // with open() instead of a QString path.
  const QByteArray bad_name = QFile::encodeName(project.path()) + "/bad\xff\xfe.py";
  {
    const int fd = ::open(bad_name.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x = 1\n", 6), 6);
    ::close(fd);
  }
  QString deep;
  // Names of one letter keep 200 levels to about 400 characters, well within the usual path
  // limits.
  for (int i = 0; i < 200; ++i) deep += (i ? "/d" : "d");
  mkdir(deep);
  project.write(deep + "/bottom.py", "def deepest():\n    pass\n");
  QByteArray binary;
  // As 37 is odd, the products run through all 256 byte values before repeating, 16 rounds in 4096
  // bytes.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) & 0xff);
  project.write("blob.py", binary);

  const auto s = analyze();
  const auto paths = file_paths(s);
  EXPECT_TRUE(paths.contains("x.py"));
  EXPECT_TRUE(paths.contains("inner.py"));
  EXPECT_TRUE(paths.contains("line\nbreak.py"));
  EXPECT_TRUE(paths.contains(deep + "/bottom.py"));
  EXPECT_FALSE(paths.contains("dangling.py"));
  EXPECT_FALSE(paths.contains("a.py"));
  for (const auto& p : paths) EXPECT_FALSE(p.startsWith("outer/") || p.startsWith("loop/")) << p.toStdString();
  // The link is listed as an entry, but an empty function list proves its target outside the
  // project was not read.
  EXPECT_THAT(find_file(s, "inner.py")->functions, IsEmpty());
  EXPECT_THAT(find_file(s, "x.py")->functions, IsEmpty());
  EXPECT_THAT(find_file(s, "line\nbreak.py")->functions, ElementsAre("newline_name"));
  EXPECT_THAT(find_file(s, deep + "/bottom.py")->functions, ElementsAre("deepest"));
  // Whatever the decoder keeps of the bytes scores no more than the base.
  ASSERT_NE(find_file(s, "blob.py"), nullptr);
  EXPECT_LE(find_file(s, "blob.py")->complexity_score, 1.0);
  // The chain has 200 folders; the file at the bottom adds no level, and neither does the
  // self-link "loop".
  EXPECT_EQ(s.directory_structure.depth, 200);
  // The linked folders are not the project's folders.
  EXPECT_FALSE(s.directory_structure.directories.contains("outer"));
  EXPECT_FALSE(s.architecture_patterns.contains("mvc"));
  // The temporary folder cannot remove a name that is not UTF-8.
  ::unlink(bad_name.constData());
}
