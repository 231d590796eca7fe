/*
 * Reads the paths a command would write from its text alone, by running a fixed list of patterns
 * over it. Nothing is looked up on disk, so a hit says what the command names and not that a file
 * exists.
 */
#include "core/terminal/written_file_trackers.h"

#include <QRegularExpression>
#include <array>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::terminal {

std::vector<TrackedPath> find_written_file_paths(const QString& command) {
  using common::RegexFlag;
  struct Pattern {
    WrittenFileTracker tracker;
    QRegularExpression re;
  };
  // A quoted path: between single or double quotes, holding neither.
  static const std::array<Pattern, 4> patterns = {{
      {WrittenFileTracker::SetContent,
       common::make_regex(R"(Set-Content\s+(?:-Path\s+)?["']([^"']+)["'])", RegexFlag::IgnoreCase)},
      {WrittenFileTracker::SetContent,
       common::make_regex(R"(Set-Content\s+.*?["'][^"']*["']\s+-Path\s+["']([^"']+)["'])", RegexFlag::IgnoreCase)},
      {WrittenFileTracker::OutFile,
       common::make_regex(R"(Out-File\s+(?:-FilePath\s+)?["']([^"']+)["'])", RegexFlag::IgnoreCase)},
      {WrittenFileTracker::NewItem, common::make_regex(R"(New-Item\s+-Path\s+["']([^"']+)["'])", RegexFlag::IgnoreCase)},
  }};
  // The order of the pattern list is the order of the results, and repeated paths are kept. The
  // second Set-Content pattern serves commands with the content first, as in Set-Content -Value
  // "hi" -Path "a.txt".
  std::vector<TrackedPath> out;
  for (const Pattern& pattern : patterns) {
    for (const auto& m : common::re_find_all(pattern.re, command, u"a shell command").matches) {
      out.push_back({pattern.tracker, m.captured(1)});
    }
  }
  return out;
}

QString written_file_spelling(const QString& path, bool windows) {
  const QString trimmed = common::py_strip(path);
  return windows ? common::py_lower(trimmed) : trimmed;
}

QString written_file_key(const QString& path, bool windows) {
  const QString key = written_file_spelling(path, windows);
  // The dot may stand anywhere in the path, so a folder name with a dot is enough for it to count.
  return key.contains(QLatin1Char('.')) ? key : QString();
}

QString tracked_file_line(const TrackedPath& tracked) {
  // New-Item is the final else, so a tracker added to the enum would be shown under that name
  // until it gets a branch here.
  const char* name = tracked.tracker == WrittenFileTracker::SetContent ? "Set-Content"
                     : tracked.tracker == WrittenFileTracker::OutFile  ? "Out-File"
                                                                       : "New-Item";
  return QStringLiteral("📄 File tracked from %1: %2\n").arg(QLatin1String(name), tracked.path);
}

}  // namespace zelo::terminal
