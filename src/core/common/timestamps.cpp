/*
 * Writes time points as local-time text and reads such text back as microseconds on a scale
 * without zones. Both text forms start from split_local(), while parse_naive_iso() counts the days
 * itself and never asks the system for a zone. Its values therefore suit differences between each
 * other, not comparison with unix_time().
 */
#include "core/common/timestamps.h"

#include <QRegularExpression>
#include <ctime>
#include <cstdio>

#include "core/common/regex_factory.h"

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
  // Division rounds toward zero, so times before 1970 are moved to the second below: -1
  // microsecond becomes second -1 with 999999 micros.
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

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day last. For 1970-01-01 y becomes 1969, era 4,
  // yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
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
  // The milliseconds are cut, not rounded: 1999 micros print as ",001".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03lld", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, static_cast<long long>(p.micros / 1000));
  return buf;
}

double unix_time(SystemTime t) {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(t.time_since_epoch()).count()) / 1e6;
}

std::optional<int64_t> parse_naive_iso(const QString& text) {
  static const QRegularExpression re = make_regex(
      R"(\A([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[T ]([0-9]{2})(?::([0-9]{2})(?::([0-9]{2})(?:\.([0-9]{3}|[0-9]{6}))?)?)?)?\Z)");
  const QRegularExpressionMatch m = re_match(re, text);
  if (!m.hasMatch()) return std::nullopt;
  const int year = m.captured(1).toInt();
  const int month = m.captured(2).toInt();
  const int day = m.captured(3).toInt();
  const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
  const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
  const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  QString fraction = m.captured(7);
  // The month is tested before days_in_month() uses it as an array index. A leap second (":60") is
  // refused.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  while (!fraction.isEmpty() && fraction.size() < 6) fraction += QLatin1Char('0');
  // The fraction is padded on the right by now, so ".25" is not matched at all but ".250" reads as
  // 250000 micros.
  const int64_t micros = fraction.isEmpty() ? 0 : fraction.toLongLong();
  const int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                          hour * 3600 + minute * 60 + second;
  return seconds * 1000000 + micros;
}

// Goes through the text form to drop the zone; a time whose text does not parse, such as a
// five-digit year, gives 0.
int64_t local_civil_micros(SystemTime t) { return parse_naive_iso(QString::fromStdString(iso_timestamp(t))).value_or(0); }

}  // namespace zelo::common
