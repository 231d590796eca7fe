#include "core/config/console_notice.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace zelo::config {
namespace {

bool console_is_utf8() {
  static const bool utf8 = [] {
    const char *codeset = nl_langinfo(CODESET);
    if (!codeset) return false;
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0;
  }();
  return utf8;
}

}  // namespace

std::string ascii_fallback(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      // A lead byte starts one character; continuation bytes add nothing.
      out += '?';
    }
  }
  return out;
}

void print_console_notice(const std::string &text) {
  static std::mutex mutex;
  const std::string line = (console_is_utf8() ? text : ascii_fallback(text)) + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zelo::config
