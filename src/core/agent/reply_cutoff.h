#pragma once
// Reading a reply that is being cut: the tag counts of the smart cut-off,
// kept up to date as the reply streams in, and the files of a cut reply
// that its continuation names. Pure (the counter is one object per reply,
// used by one thread).
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace zelo::agent {

// Counts, over a reply that grows at its end, the closing call tags
// ("</call>", "</invoke>") and the call openings ("<call" or "<invoke",
// white space, "name="), in any letter case, and where the last closing tag
// ends. Each character is read about once, so a reply of megabytes costs
// what its length does; a tag split between two pieces is counted when its
// end arrives.
class CutoffTagCounter {
 public:
  // Reads what `text` has beyond the text of the previous call (it must
  // extend it).
  void update(QStringView text);

  int closers() const { return closers_; }
  int openers() const { return openers_; }
  // The reply's length in code points.
  qsizetype length() const { return cp_total_; }
  // Code points after the end of the last closing tag (the whole length
  // when there is none).
  qsizetype tail() const { return cp_total_ - last_closer_end_cp_; }
  // The smart cut-off: at least one call closed, every opened call closed,
  // and at most `max_tail` code points after the last one.
  bool balanced_with_short_tail(qsizetype max_tail = 120) const {
    return closers_ > 0 && openers_ == closers_ && tail() <= max_tail;
  }

 private:
  qsizetype counted_ = 0;   // UTF-16 units counted into cp_total_
  qsizetype cp_total_ = 0;
  qsizetype scanned_ = 0;   // tags before this UTF-16 index are decided
  qsizetype cp_scanned_ = 0;
  int closers_ = 0;
  int openers_ = 0;
  qsizetype last_closer_end_cp_ = 0;
};

// The file paths of the complete WRITE_FILE and SEARCH_REPLACE calls of a
// reply (their file_path parameter, trimmed), in reply order, repeats kept.
QStringList completed_cut_files(QStringView reply);

// The file_path of the last WRITE_FILE call when nothing after its opening
// closes a call ("</call>", "</invoke>"; letter case as `closer_case`).
std::optional<QString> incomplete_write_file(QStringView reply, Qt::CaseSensitivity closer_case);

}  // namespace zelo::agent
