// The Python rewrites against the real interpreter: each program of the
// table is run as written and again after every automatic rewrite the
// engine offers for it (list building, type hints), and must print the
// same. The list building that would change a program is not offered, and
// the table shows, by running the one-line form made regardless, that it
// would have changed it (or that Python refuses it); a few rows are
// refused by rule although the one-line form would agree, and say so.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/assist/quality/refactoring_engine.h"
#include "core/assist/quality/smart_refactoring.h"
#include "quality_fixtures.h"

using namespace zelo::assist::quality;

namespace {

// Made on the first call and kept for the whole run; both tests ask this one engine. It is const,
// so they can ask it for suggestions but not set it up differently.
const RefactoringEngine& python_engine() {
  static const RefactoringEngine e = test::real_engine();
  return e;
}

// Hands the text to python3 under the name prog.py and returns the exit code, output and error
// text. The original, the forced form and each changed program go through here, so they run under
// the same interpreter and file name, and a difference between two runs comes from the text. The
// rows with := and await need an interpreter that knows these forms.
test::ProgramRun run_python(const QString& text) {
  return test::run_program(QStringLiteral("python3"), text, QStringLiteral("prog.py"));
}

// The ids are compared by their start, as the rest of the id may differ from one suggestion to the
// next. Other suggestions, such as type hints, do not count for the builds flag of a row.
bool is_list_building(const RefactoringSuggestion& s) {
  return s.suggestion_id.startsWith(QLatin1String("list_comprehension_"));
}

}  // namespace

