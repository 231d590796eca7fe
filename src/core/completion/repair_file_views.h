#pragma once
// Project files as the repair sections show them, read from the state the
// validation parts share: a file's text through the file gateway (nothing
// when it cannot be read or is not text), its blocker strings, its first
// navigation block with the active targets that block allows, and its HTML
// class and id names (ValidationRepairSources answers the last three).
//
// Both the validation repair (its prompt snapshots) and the blocked-write
// recovery (the structured context of its recovery section) build from
// these views. Neither asks the other: the repair reads the recovery's
// section, which is built from the refusal record and these views alone, so
// no chain of calls can lead back to where it started.
//
// Threads: any; nothing is kept between calls. The sources guard their own
// state.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/completion/validation_repair_prompts.h"

namespace zelo::completion {

class ValidationRepairSources;

class RepairFileViews {
 public:
  using FileReader = std::function<std::optional<QString>(const QString& path)>;

  // `sources` may be null (no blocker strings, no markup names); an empty
  // `read_file` reads nothing.
  RepairFileViews(const ValidationRepairSources* sources, FileReader read_file)
      : sources_(sources), read_file_(std::move(read_file)) {}

  RepairFileView view_of(const QString& path) const;
  // The "STRUCTURED REPAIR CONTEXT:" section for `paths` (first) and the
  // repair working set, or empty without candidates.
  QString structured_repair_context(const QStringList& paths, const QStringList& working_set) const;

 private:
  const ValidationRepairSources* sources_;
  FileReader read_file_;
};

}  // namespace zelo::completion
