/*
 * Normalises paths and line numbers into ReadRangeEntry values and answers whether a file, or a
 * part of it, was read lately. The methods turn a path into its key before they take the mutex,
 * and an empty key ends the call without a change. Writers fill the turn's and the request's
 * containers; the questions go through the private functions ending in _locked, which expect the
 * mutex to be held already, because std::mutex cannot be locked twice by one thread. A lookup that
 * misses the exact key falls back to files of the same base name, so a path given with another
 * folder still finds its read.
 */
#include "core/turn/read_memory.h"

#include <algorithm>

#include "core/turn/path_keys.h"
#include "core/common/text_utils.h"
#include "core/protocol/plain_value.h"

namespace zelo::turn {
namespace {

using json = nlohmann::ordered_json;

QString key_of(const QString& path) { return PathKeys::_normalize_raw_request_file_key(path); }

// Relies on keys being "/"-separated: "src/app.js" gives "app.js", and a key without a slash is
// its own base name.
QString base_name(const QString& key) {
  const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? key : key.mid(slash + 1);
}

// Zero and negative numbers become "not given", so later steps can test presence alone.
std::optional<int64_t> positive(std::optional<int64_t> value) {
  if (value && *value > 0) return value;
  return std::nullopt;
}

// A whole number above 0: an integer, an integral float or a text of digits.
std::optional<int64_t> positive_number(const json& value) {
  // Booleans are not numbers to the JSON library, so they fall through to the end and count as
  // absent.
  if (value.is_number_integer()) return positive(value.get<int64_t>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The round trip through int64_t detects a fraction: 12.0 gives 12, while 12.5 is refused
    // instead of being rounded.
    if (d == static_cast<double>(static_cast<int64_t>(d))) return positive(static_cast<int64_t>(d));
    return std::nullopt;
  }
  if (value.is_string()) {
    bool ok = false;
    const qlonglong n = common::py_strip(protocol::plain_text(value)).toLongLong(&ok);
    // A text that holds more than a number, such as "12px", leaves ok false and counts as absent.
    if (ok) return positive(n);
  }
  return std::nullopt;
}

// Only null or absence moves on to the fallback key. A present but unusable value, such as 0 or
// "abc", is returned and later dropped by positive_number without trying the fallback.
const json& first_present(const json& record, const char* key, const char* fallback) {
  const json& value = protocol::plain_get(record, key);
  return value.is_null() ? protocol::plain_get(record, fallback) : value;
}

json number_or_null(const std::optional<int64_t>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

json ReadRangeEntry::to_json() const {
  json out = {{"file_path", protocol::json_text(file_path)},
              {"start_line", number_or_null(start_line)},
              {"end_line", number_or_null(end_line)},
              {"total_lines", number_or_null(total_lines)}};
  // Unlike the line numbers, an unset turn is left out altogether and not written as null.
  if (turn) out["turn"] = *turn;
  return out;
}

std::optional<ReadRangeEntry> normalize_read_memory_entry(const QString& path, std::optional<int64_t> start_line,
                                                          std::optional<int64_t> end_line,
                                                          std::optional<int64_t> total_lines) {
  ReadRangeEntry entry;
  entry.file_path = key_of(path);
  if (entry.file_path.isEmpty()) return std::nullopt;
  std::optional<int64_t> start = positive(start_line);
  std::optional<int64_t> end = positive(end_line);
  const std::optional<int64_t> total = positive(total_lines);
  // The order of these fills matters. A lone start must become a one-line range before the total
  // is looked at, or start 5 with total 80 would read as 5 to 80 instead of 5 to 5. After them
  // start and end are either both set or both empty, and they are empty only when no total is
  // known.
  if (start && !end) end = start;
  if (end && !start) start = 1;
  if (total && !start) start = 1;
  if (total && !end) end = total;
  // Swapping comes before clamping. With start 50, end 10 and total 30, the range becomes 10 to 50
  // here and 10 to 30 below.
  if (start && end && *end < *start) std::swap(start, end);
  if (total) {
    // Both dereferences hold because a total has filled any missing end. The end is clamped from
    // the already clamped start, which keeps the lower bound of std::clamp at or below the upper
    // one: start 50 with total 30 ends as 30 to 30.
    start = std::clamp<int64_t>(*start, 1, *total);
    end = std::clamp<int64_t>(*end, *start, *total);
  }
  entry.start_line = start;
  entry.end_line = end;
  entry.total_lines = total;
  return entry;
}

std::optional<ReadRangeEntry> normalize_read_memory_record(const json& record) {
  if (!record.is_object()) return std::nullopt;
  const QString path = protocol::plain_text(first_present(record, "file_path", "path"));
  auto entry = normalize_read_memory_entry(path, positive_number(first_present(record, "start_line", "actual_start")),
                                           positive_number(first_present(record, "end_line", "actual_end")),
                                           positive_number(protocol::plain_get(record, "total_lines")));
  if (entry) {
    // Only a turn above 0 is taken over; a recorded 0 leaves the field unset, which the lookups
    // read as 0 anyway.
    if (const auto turn = positive_number(protocol::plain_get(record, "turn"))) entry->turn = static_cast<int>(*turn);
  }
  return entry;
}

bool ranges_meaningfully_overlap(const ReadRangeEntry& a_raw, const ReadRangeEntry& b_raw, double min_ratio) {
  // Normalising again lets callers pass hand-built entries with reversed or half-filled ranges. An
  // entry without a usable path yields nothing and never overlaps.
  const auto a = normalize_read_memory_entry(a_raw.file_path, a_raw.start_line, a_raw.end_line, a_raw.total_lines);
  const auto b = normalize_read_memory_entry(b_raw.file_path, b_raw.start_line, b_raw.end_line, b_raw.total_lines);
  if (!a || !b || a->file_path != b->file_path) return false;
  if (!a->start_line || !a->end_line || !b->start_line || !b->end_line) return true;
  const int64_t a0 = *a->start_line, a1 = *a->end_line, b0 = *b->start_line, b1 = *b->end_line;
  // Equal ranges match whatever the ratio, even one above 1.
  if (a0 == b0 && a1 == b1) return true;
  const int64_t overlap = std::min(a1, b1) - std::max(a0, b0) + 1;
  if (overlap <= 0) return false;
  const int64_t shorter = std::max<int64_t>(1, std::min(a1 - a0 + 1, b1 - b0 + 1));
  // No shared line has already been answered above, so a ratio of 0 or less means that a single
  // shared line is enough.
  return static_cast<double>(overlap) / static_cast<double>(shorter) >= std::max(0.0, min_ratio);
}

// ---- reset points ----------------------------------------------------------

void ReadMemory::on_new_request() {
  // next_order_ runs on across requests; only the relative order of entries is compared, so it
  // needs no reset.
  std::lock_guard lock(mutex_);
  read_files_this_turn_.clear();
  read_ranges_this_turn_.clear();
  last_read_turn_by_file_.clear();
  last_read_range_by_file_.clear();
  recent_read_ranges_.clear();
  recent_read_history_.clear();
  read_backed_search_replace_files_.clear();
}

void ReadMemory::on_turn_start() {
  std::lock_guard lock(mutex_);
  read_files_this_turn_.clear();
  read_ranges_this_turn_.clear();
}

// Adds to the turn's containers without emptying them, so on_turn_start has to run before it, or
// its seeds are wiped.
void ReadMemory::seed_turn(const std::set<QString>& files, const std::vector<ReadRangeEntry>& ranges) {
  std::lock_guard lock(mutex_);
  for (const QString& file : files) {
    if (const QString key = key_of(file); !key.isEmpty()) read_files_this_turn_.insert(key);
  }
  for (const ReadRangeEntry& entry : ranges) {
    // The path of a carried range is used as the key unchanged, so these entries must come from
    // normalize_read_memory_entry or hold the same form.
    if (entry.file_path.isEmpty()) continue;
    read_files_this_turn_.insert(entry.file_path);
    read_ranges_this_turn_[entry.file_path].push_back(entry);
  }
}

void ReadMemory::clear_recent_reads() {
  std::lock_guard lock(mutex_);
  recent_read_ranges_.clear();
  recent_read_history_.clear();
}

// ---- a reading reply -------------------------------------------------------

void ReadMemory::add_read_file(const QString& path) {
  const QString key = key_of(path);
  if (key.isEmpty()) return;
  std::lock_guard lock(mutex_);
  read_files_this_turn_.insert(key);
}

// Leaves read_files_this_turn_ alone; a caller that wants the file to count as read this turn
// without a range also needs add_read_file.
int ReadMemory::remember_read(const QString& path, const std::optional<ReadRangeEntry>& entry, int turn) {
  const QString key = key_of(path);
  if (key.isEmpty()) return 0;
  std::lock_guard lock(mutex_);
  last_read_turn_by_file_[key] = turn;
  if (entry) {
    ReadRangeEntry stored = *entry;
    stored.turn = turn;
    // try_emplace keeps an existing record, so a repeated read replaces the entry but retains the
    // order number of the first one. That number later settles ties between files of the same base
    // name.
    auto [it, inserted] = last_read_range_by_file_.try_emplace(key, LastRange{stored, next_order_});
    if (inserted) {
      ++next_order_;
    } else {
      it->second.entry = stored;
    }
    std::vector<ReadRangeEntry>& ranges = read_ranges_this_turn_[key];
    // same_lines ignores path and turn, so reading the same lines twice in one turn stores one
    // range. The turn's list receives the caller's entry, without the turn stamped on the stored
    // copy.
    const bool known = std::any_of(ranges.begin(), ranges.end(), [&](const auto& e) { return e.same_lines(*entry); });
    if (!known) ranges.push_back(*entry);
  }
  return turn;
}

bool ReadMemory::record_reading_reply(std::vector<ReadRangeEntry> entries, ReadLoopSignature signature) {
  std::lock_guard lock(mutex_);
  recent_read_ranges_.push_back(std::move(entries));
  while (recent_read_ranges_.size() > kRecentRangeReplies) recent_read_ranges_.pop_front();
  recent_read_history_.push_back(std::move(signature));
  while (recent_read_history_.size() > kLoopHistory) recent_read_history_.pop_front();
  // The generation is part of each signature, so a file change between two otherwise equal replies
  // breaks the row. Fewer than 6 signatures never make a loop.
  const bool loop =
      recent_read_history_.size() == kLoopHistory &&
      std::all_of(recent_read_history_.begin(), recent_read_history_.end(),
                  [&](const ReadLoopSignature& s) { return s == recent_read_history_.front(); });
  // Emptying both memories restarts the count: 6 more equal replies are needed before true is
  // answered again.
  if (loop) {
    recent_read_ranges_.clear();
    recent_read_history_.clear();
  }
  return loop;
}

void ReadMemory::add_read_backed_search_replace_file(const QString& path) {
  const QString key = key_of(path);
  if (key.isEmpty()) return;
  std::lock_guard lock(mutex_);
  read_backed_search_replace_files_.insert(key);
}

// ---- questions -------------------------------------------------------------

int ReadMemory::last_turn_locked(const QString& key) const {
  // A stored turn of 0 is treated like no record, since 0 is also the answer for "never read".
  if (const auto it = last_read_turn_by_file_.find(key); it != last_read_turn_by_file_.end() && it->second > 0)
    return it->second;
  // last_range_locked already falls back to files of the same base name, so the loop below decides
  // only when it finds no range with a turn above 0.
  if (const auto range = last_range_locked(key); range && range->turn.value_or(0) > 0) return *range->turn;
  const QString base = base_name(key);
  int best = 0;
  for (const auto& [other, turn] : last_read_turn_by_file_) {
    if (base_name(other) == base) best = std::max(best, turn);
  }
  return best;
}

std::optional<ReadRangeEntry> ReadMemory::last_range_locked(const QString& key) const {
  if (const auto it = last_read_range_by_file_.find(key); it != last_read_range_by_file_.end()) return it->second.entry;
  const QString base = base_name(key);
  const LastRange* best = nullptr;
  for (const auto& [other, stored] : last_read_range_by_file_) {
    if (base_name(other) != base) continue;
    const int turn = stored.entry.turn.value_or(0);
    // The map is walked in key order, which says nothing about time, so equal turns are settled by
    // the lower order number. If "a/x.js" and "b/x.js" were both read in turn 4 and "b/x.js" was
    // remembered first, its range wins.
    if (!best || turn > best->entry.turn.value_or(0) ||
        (turn == best->entry.turn.value_or(0) && stored.order < best->order)) {
      best = &stored;
    }
  }
  if (!best) return std::nullopt;
  return best->entry;
}

int ReadMemory::last_read_turn_for_file(const QString& path) const {
  const QString key = key_of(path);
  if (key.isEmpty()) return 0;
  std::lock_guard lock(mutex_);
  return last_turn_locked(key);
}

std::optional<ReadRangeEntry> ReadMemory::last_read_range_for_file(const QString& path) const {
  const QString key = key_of(path);
  if (key.isEmpty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  return last_range_locked(key);
}

// Expects a range already normalised by the caller. A range without lines overlaps any known range
// of the file.
bool ReadMemory::fresh_locked(const QString& key, const std::optional<ReadRangeEntry>& range) const {
  const QString base = base_name(key);
  if (range) {
    bool any_known = false;
    for (const auto& [file, entries] : read_ranges_this_turn_) {
      if (file != key && base_name(file) != base) continue;
      any_known = any_known || !entries.empty();
      for (const ReadRangeEntry& entry : entries) {
        ReadRangeEntry probe = *range;
        // Without this the overlap test would refuse the pair at once, because it compares the
        // paths first.
        probe.file_path = entry.file_path;  // a file of the same base name counts
        if (ranges_meaningfully_overlap(entry, probe)) return true;
      }
    }
    if (any_known) return false;
  }
  for (const QString& file : read_files_this_turn_) {
    if (file == key || base_name(file) == base) return true;
  }
  return false;
}

bool ReadMemory::has_fresh_read_for_file(const QString& path, std::optional<ReadRangeEntry> range) const {
  const QString key = key_of(path);
  if (key.isEmpty()) return false;
  if (range) range = normalize_read_memory_entry(key, range->start_line, range->end_line, range->total_lines);
  std::lock_guard lock(mutex_);
  return fresh_locked(key, range);
}

bool ReadMemory::has_recent_read_context_for_file(const QString& path, int current_turn, int max_gap,
                                                  std::optional<ReadRangeEntry> range) const {
  const QString key = key_of(path);
  if (key.isEmpty()) return false;
  if (range) range = normalize_read_memory_entry(key, range->start_line, range->end_line, range->total_lines);
  std::lock_guard lock(mutex_);
  if (fresh_locked(key, range)) return true;
  const int last_turn = last_turn_locked(key);
  if (last_turn == 0) return false;
  if (range) {
    if (auto last = last_range_locked(key)) {
      // The range may come from a file of the same base name, so it takes this key before the
      // comparison. When no last range is known at all, the turn distance alone decides.
      last->file_path = key;
      if (!ranges_meaningfully_overlap(*last, *range)) return false;
    }
  }
  if (current_turn == 0) return true;
  // With max_gap 3 and current turn 7, a read in turn 4 still counts and one in turn 3 does not. A
  // negative gap acts as 0.
  return current_turn - last_turn <= std::max(0, max_gap);
}

// ---- copies ----------------------------------------------------------------

std::set<QString> ReadMemory::read_files_this_turn() const {
  // The copy is made while the lock is held, so callers can walk it while other threads keep
  // writing.
  std::lock_guard lock(mutex_);
  return read_files_this_turn_;
}

std::map<QString, std::vector<ReadRangeEntry>> ReadMemory::read_ranges_this_turn() const {
  std::lock_guard lock(mutex_);
  return read_ranges_this_turn_;
}

std::map<QString, int> ReadMemory::last_read_turn_by_file() const {
  std::lock_guard lock(mutex_);
  return last_read_turn_by_file_;
}

std::set<QString> ReadMemory::read_backed_search_replace_files() const {
  std::lock_guard lock(mutex_);
  return read_backed_search_replace_files_;
}

std::vector<std::vector<ReadRangeEntry>> ReadMemory::recent_read_ranges() const {
  std::lock_guard lock(mutex_);
  return {recent_read_ranges_.begin(), recent_read_ranges_.end()};
}

std::vector<ReadLoopSignature> ReadMemory::recent_read_history() const {
  std::lock_guard lock(mutex_);
  return {recent_read_history_.begin(), recent_read_history_.end()};
}

}  // namespace zelo::turn
