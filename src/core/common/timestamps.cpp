#include "core/common/timestamps.h"

#include <ctime>
#include <cstdio>

namespace zelo::common {
namespace {
struct LocalParts {
  std::tm tm{};
  int64_t micros = 0;
};

LocalParts split_local(SystemTime t) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  int64_t secs = us / 1000000;
  int64_t micros = us % 1000000;
  if (micros < 0) {
    micros += 1000000;
    secs -= 1;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  LocalParts p;
  localtime_r(&tt, &p.tm);
  p.micros = micros;
  return p;
}
}  // namespace

std::string iso_timestamp(SystemTime t) {
  const LocalParts p = split_local(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  std::string out = buf;
  if (p.micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(p.micros));
    out += buf;
  }
  return out;
}

std::string iso_timestamp_now() { return iso_timestamp(std::chrono::system_clock::now()); }

std::string asctime_text(SystemTime t) {
  const LocalParts p = split_local(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03lld", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, static_cast<long long>(p.micros / 1000));
  return buf;
}

double unix_time(SystemTime t) {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(t.time_since_epoch()).count()) / 1e6;
}

}  // namespace zelo::common
