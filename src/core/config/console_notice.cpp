/*
 * Writes notices to standard output, passing them through ascii_fallback first when the locale's
 * character set is not UTF-8.
 */
#include "core/config/console_notice.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace zelo::config {
namespace {

bool console_is_utf8() {
  // Determined once per process, so the locale has to be set before the first notice.
  static const bool utf8 = [] {
    const char *codeset = nl_langinfo(CODESET);
    if (!codeset) return false;
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0;
  }();
  return utf8;
}

}  // namespace

QString ascii_fallback(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.unicode() < 0x80) {
      out += c;
    } else if (!c.isLowSurrogate() || i == 0 || !text[i - 1].isHighSurrogate()) {
      // One "?" per code point: the second half of a surrogate pair adds none.
      out += QLatin1Char('?');
    }
  }
  return out;
}

void print_console_notice(const QString &text) {
  static std::mutex mutex;
  const QByteArray line = (console_is_utf8() ? text : ascii_fallback(text)).toUtf8() + '\n';
  // Keeps write and flush together, so notices from several threads do not mix.
  std::lock_guard lock(mutex);
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

}  // namespace zelo::config
