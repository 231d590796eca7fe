#pragma once
// Applying code from a model reply by hand, and a program traceback as a
// problem: buttons embedded in the transcript that apply a search/replace
// to a project file ("Smart Apply"), replace, insert or append a code block
// in the editor, save or append a block to a file, and undo the last
// automatic editor change; the automatic application of a reply's code to
// the editor with a short highlight; the search/replace on the editor's
// text. The live reply handling is the turn's reply executor, and nothing
// in the window calls these; each hands its work to the live road that
// does it: a Smart Apply press runs the executor's search/replace applier
// (on a worker, under the turn lock, as a reply's edit runs), the editor's
// search/replace goes through the same exact match and fallback strategies,
// and every file is read and written through the file gateway (inside the
// project, links refused).
//
// Threads: the UI thread; a Smart Apply press does its file work on a
// worker and shows its outcome on the button back on the UI thread.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/agent/reply_apply_window.h"

namespace zelo::common {
class UiScheduler;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::agent {

class TurnServices;
class WorkerThreads;

// The kind of a code block applied to the editor: a whole file of a type,
// or a snippet.
struct CodeKind {
  QString extension;  // ".html", ".php", ".py", ".js", ".css"; ".txt" for a snippet
  bool full_file = false;
  bool operator==(const CodeKind&) const = default;
};
// Letter case ignored, the first rule that fits: a page with "<!doctype" or
// "<html" and "</html>"; PHP starting with "<?php" (over 200 characters); a
// module starting with "import " or "from " (over 200 characters: Python,
// unless an "import" names its module after "from" in quotes, as scripts
// do); a style sheet with more than five "{" starting with "*", "body",
// "html" or "@import"; else a snippet.
CodeKind classify_reply_code(const QString& code);
// The project file a whole file of that kind is saved as: index.html,
// style.css, app.js, main.py, else "script" with the extension.
QString file_name_for_code(const QString& extension);

// Where a block goes into a page: just before the first "</body>", else the
// first "</html>" (letter case ignored), else at the end, with a line break
// on each side.
struct ClosingTagInsertion {
  QString text;        // the whole new text
  qsizetype offset;    // where the block's leading line break went (UTF-16)
  QString before_tag;  // "</body>", "</html>", or empty at the end
};
ClosingTagInsertion insert_before_closing_tag(const QString& text, const QString& block);

// The traceback of a Python program's output: from "Traceback (most recent
// call last):" (or the same without the colon) through the first line that
// is not blank, is no "  File " line and no "Traceback" line, and names an
// Error or Exception; stripped. Empty when the text holds none.
QString extract_python_traceback(const QString& text);
// The problem a traceback reports: its last non-blank line, and the file
// and line of its last "File "…", line N" line (nothing when it has none).
struct TracebackProblem {
  QString message;
  QString file;
  int line = 0;
  bool operator==(const TracebackProblem&) const = default;
};
TracebackProblem traceback_problem(const QString& traceback);

// What the reply buttons' search/replace made of a text: the new text (or
// the text unchanged) and the similarity of the search text to what it
// replaced: 1.0 for an exact match, else the best window's mean.
inline constexpr double kFuzzyApplyRatio = 0.85;
struct FuzzyReplace {
  QString content;
  double ratio = 0.0;
  // An exact match, or a window above kFuzzyApplyRatio.
  bool applied() const { return ratio > kFuzzyApplyRatio; }
};
// Both texts stripped (and read with LF line ends); `content` is LF text.
// An empty search text changes nothing (ratio 0). A search text that occurs
// in the content is replaced wherever it stands (ratio 1.0). Otherwise
// every window of as many consecutive content lines as the search text has
// is scored by the mean Ratcliff/Obershelp ratio of its stripped lines with
// the stripped search lines at the same places; the first best window is
// replaced when its mean is above kFuzzyApplyRatio. The replacement's first
// line takes the window's indentation and its later lines keep their
// indentation relative to it, shifted as the search text's later lines are
// shifted against the window's (a one-line search text: relative to the
// first line). A final line break of the content stays.
FuzzyReplace perform_fuzzy_replace(const QString& content, const QString& search_text, const QString& replace_text);
// A ratio as a percentage with one decimal ("94.4%").
QString ratio_percent(double ratio);

struct ReplyApplyDeps {
  ReplyApplyWindow* window = nullptr;
  workspace::FileManager* files = nullptr;  // none: no file is read or written
  // The turn's services, threads and the way back to the UI thread: a
  // Smart Apply press needs all three (without them it reports nothing
  // applied).
  TurnServices* turn = nullptr;
  WorkerThreads* workers = nullptr;
  common::UiScheduler* scheduler = nullptr;
};

class ReplyApplyActions {
 public:
  explicit ReplyApplyActions(ReplyApplyDeps deps);

