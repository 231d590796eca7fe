/*
 * Tests python_text_chunks, which pulls comments and plain string literals out of Python source as
 * pairs of line and text. One table of small sources feeds two checks: CasesTable compares the
 * lexer with chunks written by hand, and the fixture compares it with what the tokenize and ast
 * modules of a real interpreter give. The fixture hands sources or paths to a python3 process
 * through JSON files, then brings both results to the same form before comparing them. A last test
 * runs the same comparison over the interpreter's own library modules. Where no python3 is found,
 * the fixture's tests are skipped and only the handwritten expectations apply.
 */
#include "core/diagnostics/python_text_chunks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

using namespace zelo::diagnostics;

namespace zelo::diagnostics {
// GoogleTest finds this by argument-dependent lookup, so it must sit in the namespace of
// TextChunk; declared elsewhere, it would be passed over and failures would not show the line and
// text.
void PrintTo(const TextChunk& c, std::ostream* os) { *os << "(" << c.line << ", \"" << c.text.toStdString() << "\")"; }
}  // namespace zelo::diagnostics

namespace {

// One source and the chunks it must give. Lines count from 1 and name the line where a comment or
// literal starts, even if the literal runs on. The flag comes last with a default, so that rows
// leave it out unless they opt out of the Python comparison.
struct ChunkCase {
  const char* why;
  const char* source;
  TextChunks expected;
  // False where Python 3.11's tokenizer reads the text differently on
  // purpose: same-quote nesting in formatted literals (newer Python), and
  // the lexer stopping at an unterminated one-line string.
  bool compare_with_python = true;
};

// Decodes the texts as UTF-8, as the tests do with the sources, so that non-ASCII rows compare
// equal letter for letter.
TextChunks chunks(std::initializer_list<std::pair<int, const char*>> list) {
  TextChunks out;
  for (const auto& [line, text] : list) out.push_back({line, QString::fromUtf8(text)});
  return out;
}

// Built once on the first call and kept until the program ends. TheCasesTable stores pointers to
// the rows, so returning a fresh vector by value would leave those pointers dangling.
const std::vector<ChunkCase>& chunk_cases() {
  static const std::vector<ChunkCase> cases = {
      {"a comment loses its hashes and blanks", "#  hello  \n##   ## twice\n#\n#   \n",
       chunks({{1, "hello"}, {2, "## twice"}})},
      {"code, a string and a comment on one line", "x = 'a b'  # c d\n", chunks({{1, "a b"}, {1, "c d"}})},
      {"a hash inside a string is text", "s = '# not a comment'\n", chunks({{1, "# not a comment"}})},
      {"empty and blank strings give nothing", "a = ''\nb = '   '\nc = \"\"\"\n\"\"\"\n", {}},
      {"prefixes in any case", "a = r'\\n'\nb = R\"\\d\"\nc = u'x'\nd = U'y'\n",
       chunks({{1, "\\n"}, {2, "\\d"}, {3, "x"}, {4, "y"}})},
      {"byte literals give nothing", "a = b'x'\nb = Br'x'\nc = rB\"x\"\nd = B'''x'''\n", {}},
      {"formatted literals give nothing", "a = f'x'\nb = F'x'\nc = fR'x'\nd = Rf'x'\ne = f'''x'''\n", {}},
      {"a name that is not a prefix stays a name", "a = ur'x'\nb = bu'y'\nc = xf'z'\n",
       chunks({{1, "x"}, {2, "y"}, {3, "z"}})},
      {"triple quotes hold quotes and line ends", "s = '''it's \"here\"\nand there'''\n",
       chunks({{1, "it's \"here\"\nand there"}})},
      {"escapes resolved", "s = 'A\\x41\\u0042\\U00000043\\103\\1010\\n\\\\\\'\\\"'\n",
       chunks({{1, "AABCCA0\n\\'\""}})},
      {"control escapes", "s = '<\\a\\b\\f\\v\\t\\r>'\n", chunks({{1, "<\a\b\f\v\t\r>"}})},
      {"unknown escapes keep their backslash", "s = '\\d\\q\\8'\n", chunks({{1, "\\d\\q\\8"}})},
      {"a refused escape drops that literal only", "a = '\\x4g'\nb = '\\U00110000'\nc = 'kept'\n",
       chunks({{3, "kept"}})},
      {"a raw string keeps backslashes and escaped quotes", "s = r'a\\'b\\\\'\n", chunks({{1, "a\\'b\\\\"}})},
      {"a continued one-line string reports at its first line", "s = 'one \\\ntwo'\n# after\n",
       chunks({{1, "one two"}, {3, "after"}})},
      {"a continued raw string keeps the backslash and line end", "s = r'one \\\ntwo'\n",
       chunks({{1, "one \\\ntwo"}})},
      {"a continuation line outside strings", "x = 1 + \\\n    2  # after\n", chunks({{2, "after"}})},
      {"implicitly joined literals are read one by one", "x = ('first'\n     'second')\n",
       chunks({{1, "first"}, {2, "second"}})},
      {"a docstring reports at its first line", "def f():\n    \"\"\"Title.\n\n    Body.\n    \"\"\"\n# end\n",
       chunks({{2, "Title.\n\n    Body."}, {6, "end"}})},
      {"nested formatted literals are skipped whole", "x = f\"{f'{y}'}\" + 'after'\n", chunks({{1, "after"}})},
      {"format specs with nested fields", "x = f'{y!r:>{width}} {z}' 'tail'\n", chunks({{1, "tail"}})},
      {"doubled braces are text", "x = f'{{not a field}}' 'tail'\n", chunks({{1, "tail"}})},
      {"other quotes inside a field", "x = f\"{d['k']}\"  # c\n", chunks({{1, "c"}})},
      {"a formatted literal over several lines", "x = f\"\"\"\n{y}\n\"\"\"\n# c\n", chunks({{4, "c"}})},
      {"the same quote nested in a field", "x = f\"{d[\"k\"]}\" 'tail'\n# c\n", chunks({{1, "tail"}, {2, "c"}}),
       false},
      {"a formatted literal nested with the same quote", "x = f'{f'{y}'}' 'tail'\n", chunks({{1, "tail"}}),
       false},
      {"an unterminated one-line string stops the reading", "# a\ns = 'b\n# c\n", chunks({{1, "a"}}), false},
      {"an unterminated triple-quoted string stops the reading", "# a\ns = \"\"\"b\n# c\n", chunks({{1, "a"}})},
      {"an unterminated formatted literal stops the reading", "# a\ns = f'{x\n# c\n", chunks({{1, "a"}}), false},
      {"CRLF line ends", "# a\r\nx = 'b\\\r\nc'\r\n# d\r\n", chunks({{1, "a"}, {2, "bc"}, {4, "d"}})},
      {"non-ASCII names and text", "ağaç = 'kitaplarımızdan'  # İnsanlar\n",
       chunks({{1, "kitaplarımızdan"}, {1, "İnsanlar"}})},
      {"a number before a string", "x = 1 if y else'no'\n", chunks({{1, "no"}})},
  };
  return cases;
}

}  // namespace

