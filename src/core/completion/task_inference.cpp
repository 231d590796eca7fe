// Which files a task is about, how likely each inferred stylesheet is its
// target, and whether a task is done on disk.
#include "core/completion/task_inference.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/turn/agent_state.h"
#include "core/turn/path_keys.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/completion/task_inference_pass.h"
#include "core/config/settings_access.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/completion_signals.h"
#include "core/requirements/followup_classification.h"
#include "core/tracking/task_tracker.h"
#include "core/workspace/file_manager.h"

namespace zelo::completion {

using turn::PathKeys;
using common::py_lower;
using common::py_strip;

namespace {

// Works from the spelling alone, without looking at the project; key_of() adds the lookup of bare
// names.
QString raw_key(const QString& path) { return PathKeys::request_file_match_key(path); }

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole key.
QString base_name(const QString& key) { return key.mid(key.lastIndexOf(u'/') + 1); }

// The key of a listed project path. The listing gives "/"-joined relative
// paths, mostly ASCII: those are only lower-cased, the rest take the full
// rule. The project may hold tens of thousands of files.
QString listing_key(const QString& path) {
  // A leading "/" or "./", a space, a backslash, a control character or a non-ASCII letter sends
  // the path to the full rule. "Src/App.css" is plain and becomes "src/app.css"; "My File.css" is
  // not plain.
  bool plain = !path.startsWith(u'/') && !path.startsWith(QLatin1String("./"));
  for (qsizetype i = 0; plain && i < path.size(); ++i) {
    const char16_t u = path[static_cast<int>(i)].unicode();
    plain = u > 0x20 && u < 0x7f && u != u'\\';
  }
  return plain ? path.toLower() : raw_key(path);
}

// Trimmed, "\" to "/", lower-cased: the spelling scores and preferences
// answer in.
QString lowered_path(const QString& path) {
  QString p = py_strip(path);
  p.replace(u'\\', u'/');
  return py_lower(p);
}

template <class Container>
QStringList sorted_list(const Container& paths) {
  QStringList out(paths.begin(), paths.end());
  // The fixed order matters to infer_candidates(), where the first spelling of a file wins.
  std::sort(out.begin(), out.end());
  return out;
}

template <class Container>
QSet<QString> key_set(const Container& paths) {
  QSet<QString> out;
  for (const QString& p : paths) {
    // Paths without a key are left out, so an empty key never counts as recorded.
    if (const QString k = raw_key(p); !k.isEmpty()) out.insert(k);
  }
  return out;
}

// True for exactly one surface, style; an empty set or style together with script does not count.
bool only_style(const TaskSurfaces& surfaces) { return surfaces == TaskSurfaces{TaskSurface::style}; }

// --- keyword scoring of stylesheets ---

const QSet<QString>& keyword_stop_words() {
  // Words too general to tell one stylesheet from another. They are written in folded lower case
  // because style_keywords() compares them with text from fold_lower().
  static const QSet<QString> words{"css",     "edit",     "ekle",      "mode",     "modu",    "renk",
                                   "tema",    "apply",    "color",     "style",    "theme",   "write",
                                   "change",  "create",   "modify",    "paleti",   "update",  "duzenle",
                                   "stiller", "degisken", "degistir",  "generate", "guncelle", "degiskenleri"};
  return words;
}

// Looked for anywhere in the folded text, not as whole words, so "daylight" counts through both
// "day" and "light".
const QStringList& theme_triggers() {
  static const QStringList words{"tema", "theme", "night", "day", "dark", "light", "gece", "gunduz", "modu", "mode"};
  return words;
}

// Some of these, such as "theme" and "mode", are also stop words; they are added without the
// stop-word test once a trigger is found.
const QStringList& theme_keywords() {
  static const QStringList words{"theme",       "mode",        "day-mode",  "night-mode",
                                 "desert-mode", "dark-mode",   "light-mode"};
  return words;
}

// Limits how many keywords score() looks up in a stylesheet. The theme words stand last in the
// list, so a long task text can push them past the limit.
constexpr int kMaxKeywords = 24;

// Both steps are needed for the text to compare with the word lists above, which are ASCII and
// lower-case.
QString fold_lower(const QString& text) { return py_lower(PathKeys::_ascii_fold_text(text)); }

// Runs of four or more of a-z, 0-9, "_" and "-", in order, once each,
// stop words left out; the theme keywords after them on a theme trigger.
QStringList style_keywords(const QString& keyword_text) {
  QStringList out;
  QSet<QString> seen;
  const auto add = [&](const QString& word) {
    if (seen.contains(word)) return;
    seen.insert(word);
    out << word;
  };
  const auto in_run = [](QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
  };
  int i = 0;
  const int n = keyword_text.size();
  while (i < n) {
    if (!in_run(keyword_text[i])) {
      ++i;
      continue;
    }
    int e = i;
    while (e < n && in_run(keyword_text[e])) ++e;
    // A hyphen belongs to the run. "nav-bar dark css" gives "nav-bar" and "dark", while "css" is
    // too short; the theme words then follow because "dark" is a trigger.
    if (e - i >= 4) {
      const QString word = keyword_text.mid(i, e - i);
      if (!keyword_stop_words().contains(word)) add(word);
    }
    // Continues behind the run whether or not the word was kept, so no part of a word is taken as
    // a word of its own.
    i = e;
  }
  const bool themed = std::any_of(theme_triggers().begin(), theme_triggers().end(),
                                  [&](const QString& t) { return keyword_text.contains(t); });
  if (themed) {
    for (const QString& word : theme_keywords()) add(word);
  }
  return out;
}

// Compares the complete lower-case file name, so "style.css" gets 8 while "style.min.css" gets
// nothing.
double fixed_name_bonus(const QString& name) {
  if (name == QLatin1String("style.css")) return 8;
  if (name == QLatin1String("styles.css") || name == QLatin1String("theme.css")) return 7;
  if (name == QLatin1String("themes.css")) return 6.5;
  if (name == QLatin1String("main.css")) return 6;
  if (name == QLatin1String("app.css") || name == QLatin1String("global.css")) return 5.5;
  return 0;
}

// The depth is the number of slashes: "style.css" gets 2.5, "css/style.css" 1.5, "a/b/style.css" 0
// and anything deeper loses half a point.
double depth_bonus(qsizetype depth) {
  if (depth == 0) return 2.5;
  if (depth == 1) return 1.5;
  if (depth == 2) return 0;
  return -0.5;
}

// Splits a key's folder part into segments.
QStringList folder_segments(const QString& key) {
  QStringList segments = key.split(u'/');
  // split() gives at least one part even for an empty key, so there is a last one to remove.
  // "a/b/c.js" leaves "a" and "b"; "index.html" leaves nothing.
  segments.removeLast();
  return segments;
}

// The position of `run` as consecutive segments of `segments`, or -1.
qsizetype find_run(const QStringList& segments, const QStringList& run) {
  // An empty run would otherwise match at position 0. For the segments "src", "app", "js" the run
  // "app", "js" gives 1, and a run that occurs twice gives its first position.
  if (run.isEmpty() || run.size() > segments.size()) return -1;
  for (qsizetype i = 0; i + run.size() <= segments.size(); ++i) {
    bool all = true;
    for (qsizetype j = 0; j < run.size() && all; ++j) all = segments[i + j] == run[j];
    if (all) return i;
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, passes and the gateway

TaskInference::TaskInference(TaskInferenceDeps deps) : deps_(std::move(deps)) {}

TaskInference::~TaskInference() = default;

// Opens one pass for the calling thread so that several judgements share the same records, listing
// and file reads. It lasts until the returned handle and its copies are gone. Null for a taken
// slot is no error: pass() then goes on with this thread's open pass or gives another thread a
// private one.
std::shared_ptr<void> TaskInference::evaluation_scope() const {
  std::lock_guard lock(pass_mutex_);
  if (pass_) return nullptr;  // this thread's pass goes on, or another thread owns the slot
  pass_ = std::make_shared<Pass>();
  pass_thread_ = std::this_thread::get_id();
  // The handle carries only a deleter, which shared_ptr runs even for a null pointer. Its get() is
  // null as well, so a null test does not tell whether a scope was opened. The deleter uses this
  // object, so the handle must not outlive it.
  return std::shared_ptr<void>(nullptr, [this](void*) { end_pass(); });
}

void TaskInference::end_pass() const {
  std::lock_guard lock(pass_mutex_);
  // The thread id can stay behind because it is compared only while pass_ is set. A pass already
  // handed out lives on through its own shared pointer.
  pass_.reset();
}

std::shared_ptr<TaskInference::Pass> TaskInference::pass() const {
  std::shared_ptr<Pass> current;
  {
    std::lock_guard lock(pass_mutex_);
    // Another thread must not receive this pass, because its caches are filled without a lock. It
    // gets a private pass below, which lives only as long as that caller holds it.
    if (pass_ && pass_thread_ == std::this_thread::get_id()) current = pass_;
  }
  if (!current) current = std::make_shared<Pass>();
  // Records are copied once per pass, so every judgement within a scope sees the state as it was
  // at the first one. A file written later in the scope counts only from the next pass on.
  if (!current->records_loaded) {
    current->records_loaded = true;
    std::set<QString> read_now, partial;
    std::map<QString, int> read_turns;
    // Without a state the records stay empty, and no file counts as written or read.
    if (deps_.state) {
      const turn::RequestScope request = deps_.state->request();
      const turn::TurnScope turn = deps_.state->turn();
      current->written_recorded = sorted_list(request.task_written_files);
      current->read_backed_recorded = sorted_list(deps_.state->read_memory().read_backed_search_replace_files());
      current->duplicate_recorded = sorted_list(turn.duplicate_write_skips_this_turn);
      current->no_op = key_set(turn.no_op_skip_files_this_turn);
      current->missed = key_set(turn.search_replace_miss_files_this_turn);
      current->spec = request.active_request_spec;
      current->request = request.original_user_request;
      // Here and in the two reads below, a supplied port replaces the record kept in the state;
      // the two are not merged.
      read_now = deps_.read_memory.read_files_this_turn ? deps_.read_memory.read_files_this_turn()
                                                        : deps_.state->read_memory().read_files_this_turn();
      read_turns = deps_.read_memory.last_read_turn_by_file ? deps_.read_memory.last_read_turn_by_file()
                                                            : deps_.state->read_memory().last_read_turn_by_file();
      partial = deps_.cutoff.truncation_recovered_files ? deps_.cutoff.truncation_recovered_files()
                                                        : deps_.state->window().truncation_recovered_files;
    }
    // The recorded lists keep the original spelling for answers and for reading files; the key
    // sets built from them serve the lookups.
    current->written = key_set(current->written_recorded);
    current->read_backed = key_set(current->read_backed_recorded);
    current->duplicate = key_set(current->duplicate_recorded);
    current->read_recorded = sorted_list(read_now);
    current->read = key_set(read_now);
    current->partial = key_set(partial);
    for (const auto& [path, turn] : read_turns) {
      current->read_turns_recorded << path;
      // Two spellings of one file share a key, and the highest turn is kept. With "A.css" read in
      // turn 2 and "a.css" in turn 5, the key holds 5.
      if (const QString k = raw_key(path); !k.isEmpty()) current->read_turns[k] = std::max(current->read_turns[k], turn);
    }
    std::sort(current->read_turns_recorded.begin(), current->read_turns_recorded.end());
  }
  return current;
}

std::optional<QString> TaskInference::read_project_file(const QString& path) const {
  // A blank path never reaches the gateway.
  if (!deps_.files || py_strip(path).isEmpty()) return std::nullopt;
  // Keys are lower-cased; the file on disk may not be.
  const std::optional<QString> actual = deps_.files->resolve_case_insensitive(path);
  if (!actual) return std::nullopt;
  common::Result<QString> text = deps_.files->read_file(*actual);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

bool TaskInference::folder_exists(const QString& relative) const {
  if (!deps_.files) return false;
  // A refused path (outside the project, "..", a link out) is missing.
  const std::optional<QString> full = deps_.files->get_full_path(relative);
  // A plain file with the folder's name does not pass, since isDir() is false for it.
  return full && QFileInfo(*full).isDir();
}

bool TaskInference::unblocked_mode() const {
  // A supplied port wins over the setting, which defaults to off.
  if (deps_.validation.unblocked_mode) return deps_.validation.unblocked_mode();
  return config::get_setting_bool("disable_orchestration_blocks", false);
}

bool TaskInference::validation_repair_followup_active() const {
  // An unset port answers no, so calling code needs no test of its own.
  return deps_.validation_repair_followup_active && deps_.validation_repair_followup_active();
}

QStringList TaskInference::pending_validation_issues() const {
  return deps_.validation.pending_validation_issues ? deps_.validation.pending_validation_issues() : QStringList();
}

std::shared_ptr<tracking::TaskTracker> TaskInference::tracker() const {
  return deps_.tracker ? deps_.tracker() : tracking::get_task_tracker();
}

// ---------------------------------------------------------------------------
// What a pass reads on first need

bool TaskInference::excluded(Pass& pass, const QString& key) const {
  // Without the key rules nothing is excluded.
  if (!deps_.keys || key.isEmpty()) return false;
  const auto found = pass.excluded.constFind(key);
  if (found != pass.excluded.constEnd()) return *found;
  // A backup-like path stays usable when the request itself names it. The answer is kept per key,
  // since the loops over the project ask again for the same files.
  const bool out =
      deps_.keys->_is_backup_like_workspace_path(key) && !deps_.keys->_request_explicitly_mentions_file_path(key);
  pass.excluded.insert(key, out);
  return out;
}

const WorkspaceKeys& TaskInference::workspace(Pass& pass) const {
  // The recursive listing is made on first need and kept for the pass, so a file created later in
  // the same pass is not in it.
  if (!pass.workspace) {
    WorkspaceKeys ws;
    if (deps_.files) {
      const QStringList listed = deps_.files->list_files(std::nullopt, /*recursive=*/true);
      ws.keys.reserve(listed.size());
      for (const QString& path : listed) {
        QString key = listing_key(path);
        // Names that differ only in letter case share a key; the first one listed stands for both.
        if (key.isEmpty() || ws.all.contains(key)) continue;
        ws.all.insert(key);
        ws.by_base[base_name(key)] << key;
        // Moved last because the two lines above still need the key.
        ws.keys << std::move(key);
      }
    }
    pass.workspace = std::move(ws);
  }
  return *pass.workspace;
}

QString TaskInference::request_context(Pass& pass) const {
  if (!pass.request_context) {
    QString text;
    try {
      text = deps_.original_request_context ? deps_.original_request_context() : py_strip(pass.request);
    } catch (const std::exception& e) {
      spdlog::debug("Original request context unavailable: {}", e.what());
    }
    // Stored even when the port failed and the text is empty, so a failing port is asked only once
    // per pass.
    pass.request_context = text;
  }
  return *pass.request_context;
}

QString TaskInference::key_of(Pass& pass, const QString& path) const {
  const QString key = raw_key(path);
  // A path with a folder is taken as written; only bare names are looked up. candidate_files()
  // completes partial folder paths.
  if (key.isEmpty() || key.contains(u'/')) return key;
  if (deps_.state) {
    // An alias known to the state is more exact than a search by name, so it is tried before the
    // listing.
    if (QString alias = deps_.state->exact_path_alias(key); !alias.isEmpty()) return alias;
  }
  // A backup-like name is not searched for, so it cannot turn into some other project file.
  if (excluded(pass, key)) return key;
  // A bare name: the one project file of that name inside a folder.
  QStringList matches;
  for (const QString& listed : workspace(pass).by_base.value(key)) {
    // A file of that name in the project root counts as a match too and thereby makes the name
    // ambiguous.
    if (listed == key || !excluded(pass, listed)) matches << listed;
  }
  // "app.js" becomes "src/js/app.js" when that is the only file of the name. A single match in the
  // root has no slash and equals the key, which the last line returns.
  if (matches.size() == 1 && matches.front().contains(u'/')) return matches.front();
  // Several: the terminal's recent output may tell which one is meant.
  if (matches.size() > 1 && deps_.keys) return deps_.keys->normalize_request_file_key(path);
  return key;
}

std::optional<QString> TaskInference::content(Pass& pass, const QString& path) const {
  const QString key = raw_key(path);
  const auto found = pass.reads.constFind(key);
  if (found != pass.reads.constEnd()) return *found;
  std::optional<QString> text = read_project_file(key);
  // A failed read is kept like a text, so a missing file is looked up only once per pass.
  pass.reads.insert(key, text);
  return text;
}

const QStringList& TaskInference::placeholder_entries(Pass& pass) const {
  // The entry list marks the work as done, and placeholder_files is filled in the same step;
  // neither is computed again during the pass.
  if (!pass.placeholder_entries) {
    QStringList entries;
    try {
      if (deps_.validation.collect_unfilled_placeholders) {
        entries = deps_.validation.collect_unfilled_placeholders();
      } else {
        // Without a port only files recorded as written in this request are searched.
        entries = protocol::collect_unfilled_placeholders(
            pass.written_recorded, [this](const QString& path) { return read_project_file(path); });
      }
    } catch (const std::exception& e) {
      spdlog::error("Error collecting unfilled placeholders: {}", e.what());
      // After a failure no file counts as having placeholders for the rest of the pass.
      entries.clear();
    }
    for (const QString& entry : entries) {
      // The path stands before the first ": ", so "index.html: title" gives "index.html" and an
      // entry without that mark is taken whole. Searching for the colon with its space leaves the
      // colon of a drive letter alone.
      const qsizetype colon = entry.indexOf(QLatin1String(": "));
      if (const QString key = raw_key(colon < 0 ? entry : entry.left(colon)); !key.isEmpty()) {
        pass.placeholder_files.insert(key);
      }
    }
    pass.placeholder_entries = std::move(entries);
  }
  return *pass.placeholder_entries;
}

// ---------------------------------------------------------------------------
// Files of a task

QStringList TaskInference::infer_candidates(Pass& pass, const QString& task,
                                            const TaskInferenceProfile& profile) const {
  (void)task;
  // An analysis task may draw on all three surfaces whatever the profile requires. For other tasks
  // no required surface means that nothing can be inferred.
  TaskSurfaces allowed_surfaces = profile.required_surfaces;
  if (profile.is_analysis_task) allowed_surfaces = {TaskSurface::markup, TaskSurface::style, TaskSurface::script};
  if (allowed_surfaces.empty()) return {};
  QSet<QString> allowed;
  for (TaskSurface surface : allowed_surfaces) {
    for (const QString& ext : task_surface_extensions(surface)) allowed.insert(ext);
  }
  QStringList out;
  QSet<QString> seen;
  // The order of the sources is the order of the answer: written files lead and files known only
  // from reading come last. A file found in several records keeps its first place and spelling.
  for (const QStringList* source : {&pass.written_recorded, &pass.read_backed_recorded, &pass.duplicate_recorded,
                                    &pass.read_recorded, &pass.read_turns_recorded}) {
    for (const QString& path : *source) {
      const QString compared = lowered_path(path);
      if (compared.isEmpty() || seen.contains(compared)) continue;
      // Marked before the tests, so a rejected file is not tested again when another record names
      // it.
      seen.insert(compared);
      if (excluded(pass, raw_key(path))) continue;
      if (!allowed.contains(py_lower(common::py_path_suffix(compared)))) continue;
      out << path;
    }
  }
  return out;
}

QStringList TaskInference::candidate_files(Pass& pass, const QString& task, const TaskInferenceProfile& profile) const {
  // Names in the task text take precedence; the records are searched only when the text names no
  // file.
  QStringList named = _extract_task_filenames(task);
  if (named.isEmpty()) named = infer_candidates(pass, task, profile);
  QStringList out;
  QSet<QString> seen;
  for (const QString& candidate : named) {
    QString key = key_of(pass, candidate);
    if (key.contains(u'/')) {
      const WorkspaceKeys& ws = workspace(pass);
      // A folder path that the project does not list may be the end of a longer one. "js/app.js"
      // becomes "src/js/app.js" when only that listed path ends in "/js/app.js".
      if (!ws.all.contains(key) || excluded(pass, key)) {
        // The one project file that ends with "/" plus the key.
        const QString tail = u'/' + key;
        QString only;
        int count = 0;
        for (const QString& listed : ws.by_base.value(base_name(key))) {
          if (!listed.endsWith(tail) || excluded(pass, listed)) continue;
          only = listed;
          ++count;
        }
        // With no match or several the key stays as written, so a file that does not exist yet
        // remains a candidate.
        if (count == 1) key = only;
      }
    }
    // Two names in the task can lead to the same file, which is then listed once.
    if (key.isEmpty() || seen.contains(key)) continue;
    seen.insert(key);
    out << key;
  }
  return out;
}

std::pair<double, QString> TaskInference::score(Pass& pass, const QString& task, const QString& path,
                                                const TaskInferenceProfile& profile) const {
  const QString p = lowered_path(path);
  // Negative infinity ranks a blank path below every real one, and the empty string makes
  // preferred() drop it.
  if (p.isEmpty()) return {-std::numeric_limits<double>::infinity(), QString()};
  const QString key = raw_key(p);
  double total = 0;
  // The signs of use add up. "css/style.css", read this turn with 3 as its last read turn and in
  // no other record or shared list, gets 4 + 1.3 + 1.5 for depth + 8 for its name = 14.8 before
  // keywords.
  if (pass.read_backed.contains(key)) total += 5;
  if (pass.read.contains(key)) total += 4;
  if (const auto turn = pass.read_turns.find(key); turn != pass.read_turns.end() && turn->second > 0) {
    // Later reads weigh more, up to a limit: turn 5 gives 1.5, turn 20 and later give 3.
    total += std::min(3.0, 1.0 + 0.1 * turn->second);
  }
  if (pass.written.contains(key)) total += 2.5;
  if (pass.duplicate.contains(key)) total += 1;
  if (pass.no_op.contains(key)) total += 0.5;
  total += depth_bonus(p.count(u'/'));
  const requirements::RequestSpecSharedFiles shared = requirements::get_request_spec_shared_files(pass.spec.get());
  for (const QStringList* files : {&shared.html_files, &shared.css_files, &shared.js_files}) {
    if (std::any_of(files->begin(), files->end(), [&](const QString& f) { return raw_key(f) == key; })) {
      total += 6;
      // The bonus is given once, even when several shared lists name the file.
      break;
    }
  }
  const QString name = base_name(p);
  total += fixed_name_bonus(name);
  // The keyword part is for tasks that touch styles alone; the others return before the file's
  // text is read.
  if (!only_style(profile.required_surfaces)) return {total, p};

  const QStringList keywords = style_keywords(fold_lower(task + u' ' + request_context(pass)));
  const QString folded_path = PathKeys::_ascii_fold_text(p);
  // An unreadable file scores like an empty one, so its path can still earn keyword points.
  const QString folded_content = PathKeys::_ascii_fold_text(content(pass, p).value_or(QString()));
  int hits = 0;
  for (qsizetype i = 0; i < std::min<qsizetype>(keywords.size(), kMaxKeywords); ++i) {
    // A keyword counts once, and the path is tried before the text. One hit in the path and two in
    // the text give 1.25 + 1.5, and the bonus for three hits makes it 4.25.
    if (folded_path.contains(keywords[i])) {
      total += 1.25;
      ++hits;
    } else if (folded_content.contains(keywords[i])) {
      total += 0.75;
      ++hits;
    }
  }
  if (hits >= 3) total += 1.5;
  const qsizetype dot = name.lastIndexOf(u'.');
  // Testing for a dot after the first character keeps a name such as ".css" whole as its stem.
  const QString stem = dot > 0 ? name.left(dot) : name;
  static const QStringList name_penalties{"admin", "dashboard", "vendor", "print", "legacy", "test", "debug", "demo"};
  // Taken off once however many words match: "admin-print.css" loses 4, not 8.
  if (std::any_of(name_penalties.begin(), name_penalties.end(), [&](const QString& w) { return stem.contains(w); })) {
    total -= 4;
  }
  static const QStringList path_penalties{"/admin/", "/vendor/", "/dist/", "/build/", "/node_modules/"};
  if (std::any_of(path_penalties.begin(), path_penalties.end(), [&](const QString& w) { return p.contains(w); })) {
    total -= 3.5;
  }
  return {total, p};
}

QStringList TaskInference::preferred(Pass& pass, const QString& task, const QStringList& candidates,
                                     const TaskInferenceProfile& profile) const {
  if (candidates.isEmpty()) return {};
  // Ranking is for tasks that touch styles alone and name no file. The others keep all their
  // candidates, only brought to the common spelling.
  if (profile.has_explicit_files || profile.is_analysis_task || profile.is_optional_conditional ||
      !only_style(profile.required_surfaces)) {
    QStringList out;
    for (const QString& c : candidates) out << lowered_path(c);
    return out;
  }
  std::vector<std::pair<double, QString>> scored;
  for (const QString& c : candidates) {
    auto entry = score(pass, task, c, profile);
    if (!entry.second.isEmpty()) scored.push_back(std::move(entry));
  }
  if (scored.empty()) return {};
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    // Equal scores are ordered by path, descending, so the same input gives the same order each
    // time.
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  });
  // Candidates close to the best one stay in: of the scores 12, 10.5 and 10, the first two are
  // kept. The best always passes its own limit, so the answer is not empty here.
  const double floor = scored.front().first - 1.5;
  QStringList out;
  for (const auto& [value, path] : scored) {
    if (value >= floor) out << path;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Judgements

bool TaskInference::accept_no_change(Pass& pass, const QString& task, const TaskInferenceProfile& profile) const {
  const QStringList candidates = candidate_files(pass, task, profile);
  // Without candidates there is nothing that could show the task is done.
  if (candidates.isEmpty()) return false;
  if (defer_shared_js(pass, task)) return false;

  const TaskSurfaces& required = profile.required_surfaces;
  // Analysis and optional tasks change nothing by nature, so it is enough that their files were
  // seen; the two support rules below do not apply to them.
  const bool support_required = !(profile.is_analysis_task || profile.is_optional_conditional);
  // When the task names files that should already exist, each of them needs support of its own.
  const bool per_file = support_required && profile.has_explicit_files && !profile.is_create_task;
  const bool needs_other_than_style =
      std::any_of(required.begin(), required.end(), [](TaskSurface s) { return s != TaskSurface::style; });
  // When the task names no file, one supported file among the preferred ones is enough, unless
  // several surfaces are required.
  const bool broad = support_required && !profile.has_explicit_files &&
                     (profile.has_sitewide_scope || required.size() >= 2 || needs_other_than_style ||
                      profile.is_write_task);

  for (const QString& c : candidates) {
    // A search/replace that missed in this turn means a change was wanted but not made, so the
    // task cannot pass as needing none.
    if (pass.missed.contains(raw_key(c))) return false;
  }
  QSet<QString> supported_files;
  TaskSurfaces supported_surfaces;
  for (const QString& c : candidates) {
    const QString key = raw_key(c);
    if (pass.partial.contains(key)) return false;
    if (deps_.validation.blocking_request_validation_issues_for_file &&
        !deps_.validation.blocking_request_validation_issues_for_file(c).isEmpty()) {
      return false;
    }
    const auto turn = pass.read_turns.find(key);
    // "Seen" is the weaker test: a file that was only read passes it, but gives no support further
    // down.
    const bool seen = pass.written.contains(key) || pass.duplicate.contains(key) || pass.no_op.contains(key) ||
                      pass.read.contains(key) || (turn != pass.read_turns.end() && turn->second > 0);
    if (!seen) return false;
    // A recorded write is accepted without opening the file; with other evidence the file must
    // still be readable.
    if (!pass.written.contains(key) && !readable(pass, c)) return false;
    const bool supported = pass.written.contains(key) || pass.duplicate.contains(key) || pass.no_op.contains(key) ||
                           pass.read_backed.contains(key);
    if (!supported) continue;
    supported_files.insert(key);
    for (TaskSurface s : _get_task_completion_surface_for_file(c)) {
      // Only required surfaces are collected, which lets the test at the end compare the two sets
      // for equality.
      if (required.count(s)) supported_surfaces.insert(s);
    }
  }
  if (per_file && std::any_of(candidates.begin(), candidates.end(),
                              [&](const QString& c) { return !supported_files.contains(raw_key(c)); })) {
    return false;
  }
  if (broad) {
    QStringList pool = preferred(pass, task, candidates, profile);
    if (pool.isEmpty()) pool = candidates;
    if (std::none_of(pool.begin(), pool.end(), [&](const QString& c) { return supported_files.contains(raw_key(c)); })) {
      return false;
    }
    // Each required surface needs support: a task that needs markup and style is refused when only
    // a markup file is supported.
    if (required.size() >= 2 && supported_surfaces != required) return false;
  }
  return true;
}

bool TaskInference::has_placeholders(Pass& pass, const QString& path) const {
  const QString key = raw_key(path);
  // Called for its side effect: it fills placeholder_files, which the next line looks up.
  placeholder_entries(pass);
  return !key.isEmpty() && pass.placeholder_files.contains(key);
}

bool TaskInference::directories_ready(Pass& pass, const QStringList& folders) const {
  // all_of over an empty list would be true, so a task without folders is answered before the
  // search.
  if (folders.isEmpty()) return false;
  std::vector<QStringList> runs;
  for (const QString& folder : folders) runs.push_back(folder.split(u'/'));

  // Roots under which the folders were seen, with how often.
  std::map<QString, int> roots{{QString(), 0}};
  const auto consider = [&](const QString& key) {
    bool any = false;
    // A quick substring test spares paths without a wanted folder name the split into segments;
    // find_run() then compares whole segments.
    for (const QStringList& run : runs) any = any || key.contains(run.front());
    if (!any) return;
    const QStringList segments = folder_segments(key);
    bool checked = false;
    for (const QStringList& run : runs) {
      const qsizetype at = find_run(segments, run);
      if (at < 0) continue;
      if (!checked) {
        // Asked only after a folder matched and at most once per path. A backup-like path gives no
        // root a vote.
        if (excluded(pass, key)) return;
        checked = true;
      }
      // The part before the folder gets one vote. For the folder "css", "src/css/a.css" votes for
      // "src" and "css/a.css" for the project root.
      ++roots[QStringList(segments.mid(0, at)).join(u'/')];
    }
  };
  // Known paths: the request's records, then the project's files, once each.
  const WorkspaceKeys& ws = workspace(pass);
  QSet<QString> recorded;
  for (const QStringList* source : {&pass.written_recorded, &pass.read_backed_recorded, &pass.duplicate_recorded,
                                    &pass.read_recorded, &pass.read_turns_recorded}) {
    for (const QString& path : *source) {
      const QString key = raw_key(path);
      // Recorded files that the project also lists are left to the loop below, so no path votes
      // twice.
      if (key.isEmpty() || ws.all.contains(key) || recorded.contains(key)) continue;
      recorded.insert(key);
      consider(key);
    }
  }
  for (const QString& key : ws.keys) consider(key);

  std::vector<std::pair<QString, int>> ordered(roots.begin(), roots.end());
  // With "src/css/a.css" and "src/js/b.js" and the folders "css" and "js", "src" has two votes and
  // is tried before the project root with none. Ties go to the shallower root, then to the lesser
  // name.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    const auto depth_a = a.first.count(u'/'), depth_b = b.first.count(u'/');
    if (depth_a != depth_b) return depth_a < depth_b;
    return a.first < b.first;
  });
  for (const auto& [root, count] : ordered) {
    // All folders must exist under the same root; finding them spread over two roots is not
    // enough. The project root starts in the list with no votes, so it is tried even when no known
    // path matched.
    const bool all = std::all_of(folders.begin(), folders.end(), [&](const QString& folder) {
      return folder_exists(root.isEmpty() ? folder : root + u'/' + folder);
    });
    if (all) return true;
  }
  return false;
}

bool TaskInference::defer_shared_js(Pass& pass, const QString& task) const {
  const requirements::RequestSpec* spec = pass.spec.get();
  if (!spec || !spec->is_active() || !spec->require_multi_page) return false;
  const QStringList names = _extract_task_filenames(task);
  // Applies only to a task about exactly one file; a task that names more is judged by the
  // ordinary rules.
  if (names.size() != 1) return false;
  const QString file = py_lower(py_strip(names.front()));
  const bool shared = std::any_of(spec->shared_js_files.begin(), spec->shared_js_files.end(),
                                  [&](const QString& js) { return py_lower(py_strip(js)) == file; });
  if (!shared || spec->required_html_files.isEmpty()) return false;
  // The shared script waits until every required page can be read. With "index.html" present and
  // "about.html" missing, a task for "app.js" is put off.
  return std::any_of(spec->required_html_files.begin(), spec->required_html_files.end(),
                     [&](const QString& page) { return !readable(pass, page); });
}

bool TaskInference::effectively_ready(Pass& pass, const QString& task) const {
  // A run is seen in its result, never in the files it runs.
  if (_is_run_task(task)) return false;
  // Tested before any evidence, so the shared script's task stays open while pages are missing
  // even if the script is already written.
  if (defer_shared_js(pass, task)) return false;
  const TaskInferenceProfile profile = _get_task_completion_inference_profile(task);
  if (const QStringList folders = _extract_task_directory_names(task); !folders.isEmpty()) {
    if (!directories_ready(pass, folders)) return false;
    // For a task that names only folders their existence settles the matter; named files must pass
    // the checks below as well.
    if (!profile.has_explicit_files) return true;
  }
  const QStringList candidates = candidate_files(pass, task, profile);
  if (candidates.isEmpty()) return false;
  // A plain create task with named files skips the stricter rule: that the file exists and passes
  // the checks below is enough. Editing an existing file needs evidence, because the file was
  // there before the task began.
  const bool needs_no_change_rule = profile.is_optional_conditional || profile.is_analysis_task ||
                                    (profile.has_explicit_files && !profile.is_create_task);
  if (needs_no_change_rule && !accept_no_change(pass, task, profile)) return false;
  // Each candidate has to pass; a single partial file, placeholder or blocker keeps the whole task
  // open.
  for (const QString& c : candidates) {
    const QString key = raw_key(c);
    if (!pass.written.contains(key) && !readable(pass, c)) return false;
    if (pass.partial.contains(key)) return false;
    if (has_placeholders(pass, c)) return false;
    // Without this port no blockers are known and the test is passed over.
    if (deps_.validation.blocking_validation_issues_for_file &&
        !deps_.validation.blocking_validation_issues_for_file(c).isEmpty()) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The public forms: one pass each unless a scope is open; a failure is
// logged and answers "nothing" or "not done".

namespace {

template <class Answer, class Work>
Answer answer_guarded(const char* what, Answer fallback, Work&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    spdlog::error("{}: {}", what, e.what());
  } catch (...) {
    spdlog::error("{}: unknown error", what);
  }
  return fallback;
}

}  // namespace

QStringList TaskInference::_infer_task_candidate_files(const QString& task) const {
  return answer_guarded("Task candidate inference failed", QStringList(), [&] {
    // Here and in the methods below, the local pointer keeps the pass alive for the whole call,
    // even if the scope that opened it ends meanwhile.
    auto p = pass();
    return infer_candidates(*p, task, _get_task_completion_inference_profile(task));
  });
}

QStringList TaskInference::_get_task_completion_candidate_files(const QString& task) const {
  return answer_guarded("Task candidate files failed", QStringList(), [&] {
    auto p = pass();
    return candidate_files(*p, task, _get_task_completion_inference_profile(task));
  });
}

std::pair<double, QString> TaskInference::_score_inferred_task_candidate_file(
    const QString& task, const QString& path, const std::optional<TaskInferenceProfile>& profile) const {
  // The fallback equals the answer for a blank path, so a file whose scoring failed ranks last.
  return answer_guarded("Task candidate scoring failed",
                 std::pair<double, QString>(-std::numeric_limits<double>::infinity(), QString()), [&] {
                   auto p = pass();
                   return score(*p, task, path, profile ? *profile : _get_task_completion_inference_profile(task));
                 });
}

QStringList TaskInference::_get_preferred_inferred_task_candidate_files(
    const QString& task, const QStringList& candidates, const std::optional<TaskInferenceProfile>& profile) const {
  // On failure the candidates come back as given, neither ranked nor shortened, so no file is lost
  // to the caller.
  return answer_guarded("Preferred task candidates failed", candidates, [&] {
    auto p = pass();
    return preferred(*p, task, candidates, profile ? *profile : _get_task_completion_inference_profile(task));
  });
}

bool TaskInference::_can_accept_no_change_task_completion(const QString& task) const {
  // False is the cautious fallback: after a failed check the task stays open.
  return answer_guarded("No-change task check failed", false, [&] {
    auto p = pass();
    return accept_no_change(*p, task, _get_task_completion_inference_profile(task));
  });
}

bool TaskInference::_file_has_unfilled_placeholders(const QString& path) const {
  return answer_guarded("Placeholder check failed", false, [&] {
    auto p = pass();
    return has_placeholders(*p, path);
  });
}

bool TaskInference::_is_task_directory_structure_ready(const QString& task) const {
  return answer_guarded("Folder structure check failed", false, [&] {
    auto p = pass();
    // A task that names no folder answers false, since directories_ready() refuses an empty list.
    return directories_ready(*p, _extract_task_directory_names(task));
  });
}

bool TaskInference::_is_task_effectively_ready(const tracking::TodoItem& item) const {
  // A failure here also answers "not done", so a task is never closed on an incomplete check.
  return answer_guarded("Task readiness check failed", false, [&] {
    auto p = pass();
    return effectively_ready(*p, item.content);
  });
}

bool TaskInference::_should_defer_shared_js_task(const tracking::TodoItem& item) const {
  // After a failure the task is not put off and goes through as an ordinary one.
  return answer_guarded("Shared script deferral check failed", false, [&] {
    auto p = pass();
    return defer_shared_js(*p, item.content);
  });
}

}  // namespace zelo::completion
