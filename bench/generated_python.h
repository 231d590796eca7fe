#pragma once
// A generated Python module of a given number of lines, the same for every
// editor benchmark: classes with docstrings, comments, numbers, strings and
// calls, as a project's code looks.
#include <QByteArray>
#include <QString>

namespace zelo::bench {

inline QByteArray generated_python_source(int lines) {
  QByteArray out = "\"\"\"Generated module.\"\"\"\nimport os\nfrom typing import List\n\n\n";
  int n = 5;
  for (int i = 0; n + 10 <= lines; ++i) {
    out += QStringLiteral(
               "class Worker%1(object):\n"
               "    '''Scales the items of job %1.'''\n"
               "\n"
               "    limit = 0x%1F + 3.5  # the upper bound\n"
               "\n"
               "    def run(self, items: List[int], scale=2):\n"
               "        total = sum(x * scale for x in items if x > %1)\n"
               "        return os.path.join(str(total), \"out_%1.txt\")\n"
               "\n"
               "\n")
               .arg(i)
               .toUtf8();
    n += 10;
  }
  while (n++ < lines) out += "x = 1\n";
  return out;
}

}  // namespace zelo::bench
