/*
 * Works out from the text of assistant messages which files and folders they created; no path is
 * looked up on disk. The two collectors walk a range of the history, cut each message into tool
 * blocks and hand terminal commands to terminal_command_targets() or terminal_command_folders().
 * File writes are also searched for in the whole message text, in looser forms. Paths are tidied
 * lexically before duplicates are dropped, and relative ones stay relative.
 */
#include "core/session/created_paths.h"

#include <QDir>

#include "core/common/regex_factory.h"

namespace zelo::session {
namespace {

using common::RegexFlag;

// Brings different spellings of a path to one form so that duplicates meet: src\a\..\b.py in
// quotes becomes src/b.py. Only a matching pair of quotes is removed, and the size check keeps a
// lone quote from being its own partner.
QString tidy(const QString& path) {
  QString p = path.trimmed();
  if (p.size() >= 2 && (p.startsWith(u'"') || p.startsWith(u'\'')) && p.endsWith(p[0])) p = p.mid(1, p.size() - 2);
  p.replace(u'\\', u'/');
  return p.isEmpty() ? p : QDir::cleanPath(p);
}

struct Block {
  QString name;
  QString body;
};

std::vector<Block> tool_blocks(const QString& text) {
  static const QRegularExpression re = common::make_regex(
      R"re(<(?:call|invoke)\s+name\s*=\s*["']([^"']+)["'][^>]*>(.*?)</(?:call|invoke)>)re",
      RegexFlag::IgnoreCase | RegexFlag::DotAll);
  std::vector<Block> out;
  for (const QRegularExpressionMatch& m : common::re_find_all(re, text, u"created paths").matches)
    out.push_back({m.captured(1).trimmed(), m.captured(2)});
  return out;
}

// A value ends at its closing tag, the next parameter or the end of the body, so an unclosed one
// is still read. A missing parameter and a blank one both give an empty string: command_of() then
// tries its second name, and add() drops an empty path.
QString parameter(const QString& body, const QString& name) {
  const QRegularExpression re = common::make_regex(
      QStringLiteral(R"re(<parameter\s+name\s*=\s*["']%1["'][^>]*>(.*?)(?=</parameter>|<parameter\b|\Z))re")
          .arg(QRegularExpression::escape(name)),
      RegexFlag::IgnoreCase | RegexFlag::DotAll);
  const QRegularExpressionMatch m = common::re_search(re, body, 0, u"created paths");
  return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

QString command_of(const QString& body) {
  const QString command = parameter(body, QStringLiteral("command"));
  return command.isEmpty() ? parameter(body, QStringLiteral("CommandLine")) : command;
}

bool is_terminal(const QString& name) {
  return name.compare(QLatin1String("TERMINAL"), Qt::CaseInsensitive) == 0 ||
         name.compare(QLatin1String("run_command"), Qt::CaseInsensitive) == 0;
}

// Each pattern captures one group, the target; the caller takes the last captured group, so
// another one after it would replace the path. Patterns overlap: in echo hi > out.txt both the
// echo form and the plain redirection find out.txt, and add() keeps one. The plain redirection
// needs an extension, so 2>/dev/null gives nothing.
const std::vector<QRegularExpression>& target_patterns() {
  static const std::vector<QRegularExpression> patterns = [] {
    // The curl and wget patterns leave out IgnoreCase because case changes the option: curl -o
    // names the output file but -O takes no name, and wget -O names it while -o names a log.
    const auto i = RegexFlag::IgnoreCase | RegexFlag::Multiline;
    const QString q = QStringLiteral(R"re(["']([^"'\n]+)["'])re");
    return std::vector<QRegularExpression>{
        // A quoted value followed by -Path is the next form's.
        common::make_regex(QStringLiteral(R"re(Set-Content\s+(?:-Path\s+)?%1(?!\s+-Path))re").arg(q), i),
        common::make_regex(R"re(Set-Content\s+(?:-Value\s+)?["'][^"'\n]*["']\s+-Path\s+["']([^"'\n]+)["'])re", i),
        common::make_regex(QStringLiteral(R"re(Out-File\s+(?:-FilePath\s+)?%1)re").arg(q), i),
        common::make_regex(QStringLiteral(R"re(New-Item\s+(?:-Path\s+)?%1)re").arg(q), i),
        common::make_regex(R"re((?:echo|printf)(?:\s+(?:"[^"\n]*"|'[^'\n]*'|[^>\n]*?))?\s*>>?\s*["']?([^\s;|&<>"']+))re", i),
        common::make_regex(R"re(>>?\s*["']?([^\s;|&<>"']+\.[A-Za-z0-9]+)["']?)re", i),
        common::make_regex(R"re(\btouch\s+["']?([^\s;|&<>"']+))re", i),
        common::make_regex(R"re(\b(?:cp|copy)\s+["']?[^\s;|&<>"']+["']?\s+["']?([^\s;|&<>"']+\.[A-Za-z0-9]+))re", i),
        common::make_regex(R"re(\bcurl\b[^\n]*?\s-o\s+["']?([^\s;|&<>"']+))re", RegexFlag::Multiline),
        common::make_regex(R"re(\bwget\b[^\n]*?\s-O\s+["']?([^\s;|&<>"']+))re", RegexFlag::Multiline),
        common::make_regex(R"re([\]>"']\s*([\w\-./\\]+\.(?:html|css|js|json|txt|py|md))\s*$)re", i),
    };
  }();
  return patterns;
}