// Each row goes through the same steps: run the program as written, ask for suggestions, compare
// the offer with builds, run the forced form if there is one, then apply each automatic suggestion
// and run the result. The list building folds an empty list, a loop and an append into one
// comprehension, which changes two things a program can notice: the loop's name is no longer bound
// outside, and the list's name is bound after the last item, not before the first.
TEST(PythonRewriteRuns, OfferedRewritesKeepWhatTheProgramPrints) {
  // Rows called a twin are close to a refused row but lack what made it refused, so a rule that is
  // too broad fails as surely as one that is too narrow. For example, show printing item rules the
  // rewrite out, as item would no longer exist in main, while show(value) printing its argument
  // allows it. A new refusal rule needs a row of each kind.
  struct Case {
    const char* why;
    // A complete program that has to end with exit code 0 and print what the rewrite could
    // disturb. Errors provoked on purpose are therefore caught inside it: the finally rows divide
    // by zero in f, print the partial list and catch the error around the call. Output that did
    // not depend on the list or the loop's name would let a row pass whatever the rewrite did.
    QString code;
    // True, for instance, for a list local to a function that nothing else reads while the loop
    // fills it. False, for instance, when a lambda made before the loop reads the list or the
    // loop's name, when a class body, a try or a with surrounds the loop directly, or when the
    // item yields. A try around the whole function definition does not count, since the loop runs
    // later, outside it.
    bool builds;  // the list building is offered
    // For a list building not offered: the one-line form, made regardless,
    // which prints something else or fails.
    QString forced = {};
  } cases[] = {
      {"a function's local list", "def doubled(xs):\n    out = []\n    for x in xs:\n        out.append(x * 2)\n"
                                  "    return out\n\n\nprint(doubled([1, 2, 3]))\n",
       true},
      {"a method's local list reading an attribute",
       "class Scaler:\n    def __init__(self, scale):\n        self.scale = scale\n\n"
       "    def apply(self, values):\n        out = []\n        for v in values:\n            out.append(v * self.scale)\n"
       "        return out\n\n\nprint(Scaler(3).apply([1, 2]))\n",
       true},
      {"a class body: its names are out of a comprehension's reach",
       "class Scaled:\n    scale = 3\n    values = []\n    for item in range(3):\n        values.append(item * scale)\n\n\n"
       "print(Scaled.values)\n",
       false,
       "class Scaled:\n    scale = 3\n    values = [item * scale for item in range(3)]\n\n\nprint(Scaled.values)\n"},
      {"the loop's name read by a function defined above the loop",
       "def main(items):\n    def show():\n        print(item)\n    out = []\n    for item in items:\n"
       "        out.append(item * 2)\n    show()\n    return out\n\n\nprint(main([1, 2]))\n",
       false,
       "def main(items):\n    def show():\n        print(item)\n    out = [item * 2 for item in items]\n    show()\n"
       "    return out\n\n\nprint(main([1, 2]))\n"},
      {"its twin: the function above reads something else",
       "def main(items):\n    def show(value):\n        print(value)\n    out = []\n    for item in items:\n"
       "        out.append(item * 2)\n    show(out)\n    return out\n\n\nprint(main([1, 2]))\n",
       true},
      {"the loop's name read by a lambda made before the loop",
       "def main(items):\n    last = lambda: item\n    out = []\n    for item in items:\n        out.append(item + 1)\n"
       "    print(last())\n    return out\n\n\nprint(main([1, 2]))\n",
       false,
       "def main(items):\n    last = lambda: item\n    out = [item + 1 for item in items]\n    print(last())\n"
       "    return out\n\n\nprint(main([1, 2]))\n"},
      {"the loop's name read before the loop, in an outer loop",
       "def main(items):\n    for rnd in range(2):\n        if rnd:\n            print(item)\n        out = []\n"
       "        for item in items:\n            out.append(item)\n    return out\n\n\nprint(main([5]))\n",
       false,
       "def main(items):\n    for rnd in range(2):\n        if rnd:\n            print(item)\n"
       "        out = [item for item in items]\n    return out\n\n\nprint(main([5]))\n"},
      {"the loop's name read after the loop",
       "def main(items):\n    out = []\n    for item in items:\n        out.append(item)\n    print(item)\n    return out\n\n\n"
       "print(main([7, 8]))\n",
       false,
       "def main(items):\n    out = [item for item in items]\n    print(item)\n    return out\n\n\nprint(main([7, 8]))\n"},
      {"at module level the list is a global the item's call reads",
       "def seen():\n    return len(out)\n\n\nout = []\nfor n in range(3):\n    out.append(seen())\nprint(out)\n", false,
       "def seen():\n    return len(out)\n\n\nout = [seen() for n in range(3)]\nprint(out)\n"},
      {"a list declared global",
       "out = None\n\n\ndef peek():\n    return -1 if out is None else len(out)\n\n\ndef fill(xs):\n    global out\n"
       "    out = []\n    for x in xs:\n        out.append(peek())\n\n\nfill([1, 2, 3])\nprint(out)\n",
       false,
       "out = None\n\n\ndef peek():\n    return -1 if out is None else len(out)\n\n\ndef fill(xs):\n    global out\n"
       "    out = [peek() for x in xs]\n\n\nfill([1, 2, 3])\nprint(out)\n"},
      {"a list a nested function reads",
       "def main(xs):\n    def size():\n        return len(out)\n    out = []\n    for x in xs:\n        out.append(size())\n"
       "    return out\n\n\nprint(main([1, 2, 3]))\n",
       false,
       "def main(xs):\n    def size():\n        return len(out)\n    out = [size() for x in xs]\n    return out\n\n\n"
       "print(main([1, 2, 3]))\n"},
      {"a list a lambda reads",
       "def main(xs):\n    size = lambda: len(out)\n    out = []\n    for x in xs:\n        out.append(size())\n"
       "    return out\n\n\nprint(main([1, 2]))\n",
       false,
       "def main(xs):\n    size = lambda: len(out)\n    out = [size() for x in xs]\n    return out\n\n\nprint(main([1, 2]))\n"},
      // A generator or a comprehension is a scope of its own: what it
      // reads of the list, it reads when it runs.
      {"a generator made before the loop whose item reads the list",
       "out = [1]\ng = (len(out) for _ in iter(int, 1))\nout = []\nfor n in range(3):\n    out.append(next(g))\n"
       "print(out)\n",
       false,
       "out = [1]\ng = (len(out) for _ in iter(int, 1))\nout = [next(g) for n in range(3)]\nprint(out)\n"},
      {"a generator whose condition reads the list",
       "def main():\n    out = ['seed']\n    small = (k for k in range(10) if len(out) < 2)\n    out = []\n"
       "    for i in range(3):\n        out.append(next(small, None))\n    return out\n\n\nprint(main())\n",
       false,
       "def main():\n    out = ['seed']\n    small = (k for k in range(10) if len(out) < 2)\n"
       "    out = [next(small, None) for i in range(3)]\n    return out\n\n\nprint(main())\n"},
      {"lambdas made by a dict comprehension read the list",
       "def main():\n    out = [9, 9]\n    getters = {k: lambda: len(out) for k in 'a'}\n    out = []\n"
       "    for i in range(3):\n        out.append(getters['a']())\n    return out\n\n\nprint(main())\n",
       false,
       "def main():\n    out = [9, 9]\n    getters = {k: lambda: len(out) for k in 'a'}\n"
       "    out = [getters['a']() for i in range(3)]\n    return out\n\n\nprint(main())\n"},
      {"a lambda whose body reads the list on the next line",
       "def main(xs):\n    size = (lambda:\n            len(out))\n    out = []\n    for x in xs:\n        out.append(size())\n"
       "    return out\n\n\nprint(main([1, 2]))\n",
       false,
       "def main(xs):\n    size = (lambda:\n            len(out))\n    out = [size() for x in xs]\n    return out\n\n\n"
       "print(main([1, 2]))\n"},
      {"its twin: after the loop a generator iterates the list and a lambda sorts it",
       "def main(xs):\n    out = []\n    for x in xs:\n        out.append(x * 2)\n    total = sum(v for v in out)\n"
       "    return sorted(out, key=lambda v: -v), total\n\n\nprint(main([1, 2, 3]))\n",
       true},
      {"the module-level list building of the suggestion's own example",
       "items = [1, 2, 3]\n"
       "result = []\n"
       "for x in items:\n"
       "    result.append(x)\n"
       "print(result)\n",
       true},
      {"module level, the item calling a function that reads neither name",
       "def double(v):\n"
       "    return v * 2\n"
       "\n"
       "\n"
       "items = [1, 2]\n"
       "result = []\n"
       "for x in items:\n"
       "    result.append(double(x))\n"
       "print(result)\n",
       true},
      {"module level under a main guard",
       "def main():\n"
       "    print('main')\n"
       "\n"
       "\n"
       "if __name__ == '__main__':\n"
       "    names = ['a', 'b']\n"
       "    shouted = []\n"
       "    for n in names:\n"
       "        shouted.append(n.upper())\n"
       "    print(shouted)\n"
       "    main()\n",
       true},
      {"module level: a function reads the loop's name as a global",
       "def show():\n"
       "    return x * 10\n"
       "\n"
       "\n"
       "items = [1, 2]\n"
       "out = []\n"
       "for x in items:\n"
       "    out.append(show())\n"
       "print(out)\n",
       false,
       "def show():\n"
       "    return x * 10\n"
       "\n"
       "\n"
       "items = [1, 2]\n"
       "out = [show() for x in items]\n"
       "print(out)\n"},
      {"module level: a lambda reads the loop's name",
       "last = lambda: x\n"
       "out = []\n"
       "for x in [3, 4]:\n"
       "    out.append(x)\n"
       "print(out, last())\n",
       false,
       "last = lambda: x\n"
       "out = [x for x in [3, 4]]\n"
       "print(out, last())\n"},
      {"module level: the loop's name, a builtin's, is used after the loop",
       "words = ['a', 'b']\n"
       "out = []\n"
       "for str in words:\n"
       "    out.append(str.upper())\n"
       "print(out)\n"
       "try:\n"
       "    print(str(5))\n"
       "except TypeError:\n"
       "    print('str is shadowed')\n",
       false,
       "words = ['a', 'b']\n"
       "out = [str.upper() for str in words]\n"
       "print(out)\n"
       "try:\n"
       "    print(str(5))\n"
       "except TypeError:\n"
       "    print('str is shadowed')\n"},
      {"a function: the loop's name shadows a builtin used nowhere else",
       "def doubled(ids):\n"
       "    out = []\n"
       "    for id in ids:\n"
       "        out.append(id * 2)\n"
       "    return out\n"
       "\n"
       "\n"
       "print(doubled([1, 2]))\n",
       true},
      {"module level: the names are read as a mapping",
       "out = []\n"
       "for x in [1, 2]:\n"
       "    out.append(x)\n"
       "print(out, sorted(k for k in globals() if len(k) == 1))\n",
       false,
       "out = [x for x in [1, 2]]\n"
       "print(out, sorted(k for k in globals() if len(k) == 1))\n"},
      {"inside a try body with a handler: the partial list is returned",
       "def f(items):\n"
       "    try:\n"
       "        out = []\n"
       "        for x in items:\n"
       "            out.append(10 // x)\n"
       "    except ZeroDivisionError:\n"
       "        pass\n"
       "    return out\n"
       "\n"
       "\n"
       "print(f([1, 2, 0]))\n",
       false,
       "def f(items):\n"
       "    try:\n"
       "        out = [10 // x for x in items]\n"
       "    except ZeroDivisionError:\n"
       "        pass\n"
       "    return out\n"
       "\n"
       "\n"
       "print(f([1, 2, 0]))\n"},
      {"inside a try body with a finally: the partial list is seen there",
       "def f(items):\n"
       "    out = None\n"
       "    try:\n"
       "        out = []\n"
       "        for x in items:\n"
       "            out.append(10 // x)\n"
       "    finally:\n"
       "        print('partial:', out)\n"
       "\n"
       "\n"
       "try:\n"
       "    f([10, 5, 0])\n"
       "except ZeroDivisionError:\n"
       "    pass\n",
       false,
       "def f(items):\n"
       "    out = None\n"
       "    try:\n"
       "        out = [10 // x for x in items]\n"
       "    finally:\n"
       "        print('partial:', out)\n"
       "\n"
       "\n"
       "try:\n"
       "    f([10, 5, 0])\n"
       "except ZeroDivisionError:\n"
       "    pass\n"},
      {"inside a handler whose try has a finally",
       "def f(items):\n"
       "    out = None\n"
       "    try:\n"
       "        raise KeyError\n"
       "    except KeyError:\n"
       "        out = []\n"
       "        for x in items:\n"
       "            out.append(10 // x)\n"
       "    finally:\n"
       "        print('partial:', out)\n"
       "\n"
       "\n"
       "try:\n"
       "    f([10, 5, 0])\n"
       "except ZeroDivisionError:\n"
       "    pass\n",
       false,
       "def f(items):\n"
       "    out = None\n"
       "    try:\n"
       "        raise KeyError\n"
       "    except KeyError:\n"
       "        out = [10 // x for x in items]\n"
       "    finally:\n"
       "        print('partial:', out)\n"
       "\n"
       "\n"
       "try:\n"
       "    f([10, 5, 0])\n"
       "except ZeroDivisionError:\n"
       "    pass\n"},
      {"at module level inside a try",
       "out = None\n"
       "try:\n"
       "    out = []\n"
       "    for x in [10, 5, 0]:\n"
       "        out.append(10 // x)\n"
       "except ZeroDivisionError:\n"
       "    pass\n"
       "print(out)\n",
       false,
       "out = None\n"
       "try:\n"
       "    out = [10 // x for x in [10, 5, 0]]\n"
       "except ZeroDivisionError:\n"
       "    pass\n"
       "print(out)\n"},
      {"its twin: a try elsewhere in the function",
       "def f(items):\n"
       "    out = []\n"
       "    for x in items:\n"
       "        out.append(x + 1)\n"
       "    try:\n"
       "        print(out[5])\n"
       "    except IndexError:\n"
       "        print('short')\n"
       "    return out\n"
       "\n"
       "\n"
       "print(f([1, 2]))\n",
       true},
      {"its twin: a function defined in a try body, called outside it",
       "try:\n"
       "    def f(items):\n"
       "        out = []\n"
       "        for x in items:\n"
       "            out.append(x * 3)\n"
       "        return out\n"
       "except NameError:\n"
       "    pass\n"
       "print(f([1, 2]))\n",
       true},
      {"inside a with statement whose manager swallows the error",
       "import contextlib\n"
       "\n"
       "\n"
       "def f(items):\n"
       "    out = None\n"
       "    with contextlib.suppress(ZeroDivisionError):\n"
       "        out = []\n"
       "        for x in items:\n"
       "            out.append(10 // x)\n"
       "    return out\n"
       "\n"
       "\n"
       "print(f([10, 5, 0]))\n",
       false,
       "import contextlib\n"
       "\n"
       "\n"
       "def f(items):\n"
       "    out = None\n"
       "    with contextlib.suppress(ZeroDivisionError):\n"
       "        out = [10 // x for x in items]\n"
       "    return out\n"
       "\n"
       "\n"
       "print(f([10, 5, 0]))\n"},
      {"an item that yields: the one-line form does not compile",
       "def gen(items):\n"
       "    out = []\n"
       "    for x in items:\n"
       "        out.append((yield x))\n"
       "    print(out)\n"
       "\n"
       "\n"
       "g = gen([1, 2])\n"
       "next(g)\n"
       "g.send('a')\n"
       "try:\n"
       "    g.send('b')\n"
       "except StopIteration:\n"
       "    pass\n",
       false,
       "def gen(items):\n"
       "    out = [(yield x) for x in items]\n"
       "    print(out)\n"
       "\n"
       "\n"
       "g = gen([1, 2])\n"
       "next(g)\n"
       "g.send('a')\n"
       "try:\n"
       "    g.send('b')\n"
       "except StopIteration:\n"
       "    pass\n"},
      {"an item that rebinds the loop's name with :=",
       "def f(items):\n"
       "    out = []\n"
       "    for x in items:\n"
       "        out.append((x := x + 1))\n"
       "    return out\n"
       "\n"
       "\n"
       "print(f([1, 2]))\n",
       false,
       "def f(items):\n"
       "    out = [(x := x + 1) for x in items]\n"
       "    return out\n"
       "\n"
       "\n"
       "print(f([1, 2]))\n"},
      {"an item with := that binds another name (refused all the same)",
       "def f(items):\n"
       "    out = []\n"
       "    for x in items:\n"
       "        out.append((last := x * 2))\n"
       "    return out, last\n"
       "\n"
       "\n"
       "print(f([1, 2]))\n",
       false},
      {"an item that awaits (refused: an asynchronous comprehension)",
       "import asyncio\n"
       "\n"
       "\n"
       "async def double(v):\n"
       "    return v * 2\n"
       "\n"
       "\n"
       "async def main(items):\n"
       "    out = []\n"
       "    for x in items:\n"
       "        out.append(await double(x))\n"
       "    return out\n"
       "\n"
       "\n"
       "print(asyncio.run(main([1, 2])))\n",
       false},
      {"its twin: an async function whose item does not await",
       "import asyncio\n"
       "\n"
       "\n"
       "async def main(items):\n"
       "    out = []\n"
       "    for x in items:\n"
       "        out.append(x * 3)\n"
       "    return out\n"
       "\n"
       "\n"
       "print(asyncio.run(main([1, 2])))\n",
       true},
      {"an item calling super() without arguments",
       "class Base:\n"
       "    def f(self, v):\n"
       "        return v + 1\n"
       "\n"
       "\n"
       "class Child(Base):\n"
       "    def all(self, items):\n"
       "        out = []\n"
       "        for x in items:\n"
       "            out.append(super().f(x))\n"
       "        return out\n"
       "\n"
       "\n"
       "print(Child().all([1, 2]))\n",
       false,
       "class Base:\n"
       "    def f(self, v):\n"
       "        return v + 1\n"
       "\n"
       "\n"
       "class Child(Base):\n"
       "    def all(self, items):\n"
       "        out = [super().f(x) for x in items]\n"
       "        return out\n"
       "\n"
       "\n"
       "print(Child().all([1, 2]))\n"},
      {"its twin: super() with its two arguments",
       "class Base:\n"
       "    def f(self, v):\n"
       "        return v + 1\n"
       "\n"
       "\n"
       "class Child(Base):\n"
       "    def all(self, items):\n"
       "        out = []\n"
       "        for x in items:\n"
       "            out.append(super(Child, self).f(x))\n"
       "        return out\n"
       "\n"
       "\n"
       "print(Child().all([1, 2]))\n",
       true},
      {"an inner loop building a list per row",
       "def f(grid):\n"
       "    total = []\n"
       "    for row in grid:\n"
       "        out = []\n"
       "        for v in row:\n"
       "            out.append(v * 2)\n"
       "        total.append(out)\n"
       "    return total\n"
       "\n"
       "\n"
       "print(f([[1, 2], [3]]))\n",
       true},
      {"a decorated function",
       "import functools\n"
       "\n"
       "\n"
       "def logged(fn):\n"
       "    @functools.wraps(fn)\n"
       "    def wrapper(*args):\n"
       "        return fn(*args)\n"
       "    return wrapper\n"
       "\n"
       "\n"
       "@logged\n"
       "def f(items):\n"
       "    out = []\n"
       "    for x in items:\n"
       "        out.append(x + 1)\n"
       "    return out\n"
       "\n"
       "\n"
       "print(f([1, 2]), f.__name__)\n",
       true},
      {"a class body inside a function: its names are out of a comprehension's reach",
       "def make():\n"
       "    class K:\n"
       "        scale = 2\n"
       "        vals = []\n"
       "        for v in range(3):\n"
       "            vals.append(v * scale)\n"
       "    return K.vals\n"
       "\n"
       "\n"
       "print(make())\n",
       false,
       "def make():\n"
       "    class K:\n"
       "        scale = 2\n"
       "        vals = [v * scale for v in range(3)]\n"
       "    return K.vals\n"
       "\n"
       "\n"
       "print(make())\n"},
  };
  // One applier serves all rows. It has a real parser of its own and gets the text with each call,
  // so the engine that makes a suggestion and the class that carries it out meet in the suggestion
  // and the code alone.
  SmartRefactoring applier(test::real_parse());
  for (const auto& c : cases) {
    // This run is the yardstick for the row. In the row with the list declared global, peek sees
    // the growing list, so the loop stores 0, 1 and 2 and the program prints [0, 1, 2]. The
    // expected output comes from the interpreter and is not written in the table, so a changed
    // program brings its own new expectation.
    const test::ProgramRun before = run_python(c.code);
    // A program that fails by itself would prove nothing: a rewrite that fails too would count as
    // equal, and a forced form that works would count as different. The assertion ends the whole
    // test, so the rows after it do not run; the interpreter's error text is shown with it.
    ASSERT_EQ(before.exit_code, 0) << c.why << "\n" << before.err.toStdString();
    const auto all = python_engine().suggest_refactorings(c.code, QStringLiteral("prog.py"));
    // Checked in both directions: an offer on a refused row fails, and so does no offer on a row
    // that expects one. A list building counts here whether or not it is auto_applicable. As an
    // EXPECT it lets the row go on, so a wrong offer that is automatic is also applied and run
    // below, which shows what it changes.
    EXPECT_EQ(std::any_of(all.begin(), all.end(), is_list_building), c.builds) << c.why;
    // Empty on the rows where the list building is offered, and on the two refused by rule: the :=
    // that binds another name, and the await. For those two the one-line form would print the
    // same, so there is no difference to show.
    if (!c.forced.isEmpty()) {
      // The forced form shows that the refusal is needed. In the global row the list is assigned
      // after all items are made, so peek still finds None each time and the result is [-1, -1,
      // -1] instead of [0, 1, 2]. In the row with iter(int, 1) the generator reads the old
      // one-element list and gives [1, 1, 1] instead of [0, 1, 2].
      const test::ProgramRun forced = run_python(c.forced);
      // One difference is enough, because the forms go wrong in two ways. In the class body row
      // scale cannot be seen from the comprehension, so the run ends with a NameError and another
      // exit code. In the row where str is the loop's name both runs end normally but print
      // different text: the loop leaves str as 'b', so str(5) fails and is caught, while the
      // comprehension leaves the builtin alone and 5 is printed.
      EXPECT_TRUE(forced.exit_code != before.exit_code || forced.out != before.out)
          << c.why << ": the one-line form printed the same";
    }
    // Each suggestion was made for the row's own text, so it is applied to that and not to the
    // result of the one before. Each rewrite thus has its own comparison, and a failure names the
    // single suggestion behind it. The rewrites are not combined.
    for (const auto& s : all) {
      // Refused rows go through this loop as well, for the other automatic rewrites they may be
      // offered, such as type hints; those have to keep the output too.
      if (!s.auto_applicable) continue;
      const RefactoringResult r = applier.apply_refactoring(c.code, s, QStringLiteral("prog.py"));
      // The changed code is used after success is certain. The errors, joined by semicolons, tell
      // why a rewrite the engine offered could not be carried out.
      ASSERT_TRUE(r.success) << c.why << " / " << s.title.toStdString() << ": " << r.errors.join(";").toStdString();
      const test::ProgramRun after = run_python(r.refactored_code);
      // A rewrite that breaks the syntax or loses a name ends the program early, so this check
      // prints the changed text and the interpreter's message. Given the assertion at the top of
      // the loop, equal here means 0.
      EXPECT_EQ(after.exit_code, before.exit_code) << c.why << " / " << s.title.toStdString() << "\n"
                                                   << r.refactored_code.toStdString() << after.err.toStdString();
      // The output is compared whole, so the order of the prints counts too: what show() prints
      // before the final list has to stay before it. The error text is not compared, just shown
      // when the exit code differs.
      EXPECT_EQ(after.out, before.out) << c.why << " / " << s.title.toStdString();
    }
  }
}

// An unsaved buffer is Python by its function or class headers, with or
// without an import line: it gets the same rewrites as the saved file.
TEST(PythonRewriteRuns, AnUntitledBufferGetsTheSavedFilesRewrites) {
  // Has a def header and no import, so the content alone has to reveal Python when the extension
  // does not. The list is local and is read by print after the loop has ended, so the list
  // building can be offered.
  const QString code = "def doubled(xs):\n    out = []\n    for x in xs:\n        out.append(x * 2)\n"
                       "    print(out)\n";
  const auto ids = [&](const QString& path) {
    QStringList out;
    for (const auto& s : python_engine().suggest_refactorings(code, path)) out << s.suggestion_id;
    return out;
  };
  const QStringList saved = ids(QStringLiteral("p.py"));
  // The count is fixed so that two empty lists cannot pass as equal, which would happen if neither
  // path got a suggestion.
  EXPECT_EQ(saved.size(), 2) << saved.join(' ').toStdString();  // the list building and the type hint
  // Compares the ids in order. The .txt extension settles nothing, so the text decides, and its
  // def line with the closing colon is enough to treat the buffer like p.py.
  EXPECT_EQ(ids(QStringLiteral("untitled.txt")), saved);
}
