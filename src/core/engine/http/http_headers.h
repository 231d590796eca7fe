#pragma once
// Response headers, looked up without regard to case.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelo::engine::http {

class HttpHeaders {
 public:
  void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  void clear() { entries_.clear(); }
  // The last value of the header (servers repeat some headers; the last wins).
  std::optional<std::string> get(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  // Parses one raw header line ("Name: value\r\n"); status lines and the
  // blank terminator are ignored. Leading and trailing blanks of the value
  // are dropped.
  void add_raw_line(const std::string& line);

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Seconds to wait from a Retry-After value: a non-negative number of
// seconds (fractions allowed). An HTTP date or anything else gives nothing,
// so the caller falls back to its own back-off.
std::optional<double> parse_retry_after(const std::string& value);

}  // namespace zelo::engine::http