  // The editor texts before each automatic change of these actions, for
  // their undo buttons (newest last).
  std::vector<QString> history_stack;
  // The first line of the last highlighted change.
  std::optional<int> last_change_line;

  static QString _extract_python_traceback(const QString& text) { return extract_python_traceback(text); }
  // A problem row (ERROR) with the traceback's message ("Python error" when
  // it has none), file and line, and the whole traceback in the debug
  // console; without the panels, the chat's problem fan-out.
  void _report_traceback_as_problems(const QString& traceback_text);
  void _refresh_sidebar();
  // The reply's calls are the executor's: nothing, logged.
  QStringList _process_full_response(const QString& response_text);

  static FuzzyReplace _perform_fuzzy_replace(const QString& content, const QString& search_text,
                                             const QString& replace_text) {
    return perform_fuzzy_replace(content, search_text, replace_text);
  }
  // The same on the editor's text (its trailing line breaks removed):
  // applied, the old text goes on the history stack, the editor takes the
  // new one with an undo button and the line "Perfect match applied." or
  // "Fuzzy match applied (Similarity: {ratio})"; else "Best match was
  // {ratio}" and a bar to apply the replacement by hand. True when applied.
  bool _apply_search_replace(const QString& search_text, const QString& replace_text);
  // "Smart Apply: {filename}": a press applies the search/replace to the
  // project file (on a worker under the turn lock, read and written as the
  // executor's applier reads and writes a file) and shows the outcome on
  // the button: "Updated: {filename}" (" (Fuzzy)" below 1.0), "Not Found!
  // ({ratio})", "File Read Error!", "Write Error!".
  void _add_smart_apply_button(const QString& filename, const QString& search_str, const QString& replace_str);

  void _highlight_last_change(int start_line = 1, std::optional<int> end_line = std::nullopt,
                              bool focus_editor = false);
  // Puts a reply's code into the editor as its kind asks (a snippet into
  // the page, a whole file as the editor's text or as a new project file)
  // and says so in the chat.
  void _auto_apply_to_editor(const QString& new_code);
  void _add_undo_action_button();
  // "Replace All" (then "Undo All #{block}"), "Insert", "Append to End".
  void _add_apply_button(const QString& code_content, const QString& block_num);
  // "Save to {filename}" and "Append to {filename}".
  void _add_write_action_button(const QString& filename, const QString& content);
  void _add_append_action_button(const QString& filename, const QString& content);

 private:
  QString editor_text() const;
  void set_editor_text(const QString& text);
  // Opens the file again when it is the one in the editor (by base name).
  void reopen_if_open(const QString& filename);
  bool write_project_file(const QString& name, const QString& content);
  // Saves a whole file of code under its kind's name; false (nothing
  // written) when that file exists already.
  bool save_new_code_file(const QString& name, const QString& code);
  void smart_apply(int id, const QString& filename, const QString& search, const QString& replace);
  void chat(const QString& text, const QString& tag);

  ReplyApplyDeps d_;
};

}  // namespace zelo::agent
