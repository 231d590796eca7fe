#pragma once
// What the model has read, and when: the one owner of the read memory.
//
// Two scopes. The current turn: the files read (`read_files_this_turn`)
// and their ranges (`read_ranges_this_turn`), emptied when a turn starts
// and seeded from the carried reads of a system follow-up. The current
// request: the orchestration turn of each file's last read and its range
// (`last_read_turn_by_file`, `last_read_range_by_file`, both emptied at
// each new request, so a read of an earlier request never counts as
// recent), the ranges and loop signatures of the last reading replies
// (`recent_read_ranges`, 4; `recent_read_history`, 6; also emptied by the
// cut-off continuations and on a read loop) and the files a search/replace
// edited right after reading them.
//
// Every path is kept under its request file key (trimmed, "/"-separated,
// lower-cased, no leading "./" or "/").
//
// Threads: the turn's worker (the read tool, the search/replace credit),
// the send road on the UI thread and the continuation bodies reach it at
// once, so every field sits under one lock and is handed out as a copy.
// It calls nothing while the lock is held; a continuation body may empty
// it before it takes the turn lock.
#include <QString>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

namespace zelo::turn {

// One read range: the file's key and the lines (1-based, inclusive; none
// for a whole file whose length is unknown) of a file of `total_lines`.
struct ReadRangeEntry {
  QString file_path;
  std::optional<int64_t> start_line;
  std::optional<int64_t> end_line;
  std::optional<int64_t> total_lines;
  // The orchestration turn of the read (last-read memory only).
  std::optional<int> turn;

  bool same_lines(const ReadRangeEntry& other) const {
    return start_line == other.start_line && end_line == other.end_line && total_lines == other.total_lines;
  }
  bool operator==(const ReadRangeEntry&) const = default;
  // {"file_path", "start_line", "end_line", "total_lines"[, "turn"]}, absent
  // numbers as null: the form the follow-up state carries.
  nlohmann::ordered_json to_json() const;
};

// The normalised entry of a path and lines: the key (none when empty);
// numbers count only when they are whole numbers above 0; then a start
// without an end reads one line, an end without a start starts at 1, a
// total without a start or end fills them (1 and the total), a reversed
// range is swapped, and with a total both ends are clamped to it.
std::optional<ReadRangeEntry> normalize_read_memory_entry(const QString& path,
                                                          std::optional<int64_t> start_line = std::nullopt,
                                                          std::optional<int64_t> end_line = std::nullopt,
                                                          std::optional<int64_t> total_lines = std::nullopt);
// From a record: "file_path" (or "path"), "start_line" (or "actual_start"),
// "end_line" (or "actual_end"), "total_lines".
std::optional<ReadRangeEntry> normalize_read_memory_record(const nlohmann::ordered_json& record);

// Whether two reads of the same file cover mostly the same lines: a read
// without a range overlaps everything of its file; otherwise the shared
// lines over the shorter range's length are at least `min_ratio` (0 when
// negative). Different files never overlap.
bool ranges_meaningfully_overlap(const ReadRangeEntry& a, const ReadRangeEntry& b, double min_ratio = 0.7);

// What a reading reply read, for the loop test: its request keys ("path",
// or "path|start|end") and the file-change generation at the time.
struct ReadLoopSignature {
  std::set<QString> keys;
  int64_t generation = 0;
  bool operator==(const ReadLoopSignature&) const = default;
};

class ReadMemory {
 public:
  static constexpr size_t kRecentRangeReplies = 4;
  static constexpr size_t kLoopHistory = 6;

  ReadMemory() = default;
  ReadMemory(const ReadMemory&) = delete;
  ReadMemory& operator=(const ReadMemory&) = delete;

  // --- reset points ---
  // A new user request (and Clear All Data): both scopes emptied.
  void on_new_request();
  // Every turn's start: the turn's files and ranges emptied.
  void on_turn_start();
  // A system follow-up's carried reads become the turn's (their files and
  // the files of their ranges).
  void seed_turn(const std::set<QString>& files, const std::vector<ReadRangeEntry>& ranges);
  // The recent ranges and loop signatures (cut-off continuations, loops).
  void clear_recent_reads();

  // --- a reading reply ---
  // A file read this turn (found, missing or skipped).
  void add_read_file(const QString& path);
  // Remembers the read of `path` in orchestration turn `turn`; `entry` adds
  // its range to the last-read memory and (when new) to the turn's ranges.
  // Answers the turn stored, 0 for an empty key.
  int remember_read(const QString& path, const std::optional<ReadRangeEntry>& entry, int turn);
  // Appends the reply's entries (the last 4 replies kept) and its
  // signature (the last 6 kept). A loop: 6 signatures, all equal; both
  // memories are then emptied and the answer is true.
  bool record_reading_reply(std::vector<ReadRangeEntry> entries, ReadLoopSignature signature);
  void add_read_backed_search_replace_file(const QString& path);

  // --- questions ---
  // The turn of the file's last read in this request: its own, else its
  // range's, else the latest of a file with the same base name; 0 when
  // never read.
  int last_read_turn_for_file(const QString& path) const;
  // The file's last range (with its turn), else the latest range of a file
  // with the same base name (the first remembered among equal turns).
  std::optional<ReadRangeEntry> last_read_range_for_file(const QString& path) const;
  // Read in the current turn. With `range`: true when a range of the file
  // (or a file with its base name) read this turn overlaps it; false when
  // ranges are known and none does; otherwise whether the file was read.
  bool has_fresh_read_for_file(const QString& path, std::optional<ReadRangeEntry> range = std::nullopt) const;
  // Fresh, or read within `max_gap` orchestration turns of `current_turn`
  // (any read counts while the request's first reply runs, turn 0); with a
  // range, the last range must overlap it.
  bool has_recent_read_context_for_file(const QString& path, int current_turn, int max_gap = 3,
                                        std::optional<ReadRangeEntry> range = std::nullopt) const;

  // --- copies, for the task inference and the quality report ---
  std::set<QString> read_files_this_turn() const;
  std::map<QString, std::vector<ReadRangeEntry>> read_ranges_this_turn() const;
  std::map<QString, int> last_read_turn_by_file() const;
  std::set<QString> read_backed_search_replace_files() const;
  // Oldest reply first.
  std::vector<std::vector<ReadRangeEntry>> recent_read_ranges() const;
  std::vector<ReadLoopSignature> recent_read_history() const;

 private:
  bool fresh_locked(const QString& key, const std::optional<ReadRangeEntry>& range) const;
  int last_turn_locked(const QString& key) const;
  std::optional<ReadRangeEntry> last_range_locked(const QString& key) const;

  mutable std::mutex mutex_;
  // The turn.
  std::set<QString> read_files_this_turn_;
  std::map<QString, std::vector<ReadRangeEntry>> read_ranges_this_turn_;
  // The request.
  std::map<QString, int> last_read_turn_by_file_;
  struct LastRange {
    ReadRangeEntry entry;
    uint64_t order = 0;  // when the key was first remembered
  };
  std::map<QString, LastRange> last_read_range_by_file_;
  uint64_t next_order_ = 0;
  std::deque<std::vector<ReadRangeEntry>> recent_read_ranges_;
  std::deque<ReadLoopSignature> recent_read_history_;
  std::set<QString> read_backed_search_replace_files_;
};

}  // namespace zelo::turn
