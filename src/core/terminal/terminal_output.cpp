#include "core/terminal/terminal_output.h"

#include "core/common/visible_text.h"

namespace zelo::terminal {
namespace {

constexpr char16_t kEsc = 0x1b;

// Caret notation of a C0 control character or DEL, as `cat -v` writes it:
// "^@" for NUL, "^[" for ESC, "^?" for DEL. Plain ASCII, so every font has it.
QString caret_notation(char16_t c) {
  return QStringLiteral("^") + QChar(c == 0x7f ? char16_t('?') : char16_t(c + 0x40));
}

bool is_control(char16_t c) { return c < 0x20 || c == 0x7f; }

// The length of the escape sequence starting at `text[i]` (an ESC): CSI
// (ESC [ ... final byte), OSC/DCS-like strings (ESC ] ... BEL or ESC \),
// or ESC and one character. At the end of the text it runs to the end.
qsizetype escape_length(QStringView text, qsizetype i) {
  const qsizetype n = text.size();
  if (i + 1 >= n) return n - i;
  const char16_t kind = text[i + 1].unicode();
  if (kind == '[') {
    qsizetype j = i + 2;
    while (j < n && !(text[j].unicode() >= 0x40 && text[j].unicode() <= 0x7e)) ++j;
    return std::min(n, j + 1) - i;
  }
  if (kind == ']' || kind == 'P' || kind == '^' || kind == '_' || kind == 'X') {
    for (qsizetype j = i + 2; j < n; ++j) {
      if (text[j].unicode() == 0x07) return j + 1 - i;
      if (text[j].unicode() == kEsc && j + 1 < n && text[j + 1] == '\\') return j + 2 - i;
    }
    return n - i;
  }
  // ESC, intermediate bytes (space to "/"), one final byte: "ESC ( B".
  qsizetype j = i + 1;
  while (j < n && text[j].unicode() >= 0x20 && text[j].unicode() <= 0x2f) ++j;
  return std::min(n, j + 1) - i;
}

bool needs_display_work(QStringView text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (is_control(u) && u != '\n' && u != '\t') return true;
  }
  return false;
}

// One line (no line feed) as the screen shows it.
void append_display_line(QString& out, QStringView line) {
  QString screen;  // the line's cells
  qsizetype column = 0;
  auto put = [&](QChar c) {
    if (column < screen.size()) {
      screen[static_cast<int>(column)] = c;
    } else {
      screen += c;
    }
    ++column;
  };
  auto put_text = [&](const QString& text) {
    for (const QChar c : text) put(c);
  };
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char16_t u = line[i].unicode();
    if (u == kEsc) {
      i += escape_length(line, i) - 1;
    } else if (u == '\r') {
      column = 0;
    } else if (u == '\t') {
      put(QChar(u));
    } else if (is_control(u)) {
      put_text(caret_notation(u));
    } else {
      put(line[i]);
    }
  }
  out += screen;
}

}  // namespace

TerminalOutputType output_type_from_name(QStringView name) {
  for (const auto& [type, text] : kTerminalOutputTypeNames) {
    if (name.compare(QLatin1String(text.data(), static_cast<int>(text.size())), Qt::CaseInsensitive) == 0) return type;
  }
  return TerminalOutputType::Output;
}

QString output_prefix(TerminalOutputType type) {
  switch (type) {
    case TerminalOutputType::Command: return QStringLiteral("$ ");
    case TerminalOutputType::Error: return QStringLiteral("ERROR: ");
    case TerminalOutputType::Warning: return QStringLiteral("WARNING: ");
    case TerminalOutputType::Success: return QStringLiteral("SUCCESS: ");
    case TerminalOutputType::System: return QStringLiteral("[SYSTEM] ");
    case TerminalOutputType::Output: break;
  }
  return QString();
}

QString display_output_text(const QString& text) {
  if (!needs_display_work(text)) return text;
  QString out;
  out.reserve(text.size());
  qsizetype start = 0;
  for (;;) {
    const qsizetype nl = text.indexOf(QLatin1Char('\n'), start);
    const qsizetype end = nl < 0 ? text.size() : nl;
    QStringView line = QStringView(text).mid(start, end - start);
    // A CR right before the line end (CR LF, or a progress line that ends
    // with its CR) leaves the line as it stands.
    while (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    append_display_line(out, line);
    if (nl < 0) break;
    out += QLatin1Char('\n');
    start = nl + 1;
  }
  return out;
}

QString visible_command_text(const QString& command) {
  return common::visible_text(command, common::LineBreaks::Keep);
}

}  // namespace zelo::terminal
