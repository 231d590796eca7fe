/*
 * Drives a service that sends Python source to a helper process running a Python interpreter and
 * reads back a status with an error, an outline or a flat tree. The first tests check the answers:
 * wording and positions of errors, breadth-first order, parent links, and the extra facts a caller
 * may ask for. The later ones check the helper's life: a missing interpreter, a time-out, an
 * interrupt, a killed process and several threads sharing one service. A service built with
 * default options needs a working Python on the machine, and so does a test that switches to
 * "python3" halfway.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <csignal>
#include <future>
#include <map>
#include <sys/types.h>
#include <signal.h>
#include <thread>
#include <unistd.h>
#include <tuple>
#include <vector>

#include "core/analysis/python_syntax_service.h"
#include "support/process_table.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

using namespace zelo::analysis;
using namespace std::chrono_literals;
using Status = PythonParseResult::Status;

namespace {

// Clearing the fallbacks matters: with the default list, a missing interpreter would be replaced
// by python3 and the request would be answered after all.
PythonSyntaxServiceOptions only(const QString& interpreter) {
  PythonSyntaxServiceOptions o;
  o.interpreter = interpreter;
  o.fallback_interpreters.clear();
  return o;
}

// An "interpreter" that announces itself and then never answers.
QString silent_interpreter(const zelo::test::TempDir& dir) {
  // The ready line gets a request past the start, so it is the answer that never comes. With exec
  // the shell becomes the sleep, leaving one process to end instead of a shell with a child.
  const QString path = dir.write("silent-python", "#!/bin/sh\necho '{\"ready\": true}'\nexec sleep 30\n");
  // Adds the owner's execute bit to the permissions the file already has; without it the script
  // could not be started as a program.
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
  return path;
}

}  // namespace

TEST(PythonSyntaxService, ParsesWithPythonsOwnWording) {
  PythonSyntaxService service;
  EXPECT_EQ(service.parse("x = 1\n").status, Status::Parsed);

  const auto error = service.parse("x = (");
  EXPECT_EQ(error.status, Status::SyntaxError);
  // The text is the interpreter's own, compared word for word, so these strings depend on the
  // Python that is installed.
  EXPECT_EQ(error.message, "'(' was never closed");
  EXPECT_EQ(error.line, 1);
  // Error columns count from 1: in "x = (" the bracket is the fifth character. The tree's columns,
  // tested further down, count from 0.
  EXPECT_EQ(error.column, 5);

  const auto indent = service.parse("if x:\npass\n");
  EXPECT_EQ(indent.status, Status::SyntaxError);
  EXPECT_EQ(indent.message, "expected an indented block after 'if' statement on line 1");
  EXPECT_EQ(indent.line, 2);

  // Non-ASCII text survives the pipe both ways.
  const auto unicode = service.outline("def çay():\n    \"\"\"Türkçe ☕\"\"\"\n");
  // The assertions stop the test here on failure, because the next lines index the first node and
  // an empty list would make that undefined.
  ASSERT_EQ(unicode.status, Status::Parsed);
  ASSERT_EQ(unicode.nodes.size(), 1u);
  EXPECT_EQ(unicode.nodes[0].definition.name, "çay");
  EXPECT_EQ(unicode.nodes[0].definition.docstring, QStringLiteral("Türkçe ☕"));
}

// The grammar lets these through; Python refuses them before the file
// runs, and so does the compile check, with Python's words and line.
TEST(PythonSyntaxService, CompileRefusesWhatOnlyTheCompilerSees) {
  PythonSyntaxService service;
  struct Case {
    const char* code;
    const char* message;  // empty: compiles
    // Stays 0 for the cases that compile; the loop moves on before it would compare the line.
    int line = 0;
  } cases[] = {
      {"def f(xs):\n    return [(yield x) for x in xs]\n", "'yield' inside list comprehension", 2},
      {"def f(xs):\n    return [await x for x in xs]\n", "asynchronous comprehension outside of an asynchronous function",
       2},
      {"def f(xs):\n    return [(x := 1) for x in xs]\n",
       "assignment expression cannot rebind comprehension iteration variable 'x'", 2},
      {"class K:\n    v = [(y := 1) for x in range(2)]\n",
       "assignment expression within a comprehension cannot be used in a class body", 2},
      {"x = 1\nreturn x\n", "'return' outside function", 2},
      {"nonlocal x\n", "nonlocal declaration not allowed at module level", 1},
      {"def f(a, a):\n    pass\n", "duplicate argument 'a' in function definition", 1},
      // What runs compiles: an awaited comprehension in an async function,
      // a yield of the function's own.
      {"async def f(xs):\n    return [await x for x in xs]\n", ""},
      {"def f(xs):\n    for x in xs:\n        yield x\n", ""},
  };
  for (const auto& c : cases) {
    // Shows that the refusal below comes from the compile step alone: the same text passes parse()
    // first.
    EXPECT_EQ(service.parse(c.code).status, Status::Parsed) << c.code;
    const auto compiled = service.compile(c.code);
    if (*c.message == 0) {
      EXPECT_EQ(compiled.status, Status::Parsed) << c.code << compiled.message.toStdString();
      continue;
    }
    EXPECT_EQ(compiled.status, Status::SyntaxError) << c.code;
    EXPECT_EQ(compiled.message, c.message) << c.code;
    EXPECT_EQ(compiled.line, c.line) << c.code;
  }
  // A parse error is still reported as the parser words it.
  const auto broken = service.compile("x = (");
  EXPECT_EQ(broken.status, Status::SyntaxError);
  EXPECT_EQ(broken.message, "'(' was never closed");
}

// The source has four top-level statements, which take places 0 to 3. Only then come the nested
// ones: the method of K at 4 and the import inside top() at 5, although the method is written
// before top().
TEST(PythonSyntaxService, OutlineListsImportsAndDefinitionsBreadthFirst) {
  PythonSyntaxService service;
  const auto r = service.outline(
      "import a.b as c, d\nfrom ..m import x, y\n\n\nclass K:\n    @staticmethod\n    def inner(p, /, q, *r, s):\n"
      "        pass\n\n\nasync def top():\n    from . import z\n");
  ASSERT_EQ(r.status, Status::Parsed);
  ASSERT_EQ(r.nodes.size(), 6u);
  // The names are the imported modules, not their aliases: "a.b as c" is listed as "a.b".
  EXPECT_EQ(r.nodes[0].import.names, (QStringList{"a.b", "d"}));
  EXPECT_FALSE(r.nodes[0].import.is_from);
  EXPECT_TRUE(r.nodes[1].import.is_from);
  EXPECT_EQ(r.nodes[1].import.module, "m");
  // The level counts the leading dots, which are not part of the module: "..m" gives module "m"
  // and level 2, while "from . import z" gives an empty module and level 1.
  EXPECT_EQ(r.nodes[1].import.level, 2);
  EXPECT_EQ(r.nodes[2].definition.kind, "class");
  EXPECT_EQ(r.nodes[3].definition.kind, "async_function");
  const auto& inner = r.nodes[4].definition;
  EXPECT_EQ(inner.name, "inner");
  EXPECT_EQ(inner.line, 7);
  EXPECT_EQ(inner.end_line, 8);
  EXPECT_EQ(inner.decorators, QStringList{"staticmethod"});
  // Of p, q, r and s only q is listed: the positional-only, starred and keyword-only parameters
  // are left out.
  EXPECT_EQ(inner.arguments, QStringList{"q"});
  EXPECT_FALSE(inner.docstring.has_value());
  EXPECT_TRUE(r.nodes[5].import.module.isEmpty());
  EXPECT_EQ(r.nodes[5].import.level, 1);
}

TEST(PythonSyntaxService, TreeListsAnalysedNodesWithParentLinks) {
  PythonSyntaxService service;
  const auto r = service.tree(
      "import os as o, sys\n"
      "if a and b or c:\n"
      "    Y = 2\n"
      "async def f(p, q):\n"
      "    pass\n");
  ASSERT_EQ(r.status, Status::Parsed);
  // Gives the index of the first node of that kind, or -1. An empty name matches any node, so
  // callers assert the result is not negative before they index with it.
  auto find = [&](const QString& kind, const QString& name = {}) -> int {
    for (size_t i = 0; i < r.tree.size(); ++i) {
      if (r.tree[i].kind == kind && (name.isEmpty() || r.tree[i].name == name)) return static_cast<int>(i);
    }
    return -1;
  };
  const int import = find("Import");
  ASSERT_GE(import, 0);
  // An import without "as" keeps its pair, with an empty second half.
  EXPECT_EQ(r.tree[import].aliases, (std::vector<std::pair<QString, QString>>{{"os", "o"}, {"sys", ""}}));
  const int block = find("If");
  ASSERT_GE(block, 0);
  EXPECT_EQ(r.tree[block].line, 2);
  EXPECT_EQ(r.tree[block].end_line, 3);
  // The stored name sits inside the if; the "and" inside the "or".
  const int stored = find("Name", "Y");
  ASSERT_GE(stored, 0);
  EXPECT_EQ(r.tree[stored].context, "Store");
  EXPECT_EQ(r.tree[stored].parent, block);
  // Columns here count from 0: four spaces stand before Y.
  EXPECT_EQ(r.tree[stored].column, 4);
  // "a and b or c" parses as an Or holding an And. Breadth-first order lists the outer one first,
  // so the first BoolOp found is the Or, whose parent is the if.
  const int inner = find("BoolOp");
  ASSERT_GE(inner, 0);
  EXPECT_EQ(r.tree[inner].op, "Or");
  EXPECT_EQ(r.tree[inner].parent, block);
  const int def = find("AsyncFunctionDef", "f");
  ASSERT_GE(def, 0);
  EXPECT_EQ(r.tree[def].argument_count, 2);
  // Breadth-first: every parent stands before its children.
  for (size_t i = 0; i < r.tree.size(); ++i) EXPECT_LT(r.tree[i].parent, static_cast<int>(i));
  EXPECT_TRUE(r.builtins.contains("print"));
  EXPECT_TRUE(r.builtins.contains("len"));

  EXPECT_EQ(service.tree("def (").status, Status::SyntaxError);
  EXPECT_TRUE(service.tree("def (").tree.empty());
}

TEST(PythonSyntaxService, NarrowedTreeKeepsOrderAndLinksToListedAncestors) {
  PythonSyntaxService service;
  const QString code =
      "import os\n"
      "from m import n as o\n"
      "def f(p):\n"
      "    if p and os:\n"
      "        Q = [R for R in p if (S := R) or n]\n"
      "        del Q\n"
      "    with o() as T:\n"
      "        print(T)\n";
  const auto whole = service.tree(code);
  // The same source with the three switches off; the whole list serves as the reference from which
  // the expected narrow one is worked out.
  const auto narrow = service.tree(code, PythonTreeOptions{false, false, false});
  ASSERT_EQ(whole.status, Status::Parsed);
  ASSERT_EQ(narrow.status, Status::Parsed);
  EXPECT_TRUE(narrow.builtins.isEmpty());
  EXPECT_FALSE(whole.builtins.isEmpty());

  // The narrowed list is the whole list without loaded or deleted names
  // and imports, in the same order; each parent is the nearest kept one.
  std::vector<int> kept_at(whole.tree.size(), -1);
  std::vector<size_t> kept;
  for (size_t i = 0; i < whole.tree.size(); ++i) {
    const auto& n = whole.tree[i];
    const bool dropped = n.kind == "Import" || n.kind == "ImportFrom" || (n.kind == "Name" && n.context != "Store");
    if (dropped) continue;
    // Must come before the push: the size at this moment is the place the node is about to take.
    kept_at[i] = static_cast<int>(kept.size());
    kept.push_back(i);
  }
  ASSERT_EQ(narrow.tree.size(), kept.size());
  for (size_t j = 0; j < kept.size(); ++j) {
    const auto& w = whole.tree[kept[j]];
    const auto& n = narrow.tree[j];
    EXPECT_EQ(n.kind, w.kind);
    EXPECT_EQ(n.name, w.name);
    EXPECT_EQ(n.context, w.context);
    EXPECT_EQ(n.op, w.op);
    EXPECT_EQ(n.argument_count, w.argument_count);
    EXPECT_EQ(std::make_tuple(n.line, n.column, n.end_line), std::make_tuple(w.line, w.column, w.end_line));
    // Parent indexes of the two lists differ, so the expected link is found in the whole list,
    // climbing past dropped nodes until a kept one or the top is reached, and is then translated
    // through kept_at.
    int parent = w.parent;
    while (parent >= 0 && kept_at[static_cast<size_t>(parent)] < 0) parent = whole.tree[static_cast<size_t>(parent)].parent;
    EXPECT_EQ(n.parent, parent < 0 ? -1 : kept_at[static_cast<size_t>(parent)]) << n.kind.toStdString();
  }
  QStringList stored;
  for (const auto& n : narrow.tree) {
    if (n.kind == "Name") stored << n.name;
  }
  // Depth decides the order, not the line. Q and T are equally deep, so T follows Q although the
  // comprehension is written before it; R sits deeper, as the comprehension's target, and S deeper
  // still, in its condition.
  EXPECT_EQ(stored, (QStringList{"Q", "T", "R", "S"}));
}

// Asked for, each function says whether its own body gives a value; classes
// and other nodes say nothing, and without the question no node does.
TEST(PythonSyntaxService, FunctionResultsWhenAsked) {
  PythonSyntaxService service;
  const QString code =
      "def plain(a):\n    def inner():\n        return 1\n    print(a)\n"
      "class K:\n    def gen(self):\n        yield self\n"
      "async def fetch():\n    return await thing()\n";
  PythonTreeOptions asked;
  asked.function_results = true;
  const auto with = service.tree(code, asked);
  ASSERT_EQ(with.status, Status::Parsed);
  std::map<QString, std::optional<bool>> gives;
  for (const auto& n : with.tree) {
    // Name nodes are skipped because a variable also carries a name; what remains is keyed by the
    // function's or class's own name.
    if (!n.name.isEmpty() && n.kind != "Name") gives[n.name] = n.gives_value;
  }
  // plain() stays false although the function nested in it returns 1: a return counts only for the
  // innermost function around it. A yield counts as giving a value too, as in gen().
  EXPECT_EQ(gives, (std::map<QString, std::optional<bool>>{
                       {"plain", false}, {"inner", true}, {"K", std::nullopt}, {"gen", true}, {"fetch", true}}));
  for (const auto& n : service.tree(code).tree) EXPECT_FALSE(n.gives_value.has_value()) << n.name.toStdString();
}

TEST(PythonSyntaxService, NeverRunsTheCodeItParses) {
  zelo::test::TempDir dir;
  const QString marker = dir.file("ran");
  PythonSyntaxService service;
  // Default arguments and metaclass expressions are evaluated when a definition is executed,
  // before any call, so running even the definitions would create the marker. One arg() call fills
  // all three places, since it replaces each occurrence of %1.
  const QString code = QStringLiteral(
      "open(%1, 'w').write('x')\n"
      "def f(a=open(%1, 'w')):\n"
      "    pass\n"
      "class C(metaclass=open(%1, 'w')):\n"
      "    pass\n")
                           .arg("'" + marker + "'");
  EXPECT_EQ(service.outline(code).status, Status::Parsed);
  EXPECT_EQ(service.compile(code).status, Status::Parsed);
  EXPECT_FALSE(QFile::exists(marker));
}

// Asked for, try statements are listed like blocks, each with its span and
// as the parent of what it holds; without the question none is.
TEST(PythonSyntaxService, TryStatementsWhenAsked) {
  PythonSyntaxService service;
  const QString code =
      "try:\n    a = 1\nexcept* ValueError:\n    pass\n"
      "def f():\n    try:\n        b = 2\n    finally:\n        pass\n";
  PythonTreeOptions asked;
  asked.try_statements = true;
  const auto with = service.tree(code, asked);
  ASSERT_EQ(with.status, Status::Parsed);
  std::vector<std::tuple<QString, int, int>> tries;
  std::map<QString, QString> parent_of;
  for (const auto& n : with.tree) {
    // "except*" makes a node of a kind of its own, TryStar, so both kinds are collected. The spans
    // reach the last line of the last clause: 1 to 4 for the first, 6 to 9 for the second.
    if (n.kind == "Try" || n.kind == "TryStar") tries.emplace_back(n.kind, n.line, n.end_line);
    if (n.kind == "Name") parent_of[n.name] = n.parent < 0 ? QString() : with.tree[static_cast<size_t>(n.parent)].kind;
  }
  EXPECT_EQ(tries, (std::vector<std::tuple<QString, int, int>>{{"TryStar", 1, 4}, {"Try", 6, 9}}));
  EXPECT_EQ(parent_of["a"], "TryStar");
  EXPECT_EQ(parent_of["b"], "Try");
  // Comparing the first three letters rules out Try and TryStar in one go.
  for (const auto& n : service.tree(code).tree) EXPECT_NE(n.kind.left(3), "Try") << n.kind.toStdString();
}

TEST(PythonSyntaxService, WithoutAnInterpreterRequestsAreUnavailable) {
  PythonSyntaxService service(only("/nonexistent/python3"));
  EXPECT_FALSE(service.available());
  // Broken source is used on purpose: Unavailable instead of SyntaxError shows that nothing has
  // judged the text.
  EXPECT_EQ(service.parse("x = (").status, Status::Unavailable);
  // Setting a working interpreter takes effect at once.
  service.set_interpreter("python3");
  EXPECT_EQ(service.parse("x = (").status, Status::SyntaxError);
}

TEST(PythonSyntaxService, FallsBackToPython3WhenTheChosenInterpreterIsMissing) {
  PythonSyntaxServiceOptions o;
  // The fallback list keeps its default here, which is what lets the request succeed.
  o.interpreter = "/nonexistent/python3";
  PythonSyntaxService service(o);
  EXPECT_EQ(service.parse("x = 1").status, Status::Parsed);
}

TEST(PythonSyntaxService, ATimedOutRequestEndsTheHelperAndTheNextStartsAnew) {
  zelo::test::TempDir dir;
  auto o = only(silent_interpreter(dir));
  // Long enough for python3 on a busy machine to answer the second request
  // (the silent helper of the first waits for all of it).
  o.request_timeout = 3s;
  PythonSyntaxService service(o);
  const auto r = service.parse("x = 1");
  EXPECT_EQ(r.status, Status::Unavailable);
  // The process that missed its time-out is given up together with its pid, so the next request
  // gets a new one.
  EXPECT_FALSE(service.helper_pid().has_value());

  service.set_interpreter("python3");
  EXPECT_EQ(service.parse("x = 1").status, Status::Parsed);
}

// An interrupt ends a request that waits for its answer or for its helper's
// start (the close of the window does this, so that a parse of a very large
// file or an interpreter slow to start on a busy machine does not hold it),
// well before the request's own time-outs; the half-started or silent helper
// goes, and the next request starts anew.
TEST(PythonSyntaxService, AnInterruptEndsTheWaitingRequestAndTheNextStartsAnew) {
  const struct {
    const char* waits_for;
    const char* script;
  } cases[] = {
      {"the answer", "#!/bin/sh\necho '{\"ready\": true}'\nexec sleep 600\n"},
      {"the helper's start", "#!/bin/sh\nexec sleep 600\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waits_for);
    zelo::test::TempDir dir;
    const QString path = dir.write("slow-python", c.script);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    auto o = only(path);
    // Both limits are far beyond the wait below, so a request that ends early was ended by the
    // interrupt and not by a time-out.
    o.request_timeout = 10min;
    o.start_timeout = 10min;
    PythonSyntaxService service(o);
    // parse() blocks, so it runs on a second thread. The future is declared after the service and
    // is therefore destroyed first; its destructor waits for the call to end, so the thread cannot
    // outlive the service it uses.
    auto waiting = std::async(std::launch::async, [&] { return service.parse("x = 1"); });
    // An interrupt ends the requests waiting at the moment it is made; the
    // request above may not have begun yet, so interrupt until it has ended.
    const auto give_up = std::chrono::steady_clock::now() + zelo::test::kHangGuard;
    while (waiting.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) {
      service.interrupt();
    }
    // Must hold before get(), which would otherwise block until the request ended.
    ASSERT_EQ(waiting.wait_for(0ms), std::future_status::ready) << "the request outlived its interrupts";
    const PythonParseResult r = waiting.get();
    EXPECT_EQ(r.status, Status::Unavailable);
    EXPECT_EQ(r.message, QStringLiteral("interrupted"));
    EXPECT_FALSE(service.helper_pid().has_value()) << "a late answer must not reach the next request";
    // Looks for a living child of this test process called "sleep", the name the script takes
    // through exec. Zombies do not count, and the check is repeated because a process may take a
    // moment to go.
    EXPECT_TRUE(zelo::test::wait_until([] {
      for (const auto& [pid, entry] : zelo::test::process_table())
        if (entry.parent == ::getpid() && entry.name == QLatin1String("sleep") && entry.state != QLatin1Char('Z'))
          return false;
      return true;
    })) << "the helper was left running";

    service.set_interpreter("python3");
    EXPECT_EQ(service.parse("x = (").status, Status::SyntaxError);
  }
}

TEST(PythonSyntaxService, ADeadHelperIsRestarted) {
  PythonSyntaxService service;
  ASSERT_EQ(service.parse("x = 1").status, Status::Parsed);
  const auto pid = service.helper_pid();
  ASSERT_TRUE(pid.has_value());
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  // Signal 0 only asks whether the process exists. That still succeeds for a killed child nobody
  // has reaped, so the wait also ends once the service itself reports no helper.
  zelo::test::wait_until([&] { return ::kill(*pid, 0) != 0 || !service.helper_pid(); });

  EXPECT_EQ(service.parse("x = (").status, Status::SyntaxError);
  const auto restarted = service.helper_pid();
  ASSERT_TRUE(restarted.has_value());
  EXPECT_NE(*restarted, *pid);
}

TEST(PythonSyntaxService, ConcurrentRequestsGetTheirOwnAnswers) {
  PythonSyntaxService service;
  std::vector<std::thread> threads;
  // Counted by four threads at once, hence atomic; it is read only after they are joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Neighbouring threads send opposite kinds of source in the same round, so an answer
        // handed to the wrong thread is likely to show as a wrong status.
        const bool broken = (i + t) % 2 == 0;
        const auto r = service.parse(broken ? QStringLiteral("x = (") : QStringLiteral("x = %1").arg(i));
        if (r.status != (broken ? Status::SyntaxError : Status::Parsed)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
