#pragma once
// What a todo task's sentence says, read before the files on disk are
// asked whether the task is done: the files it names, the folders it asks
// for, whether it is optional ("varsa", "if present") and the kind of work
// (create, change, review; pages, styles, scripts; one page or the whole
// site).
//
// The model writes these sentences, often in Turkish, so the word lists
// match substrings of the lower-cased text ("Build" holds "ui", "Today"
// holds "day") and the patterns treat Turkish letters as word characters.
// A capital "İ" counts as "i": plain lower-casing would leave a combining
// dot after it and hide every word written in capitals ("İNCELE").
//
// Pure functions, any thread. The scans are linear in the text, so a task
// of any length (a confused model's 100 KB line) is read in one pass.
#include <QString>
#include <QStringList>
#include <set>
#include <vector>

#include "core/common/name_table.h"
#include "core/session/chat_message.h"

namespace zelo::completion {

// Where a task's work shows: pages, stylesheets, scripts.
enum class TaskSurface { markup, style, script };
inline constexpr common::NameTable<TaskSurface, 3> kTaskSurfaceNames{{
    {TaskSurface::markup, "markup"},
    {TaskSurface::style, "style"},
    {TaskSurface::script, "script"},
}};
constexpr const auto& name_table(TaskSurface) { return kTaskSurfaceNames; }

using TaskSurfaces = std::set<TaskSurface>;

struct TaskInferenceProfile {
  bool has_explicit_files = false;       // names at least one file
  bool is_analysis_task = false;         // an analysis word and a theme word
  bool is_optional_conditional = false;  // a condition marker ("varsa")
  bool is_create_task = false;           // a create word
  bool is_write_task = false;            // a change word
  bool has_sitewide_scope = false;       // a site-wide word
  TaskSurfaces required_surfaces;
  bool operator==(const TaskInferenceProfile&) const = default;
};

// The text the word lists are matched against: trimmed and lower-cased
// ("İ" as "i").
QString task_match_text(const QString& task);

// File names in order of appearance, repeats (by lower-cased name)
// dropped; "\" becomes "/"; a bare name after a Turkish folder phrase
// ("css klasöründe style.css") gets that folder.
QStringList _extract_task_filenames(const QString& task);
// The first of them, or empty.
QString _extract_task_filename(const QString& task);
bool _is_optional_conditional_task(const QString& task);
TaskInferenceProfile _get_task_completion_inference_profile(const QString& task);
// The extensions (lower-case, with the dot) of the files that show a
// surface's work: pages, stylesheets, scripts.
const QStringList& task_surface_extensions(TaskSurface surface);
// The surfaces of a file by its extension (a page counts for scripts too).
TaskSurfaces _get_task_completion_surface_for_file(const QString& path);
// Whether the task's job is to run something ("Run main.py", "Execute the
// tests", "main.py dosyasını çalıştır"): such a task is done only once a run
// reported back, never because its files are on disk.
bool _is_run_task(const QString& task);
// Whether `history` holds a terminal result that came back for the run task
// `task`: a result whose command names the task's first file, or any
// result when the task names none.
bool run_result_came_back(const std::vector<session::ChatMessage>& history, const QString& task);
// Folder paths the task asks for (lower-case, "/"-separated), in order of
// discovery; empty when the text holds no folder word.
QStringList _extract_task_directory_names(const QString& task);

}  // namespace zelo::completion