TEST(PythonTextChunks, CasesTable) {
  for (const ChunkCase& c : chunk_cases()) {
    EXPECT_EQ(python_text_chunks(QString::fromUtf8(c.source)), c.expected) << c.why;
  }
}

// A table row for this would prove nothing against Python, since both sides of that comparison
// leave out text holding such an escape. The expected text is therefore spelled out here.
TEST(PythonTextChunks, NamedEscapesStayAsWritten) {
  EXPECT_EQ(python_text_chunks(QStringLiteral("s = '\\N{BULLET} dot'\n")), chunks({{1, "\\N{BULLET} dot"}}));
}

// The same chunks as Python's own tokenizer and literal reader, over the
// table above and over the interpreter's standard library.
class PythonTextChunksAgainstPython : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // Skipping inside SetUp also keeps the test body from running, so the tests can rely on
    // python_ being a usable path.
    if (python_.isEmpty()) GTEST_SKIP() << "no python3 on PATH";
  }

  // Python's chunks of each source, or null for a source it cannot read.
  // Lone surrogates become U+FFFD, and literals written with "\N{" are left
  // out (the lexer keeps those escapes as written).
  nlohmann::json python_chunks(const QStringList& sources_or_paths, bool paths) {
    // The script reads a JSON array from argv[1], writes one result per item in the same order to
    // argv[2], and takes argv[3] as the mode. Tokens arrive one at a time, so an error in the
    // tokenizer ends the loop but keeps the chunks already found, which is what the rows with
    // unterminated literals rely on. A literal that literal_eval refuses is dropped alone, and
    // bytes give no chunk because only str values pass.
    static const char* script = R"PY(
import ast, io, json, re, sys, tokenize
def fix(v):
    return v.encode('utf-16', 'surrogatepass').decode('utf-16', 'replace')
def chunks(src):
    out = []
    try:
        for tok in tokenize.generate_tokens(io.StringIO(src).readline):
            if tok.type == tokenize.COMMENT:
                t = tok.string.lstrip('#').strip()
                if t: out.append([tok.start[0], fix(t)])
            elif tok.type == tokenize.STRING:
                s = tok.string
                prefix = s[:len(s) - len(s.lstrip('bBrRuUfF'))].lower()
                if 'f' in prefix or '\\N{' in s:
                    continue
                try:
                    v = ast.literal_eval(s)
                except Exception:
                    continue
                if isinstance(v, str) and v.strip():
                    out.append([tok.start[0], fix(v.strip())])
    except (tokenize.TokenError, SyntaxError, IndentationError):
        pass
    return out
items = json.load(open(sys.argv[1], encoding='utf-8'))
result = []
for item in items:
    if sys.argv[3] == 'paths':
        try:
            item = open(item, encoding='utf-8').read()
        except (UnicodeDecodeError, OSError):
            result.append(None)
            continue
    result.append(chunks(item))
open(sys.argv[2], 'w', encoding='utf-8').write(json.dumps(result, ensure_ascii=False))
)PY";
    nlohmann::json input = nlohmann::json::array();
    // toStdString gives UTF-8, which dump() below needs: it throws on a string that is not valid
    // UTF-8.
    for (const QString& s : sources_or_paths) input.push_back(s.toStdString());
    // Sources travel in a file because whole sources, or hundreds of paths, could exceed the
    // length limit of a command line.
    const QString in = dir_.write(QStringLiteral("in.json"), QByteArray::fromStdString(input.dump()));
    const QString out = dir_.file(QStringLiteral("out.json"));
    QProcess process;
    process.start(python_, {QStringLiteral("-c"), QString::fromUtf8(script), in, out,
                            paths ? QStringLiteral("paths") : QStringLiteral("sources")});
    // Waits up to three minutes. An ASSERT macro cannot stand here, as it returns void and this
    // method returns a value; the failure is recorded and the method goes on.
    EXPECT_TRUE(process.waitForFinished(180000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QFile file(out);
    // With no output file the empty array fails the callers' size check, so they stop before
    // indexing into it.
    if (!file.open(QIODevice::ReadOnly)) return nlohmann::json::array();
    return nlohmann::json::parse(file.readAll().toStdString());
  }

  // The lexer's chunks in the same form.
  static TextChunks comparable(const TextChunks& found) {
    TextChunks out;
    // Takes a copy, since the loop below edits the text in place.
    for (TextChunk c : found) {
      if (c.text.contains(QLatin1String("\\N{"))) continue;
      for (int i = 0; i < c.text.size(); ++i) {
        const QChar ch = c.text.at(i);
        // A surrogate counts as paired only if its neighbour completes it. For D800 D800 DC00 the
        // first unit is followed by another high one and becomes U+FFFD, while the second and
        // third pair up and stay. This matches the script's fix(), which decodes UTF-16 with
        // replacement.
        const bool paired = ch.isHighSurrogate() ? i + 1 < c.text.size() && c.text.at(i + 1).isLowSurrogate()
                                                 : ch.isLowSurrogate() && i > 0 && c.text.at(i - 1).isHighSurrogate();
        if (ch.isSurrogate() && !paired) c.text[i] = QChar(0xFFFD);
      }
      out.push_back(c);
    }
    return out;
  }

  // Reads entries of the form [line, text]. A null would iterate as an empty list and pass for "no
  // chunks", so callers must sort out null results first.
  static TextChunks from_json(const nlohmann::json& list) {
    TextChunks out;
    for (const auto& c : list) out.push_back({c[0].get<int>(), QString::fromStdString(c[1].get<std::string>())});
    return out;
  }

  // Set by SetUp before each test body.
  QString python_;
  // GoogleTest builds a new fixture object for each test, so in.json and out.json are not shared
  // between tests.
  zelo::test::TempDir dir_;
};

