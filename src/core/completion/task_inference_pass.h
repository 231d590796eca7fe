#pragma once
// One evaluation pass of TaskInference: the request records read once, the
// project listed once (on first need), and what the pass read of files, so
// that every task of a sync or a gate pre-sync shares them. Private to the
// task inference sources; used on one thread at a time.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/completion/task_inference.h"
#include "core/requirements/requested_work.h"

namespace zelo::completion {

// The project's files as raw request keys.
struct WorkspaceKeys {
  QStringList keys;
  QSet<QString> all;
  // Base name -> the keys with that base name, in listing order.
  QHash<QString, QStringList> by_base;
};

struct TaskInference::Pass {
  // --- the request records (raw request keys; the recorded spellings
  // sorted, for the inferred candidates) ---
  bool records_loaded = false;
  QStringList written_recorded, read_backed_recorded, duplicate_recorded, read_recorded, read_turns_recorded;
  QSet<QString> written, read_backed, duplicate, no_op, read, missed, partial;
  std::map<QString, int> read_turns;
  std::shared_ptr<const requirements::RequestSpec> spec;
  QString request;

  // --- read on first need ---
  std::optional<QString> request_context;
  std::optional<WorkspaceKeys> workspace;
  // "{file}: {NAME}" for every placeholder left in the written files, and
  // the raw keys of those files.
  std::optional<QStringList> placeholder_entries;
  QSet<QString> placeholder_files;
  QHash<QString, bool> excluded;                 // backup-like and not named by the request
  QHash<QString, std::optional<QString>> reads;  // path -> content
};

}  // namespace zelo::completion
