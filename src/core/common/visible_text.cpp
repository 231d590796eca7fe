#include "core/common/visible_text.h"

namespace zelo::common {
namespace {

// The name of a C0 control character or DEL in angle brackets: "<LF>".
QString control_char_name(char16_t c) {
  static const char* const names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "TAB", "LF",
                                        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  return QStringLiteral("<%1>").arg(QLatin1String(c == 0x7f ? "DEL" : names[c]));
}

bool is_c0_or_del(char16_t c) { return c < 0x20 || c == 0x7f; }

// Characters that change how the text around them reads without showing
// themselves.
bool hides_or_reorders(char16_t c) {
  return (c >= 0x80 && c <= 0x9f) ||      // C1 controls (NEL breaks a line)
         (c >= 0x200b && c <= 0x200f) ||  // zero-width space, joiners, marks
         (c >= 0x2028 && c <= 0x202e) ||  // line and paragraph separators, embeddings and overrides
         (c >= 0x2060 && c <= 0x2064) ||  // word joiner, invisible operators
         (c >= 0x2066 && c <= 0x2069) ||  // isolates
         c == 0xfeff || c == 0x061c || c == 0x00ad;
}

}  // namespace

QString visible_text(QStringView text, LineBreaks line_breaks) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (is_c0_or_del(u)) {
      out += control_char_name(u);
      if (u == '\n' && line_breaks == LineBreaks::Keep) out += QLatin1Char('\n');
    } else if (hides_or_reorders(u)) {
      out += QStringLiteral("<U+%1>").arg(QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zelo::common