TEST_F(PythonTextChunksAgainstPython, TheCasesTable) {
  QStringList sources;
  // Runs parallel to sources: both grow only for rows that are compared, so index i means the same
  // row in sources, compared and expected.
  std::vector<const ChunkCase*> compared;
  for (const ChunkCase& c : chunk_cases()) {
    if (!c.compare_with_python) continue;
    sources << QString::fromUtf8(c.source);
    compared.push_back(&c);
  }
  const nlohmann::json expected = python_chunks(sources, false);
  // Must stop the test on a mismatch, because operator[] on a const JSON array does not check its
  // bounds.
  ASSERT_EQ(expected.size(), compared.size());
  for (size_t i = 0; i < compared.size(); ++i) {
    EXPECT_EQ(comparable(python_text_chunks(sources[int(i)])), from_json(expected[i])) << compared[i]->why;
  }
}

TEST_F(PythonTextChunksAgainstPython, TheStandardLibrary) {
  QProcess where;
  where.start(python_, {QStringLiteral("-c"), QStringLiteral("import sysconfig; print(sysconfig.get_path('stdlib'))")});
  ASSERT_TRUE(where.waitForFinished(30000));
  // print ends the path with a line end, which trimmed() removes; left in, the path would name no
  // directory.
  const QDir stdlib(QString::fromUtf8(where.readAllStandardOutput()).trimmed());
  QStringList paths;
  // entryList does not descend, so only modules directly in the library directory are read, not
  // those inside packages.
  for (const QString& name : stdlib.entryList({QStringLiteral("*.py")}, QDir::Files, QDir::Name))
    paths << stdlib.filePath(name);
  // Guards against a wrong directory: if the process printed nothing, QDir would stand for the
  // current directory and the test could pass on few files or none.
  ASSERT_GT(paths.size(), 50) << stdlib.path().toStdString();
  const nlohmann::json expected = python_chunks(paths, true);
  ASSERT_EQ(expected.size(), size_t(paths.size()));
  int compared = 0;
  for (qsizetype i = 0; i < paths.size(); ++i) {
    // The script gives null for a file it could not open or decode as UTF-8. Such a file is
    // neither compared nor counted.
    if (expected[i].is_null()) continue;
    QFile file(paths[i]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const TextChunks mine = comparable(python_text_chunks(QString::fromUtf8(file.readAll())));
    const TextChunks theirs = from_json(expected[i]);
    // Counted before the comparison, so files that differ count as compared too.
    ++compared;
    if (mine == theirs) continue;
    // Name the first difference rather than printing two whole files.
    size_t k = 0;
    while (k < mine.size() && k < theirs.size() && mine[k] == theirs[k]) ++k;
    // Records a failure without leaving the loop, so one run names every differing file. When one
    // list is a prefix of the other, k equals the shorter length and that side prints "none".
    ADD_FAILURE() << paths[i].toStdString() << ": chunk " << k << " differs: lexer "
                  << (k < mine.size() ? ::testing::PrintToString(mine[k]) : "none") << ", Python "
                  << (k < theirs.size() ? ::testing::PrintToString(theirs[k]) : "none");
  }
  // The earlier check counts the files found; this one makes sure that null results did not leave
  // too few of them compared.
  EXPECT_GT(compared, 50);
}