void add(QStringList& out, const QString& path) {
  const QString p = tidy(path);
  if (!p.isEmpty() && p != u"." && !out.contains(p)) out << p;
}

}  // namespace

QStringList terminal_command_targets(const QString& command) {
  QStringList out;
  for (const QRegularExpression& re : target_patterns()) {
    for (const QRegularExpressionMatch& m : common::re_find_all(re, command, u"terminal targets").matches)
      add(out, m.captured(m.lastCapturedIndex()));
  }
  return out;
}

QStringList terminal_command_folders(const QString& command) {
  static const QRegularExpression mkdir = common::make_regex(R"re(\b(?:mkdir|md)\b\s+([^;|&\n]*))re", RegexFlag::IgnoreCase);
  static const QRegularExpression operand = common::make_regex(R"re("([^"]*)"|'([^']*)'|(\S+))re");
  QStringList out;
  for (const QRegularExpressionMatch& m : common::re_find_all(mkdir, command, u"terminal folders").matches) {
    for (const QRegularExpressionMatch& o : common::re_find_all(operand, m.captured(1), u"terminal folders").matches) {
      // Whichever group matched holds the word without its quotes: mkdir -p "my dir" src/a && ls
      // gives my dir and src/a, as the operands stop at the &. Only an unquoted word is tested for
      // a leading dash.
      const QString word = o.captured(o.lastCapturedIndex());
      if (o.captured(3).startsWith(u'-')) continue;  // an option (-p, -m 755's value is rare enough)
      add(out, word);
    }
  }
  return out;
}

std::set<QString> collect_created_files_between(const std::vector<ChatMessage>& messages, size_t start, size_t end) {
  static const QRegularExpression plain_write = common::make_regex(R"re(WRITE_FILE:\s*(\S+)[ \t]*\n)re");
  static const QRegularExpression json_write = common::make_regex(R"re(WRITE_FILE\s*\(\s*\{\s*"file_path"\s*:\s*"([^"]+)")re");
  static const QRegularExpression write_to_file = common::make_regex(
      R"re(write_to_file.*?(?:file_path|TargetFile)\s*[=:]\s*["']([^"'\n]+)["'])re", RegexFlag::IgnoreCase | RegexFlag::DotAll);
  // A file name with an extension in backticks, followed by a code fence on a later line, counts
  // as a write without any tool call.
  static const QRegularExpression fenced =
      common::make_regex(R"re(`([^`\s]+\.[A-Za-z0-9]+)`\s*\n```)re", RegexFlag::IgnoreCase);
  std::set<QString> out;
  const size_t stop = std::min(end, messages.size());
  // Both bounds are clamped, so a start past the end gives an empty range.
  for (size_t i = std::min(start, stop); i < stop; ++i) {
    if (messages[i].role != ChatRole::Assistant) continue;
    const QString& text = messages[i].content;
    QStringList found;
    for (const Block& block : tool_blocks(text)) {
      const QString name = block.name.toUpper();
      if (name == u"WRITE_FILE" || name == u"WRITE_TO_FILE") add(found, parameter(block.body, QStringLiteral("file_path")));
      else if (is_terminal(block.name)) found << terminal_command_targets(command_of(block.body));
    }
    // These search the tool blocks again too; add() and the set absorb a path found twice.
    for (const QRegularExpression* re : {&plain_write, &json_write, &write_to_file, &fenced}) {
      for (const QRegularExpressionMatch& m : common::re_find_all(*re, text, u"created paths").matches) add(found, m.captured(1));
    }
    for (const QString& path : found)
      if (!path.isEmpty()) out.insert(path);
  }
  return out;
}

// Folders come from terminal commands alone; the parent folder of a written file is not listed.
std::set<QString> collect_created_dirs_between(const std::vector<ChatMessage>& messages, size_t start, size_t end) {
  std::set<QString> out;
  const size_t stop = std::min(end, messages.size());
  for (size_t i = std::min(start, stop); i < stop; ++i) {
    if (messages[i].role != ChatRole::Assistant) continue;
    for (const Block& block : tool_blocks(messages[i].content)) {
      if (!is_terminal(block.name)) continue;
      for (const QString& folder : terminal_command_folders(command_of(block.body))) out.insert(folder);
    }
  }
  return out;
}

}  // namespace zelo::session
