/*
 * Puts the code of a reply into the editor or into project files, and offers button bars for the
 * steps left to the user. The free functions are pure rules that classify code, find where a
 * snippet goes and match a search text loosely; the ReplyApplyActions methods feed them editor or
 * file text and carry out the result. Before a reply replaces the editor's whole text, the old
 * text goes on history_stack, from which the undo buttons take it back. Smart Apply alone works on
 * a worker thread: it edits the file under the turn lock and posts the outcome back through the UI
 * scheduler.
 */
#include "core/agent/reply_apply_actions.h"

#include <spdlog/spdlog.h>

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "core/turn/chat_tags.h"
#include "core/agent/reply_collections.h"
#include "core/agent/search_replace_applier.h"
#include "core/agent/turn_engine.h"
#include "core/agent/turn_services.h"
#include "core/agent/worker_threads.h"
#include "core/assist/editor_port.h"
#include "core/common/atomic_file.h"
#include "core/common/regex_factory.h"
#include "core/common/sequence_matcher.h"
#include "core/common/text_utils.h"
#include "core/common/ui_scheduler.h"
#include "core/logging/qstring_format.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/loaded_file_record.h"

namespace zelo::agent {

namespace {

using turn::chat_tags::kError;
using turn::chat_tags::kSystem;
using turn::chat_tags::kWarning;

// The button colours of the bars.
const QString kSaveGreen = QStringLiteral("#2ecc71");
const QString kDoneGreen = QStringLiteral("#10ac84");
const QString kFailedRed = QStringLiteral("#ee5253");
const QString kThemeButton = QStringLiteral("#10a37f");

// Past every offset of the editor: replace_range clamps it to the end.
constexpr int64_t kEditorEnd = std::numeric_limits<int64_t>::max() / 2;

// The filler phrases of code templates a reply may leave in its code.
const QStringList& template_phrases() {
  static const QStringList phrases = {
      QStringLiteral("YENİ KODUN TAMAMI"),      QStringLiteral("buraya kodun tamamını yaz"),
      QStringLiteral("İÇERİK"),                 QStringLiteral("buraya dosya içeriğini yaz"),
      QStringLiteral("KODUN TAMAMI"),           QStringLiteral("(buraya gerçek kodu yaz)"),
  };
  return phrases;
}

// A project file as text, in its own encoding with its own line breaks:
// nothing when it is missing, outside the project, or holds bytes its
// encoding does not decode (a write of the text would replace them).
struct ProjectText {
  // Kept apart from `text` so that a caller can tell a missing file, which may be created, from
  // one that is there but unreadable, which must not be overwritten.
  bool exists = false;
  std::optional<QString> text;
};
ProjectText read_project_text(workspace::FileManager* files, const QString& name) {
  ProjectText out;
  const std::optional<QString> full = files ? files->get_full_path(name) : std::nullopt;
  if (!full || !QFileInfo::exists(*full)) return out;
  // Set before the read, so a failed or refused read still reports that the file exists.
  out.exists = true;
  // The gateway's size and type checks.
  if (auto read = workspace::read_text_as_written(*files, *full);
      read && read->format.undecodable_bytes == 0 && read->format.nul_bytes == 0)
    out.text = std::move(read->text);
  return out;
}

int line_of_offset(const QString& text, qsizetype offset) {
  return static_cast<int>(QStringView(text).left(offset).count(QLatin1Char('\n'))) + 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure rules

CodeKind classify_reply_code(const QString& code) {
  // The tests run from the most to the least certain kind, and the first hit wins. The PHP and
  // import tests look at the very first character, so the caller has to strip the code beforehand.
  const QString lower = code.toLower();
  const QString trimmed = common::py_strip(lower);
  const qsizetype length = common::cp_length(code);
  // Both an opening and a closing mark are needed; a fragment that merely opens a page is not
  // taken for a whole file.
  if ((lower.contains(QLatin1String("<!doctype")) || lower.contains(QLatin1String("<html"))) &&
      lower.contains(QLatin1String("</html>")))
    return {QStringLiteral(".html"), true};
  // Length counts code points. Code of 200 or fewer is treated as a snippet here, even with the
  // right opening.
  if (lower.startsWith(QLatin1String("<?php")) && length > 200) return {QStringLiteral(".php"), true};
  if ((lower.startsWith(QLatin1String("import ")) || lower.startsWith(QLatin1String("from "))) && length > 200) {
    // import x from "y" and import "y" are a script's; Python never quotes
    // its module.
    static const QRegularExpression es_import =
        common::make_regex(QStringLiteral(R"(^import\s+(?:[^\n]*\bfrom\s+)?["'])"), common::RegexFlag::Multiline);
    // A long text with the line import x from "y" gives .js; one starting with "import os" and
    // with no quoted module on an import line gives .py. The pattern is tried at the start of each
    // line, not just the first.
    return {common::re_search(es_import, lower).hasMatch() ? QStringLiteral(".js") : QStringLiteral(".py"), true};
  }
  // At least six opening braces are required besides a typical first selector, so one or two rules
  // stay a snippet.
  if (lower.count(QLatin1Char('{')) > 5 &&
      (trimmed.startsWith(QLatin1Char('*')) || trimmed.startsWith(QLatin1String("body")) ||
       trimmed.startsWith(QLatin1String("html")) || trimmed.startsWith(QLatin1String("@import"))))
    return {QStringLiteral(".css"), true};
  // False marks a snippet: the caller inserts it into the existing text instead of replacing that
  // text.
  return {QStringLiteral(".txt"), false};
}

QString file_name_for_code(const QString& extension) {
  if (extension == QLatin1String(".html")) return QStringLiteral("index.html");
  if (extension == QLatin1String(".css")) return QStringLiteral("style.css");
  if (extension == QLatin1String(".js")) return QStringLiteral("app.js");
  if (extension == QLatin1String(".py")) return QStringLiteral("main.py");
  // Reached by the remaining extensions, for example "script.php" and "script.txt".
  return QStringLiteral("script") + extension;
}

ClosingTagInsertion insert_before_closing_tag(const QString& text, const QString& block) {
  // The breaks on both sides keep the block off the line of the tag and off the text before it.
  const QString piece = QLatin1Char('\n') + block + QLatin1Char('\n');
  for (const char* tag : {"</body>", "</html>"}) {
    // The body tag is tried first, so the html tag matters only where there is no closing body.
    // The offset returned is a position in the original text, not in the result: "<p></p></body>"
    // gives 7.
    const qsizetype at = text.indexOf(QLatin1String(tag), 0, Qt::CaseInsensitive);
    if (at >= 0) return {QString(text).insert(at, piece), at, QString::fromLatin1(tag)};
  }
  // The empty tag name tells the caller that the block was appended.
  return {text + piece, text.size(), QString()};
}

QString extract_python_traceback(const QString& text) {
  if (text.isEmpty()) return {};
  qsizetype start = text.indexOf(QLatin1String("Traceback (most recent call last):"));
  // Second try without the colon, for text in which the header line was altered or cut.
  if (start < 0) start = text.indexOf(QLatin1String("Traceback (most recent call last)"));
  if (start < 0) return {};
  QStringList taken;
  // Collects from the header through the first error line at the margin, leaving out whatever
  // output follows it. Without such a line the rest of the text is taken.
  for (const QString& line : text.mid(start).split(QLatin1Char('\n'))) {
    taken << line;
    // The error line stands at the margin; an indented line is the source
    // line shown under its "File" line, even when it names an Error.
    const bool at_margin = !line.isEmpty() && !line.at(0).isSpace();
    if (at_margin && !line.startsWith(QLatin1String("Traceback")) &&
        (line.contains(QLatin1String("Error")) || line.contains(QLatin1String("Exception"))))
      break;
  }
  return common::py_strip(taken.join(QLatin1Char('\n')));
}

TracebackProblem traceback_problem(const QString& traceback) {
  TracebackProblem problem;
  const QStringList lines = traceback.split(QLatin1Char('\n'));
  // Searched from the end because Python puts the exception on the last line; blank lines after it
  // are passed over.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!common::py_strip(*it).isEmpty()) {
      problem.message = common::py_strip(*it);
      break;
    }
  }
  static const QRegularExpression location = common::make_regex(QString::fromUtf8(R"re(File "([^"]+)", line (\d+))re"));
  const common::RegexMatches found = common::re_find_all(location, traceback, u"a traceback");
  if (!found.matches.empty()) {
    problem.file = found.matches.back().captured(1);
    problem.line = found.matches.back().captured(2).toInt();
  }
  return problem;
}

namespace {

// The leading white space of a line.
QStringView leading_white_space(QStringView line) {
  qsizetype n = 0;
  while (n < line.size() && common::py_isspace(line.at(n).unicode())) ++n;
  // The result is a view into the caller's string and is valid only while that string lives
  // unchanged.
  return line.left(n);
}

// The lines of an LF text; a final line break ends the last line rather
// than starting an empty one.
struct TextLines {
  QStringList lines;
  bool final_break = false;
};
TextLines split_text_lines(const QString& text) {
  TextLines out;
  // Splitting an empty string would give one empty line; an empty text has none.
  if (text.isEmpty()) return out;
  out.lines = text.split(QLatin1Char('\n'));
  // "a\nb\n" gives the lines a and b with final_break set, and "a\nb" gives the same lines without
  // it, so joining them again can restore the text exactly.
  if (text.endsWith(QLatin1Char('\n'))) {
    out.lines.removeLast();
    out.final_break = true;
  }
  return out;
}

// A stripped line with its code points sorted, for the cheap bound below.
struct ScoredLine {
  QString text;
  std::vector<char32_t> sorted;
};
std::vector<ScoredLine> scored_lines(const QStringList& lines) {
  std::vector<ScoredLine> out;
  out.reserve(static_cast<size_t>(lines.size()));
  for (const QString& line : lines) {
    // Stripping here takes indentation out of the comparison; it is put right later, when the
    // replacement is fitted in.
    ScoredLine scored{common::py_strip(line), {}};
    // Code points rather than UTF-16 units, so a character outside the basic plane counts once.
    for (const char32_t cp : scored.text.toUcs4()) scored.sorted.push_back(cp);
    std::sort(scored.sorted.begin(), scored.sorted.end());
    out.push_back(std::move(scored));
  }
  return out;
}

// No Ratcliff/Obershelp ratio exceeds twice the characters the two lines
// have in common (as multisets) over their lengths together.
double ratio_bound(const ScoredLine& a, const ScoredLine& b) {
  const size_t total = a.sorted.size() + b.sorted.size();
  // Two blank lines agree fully; this also avoids dividing by zero.
  if (total == 0) return 1.0;
  size_t common = 0;
  // A merge walk over the two sorted lists that pairs off equal characters. For "abc" and "bcd" it
  // finds 2 in common, giving 2 * 2 / 6 = 0.67, a ceiling reached without the far dearer real
  // comparison.
  for (auto x = a.sorted.begin(), y = b.sorted.begin(); x != a.sorted.end() && y != b.sorted.end();) {
    if (*x < *y) {
      ++x;
    } else if (*y < *x) {
      ++y;
    } else {
      ++common, ++x, ++y;
    }
  }
  return 2.0 * static_cast<double>(common) / static_cast<double>(total);
}

// The first window of `search.size()` consecutive lines whose mean ratio
// with the search lines (all stripped) is the highest; its mean is 0 when
// the search text has more lines than the content. The result is that of
// scoring every window; windows whose bound cannot beat the best so far
// are cut short, and a line met again is not scored again.
struct BestWindow {
  qsizetype start = 0;
  double mean = 0.0;
};
// Scans each window position, using the cheap bounds to avoid the costly line comparisons. The
// bounds may only rule out windows that cannot win; if ratio_bound ever came out too low, the best
// window could be missed without any sign.
BestWindow best_line_window(const QStringList& content_lines, const QStringList& search_lines) {
  const size_t n = static_cast<size_t>(search_lines.size());
  const size_t lines = static_cast<size_t>(content_lines.size());
  if (n == 0 || n > lines) return {};
  const std::vector<ScoredLine> content = scored_lines(content_lines);
  const std::vector<ScoredLine> search = scored_lines(search_lines);
  // One table for each search line, keyed by the stripped content line. A line such as "}" that
  // recurs through a file is compared once with each search line and then looked up.
  std::vector<QHash<QString, double>> known(n);
  const auto ratio = [&](size_t c, size_t s) {
    const auto found = known[s].constFind(content[c].text);
    if (found != known[s].constEnd()) return *found;
    const double value = common::similarity_ratio(content[c].text, search[s].text);
    known[s].insert(content[c].text, value);
    return value;
  };
  // A margin far above rounding: a window this close to the best is scored
  // in full.
  constexpr double kSlack = 1e-9;
  const double count = static_cast<double>(n);
  // Starting below zero makes the first window count even when its mean is 0, so `best` names a
  // real window once the loop has run.
  BestWindow best{0, -1.0};
  std::vector<double> rest(n + 1);  // rest[j]: the bounds of pairs j.. together
  for (size_t start = 0; start + n <= lines; ++start) {
    rest[n] = 0.0;
    // Filled from the back as running sums. Bounds of 1.0, 0.5 and 0.2 give rest = 1.7, 0.7, 0.2,
    // 0, so rest[0] is the most this window can reach.
    for (size_t j = n; j-- > 0;) rest[j] = rest[j + 1] + ratio_bound(content[start + j], search[j]);
    // With the sums above and three lines the ceiling is 1.7 / 3 = 0.57, so a best of 0.6 rules
    // the window out without a single real comparison.
    if (rest[0] / count < best.mean - kSlack) continue;
    double sum = 0.0;
    bool cut = false;
    for (size_t j = 0; j < n; ++j) {
      // Real scores so far plus the bounds of what is left. Had the best been 0.5, the same window
      // would start; a first line scoring 0.6 then lowers the ceiling to (0.6 + 0.7) / 3 = 0.43,
      // and it is cut.
      if ((sum + rest[j]) / count < best.mean - kSlack) {
        cut = true;
        break;
      }
      sum += ratio(start + j, j);
    }
    if (cut) continue;
    // Strictly greater, so the earliest of several equal windows is kept.
    if (const double mean = sum / count; mean > best.mean) best = {static_cast<qsizetype>(start), mean};
  }
  return best;
}

// The replacement's lines as they go into the window: the first with the
// window's indentation; each later one with its own indentation moved from
// the reply's columns to the file's, as `model` stands for `file`.
QStringList indented_replacement(const QStringList& replacement, QStringView window_indent, QStringView model,
                                 QStringView file) {
  QStringList out;
  for (qsizetype k = 0; k < replacement.size(); ++k) {
    const QString& line = replacement.at(k);
    const QString body = common::py_lstrip(line);
    // Blank lines go in without any white space, whatever the reply had on them.
    if (body.isEmpty()) {
      out << QString();
      continue;
    }
    if (k == 0) {
      out << window_indent.toString() + body;
      continue;
    }
    const QStringView own = leading_white_space(line);
    // Shifts by the difference between the two reference indentations. With a model of 2 columns
    // and a file indentation of 4, a line indented by 6 gets 6 - 2 + 4 = 8, and one indented by 1
    // gets 3. The maximum stops a line further left than the model from going below column 0.
    const qsizetype target = std::max<qsizetype>(0, own.size() - model.size() + file.size());
    // Up to the file's reference depth the file's own characters are used, so its tabs or spaces
    // are kept; only the part beyond that comes from the right end of the reply's indentation.
    const QString indent = target <= file.size() ? file.left(target).toString()
                                                  : file.toString() + own.right(target - file.size()).toString();
    out << indent + body;
  }
  return out;
}

}  // namespace

FuzzyReplace perform_fuzzy_replace(const QString& content, const QString& search_text, const QString& replace_text) {
  // Both texts are brought to LF and stripped, so line ending style and outer blank lines cannot
  // spoil a match. Stripping also takes the first line's indentation, which is why the window's is
  // used for it further down.
  const QString search = common::py_strip(SearchReplaceApplier::lf_form(search_text));
  const QString replace = common::py_strip(SearchReplaceApplier::lf_form(replace_text));
  // An empty search text would be found anywhere, so it changes nothing and reports a ratio of 0.
  if (search.isEmpty()) return {content, 0.0};
  // Each occurrence is replaced, not just the first. The text around a hit, including the
  // indentation ahead of it, stays as it is.
  if (content.contains(search)) return {QString(content).replace(search, replace), 1.0};

  TextLines text = split_text_lines(content);
  const QStringList search_lines = search.split(QLatin1Char('\n'));
  const BestWindow best = best_line_window(text.lines, search_lines);
  // The best mean must lie above the limit, not on it. Otherwise the content goes back untouched
  // along with the ratio reached, which callers show to the user.
  if (!(best.mean > kFuzzyApplyRatio)) return {content, std::max(0.0, best.mean)};

  const qsizetype n = search_lines.size();
  // These views point into text.lines and search_lines, so neither list may be changed before
  // indented_replacement has run.
  const QStringView window_indent = leading_white_space(text.lines.at(best.start));
  // Where the reply and the file both have a later line, their indentations
  // say how the reply's columns sit against the file's; otherwise the
  // replacement's first line (stripped, at column 0) stands for the window's.
  QStringView model;
  // With `model` left empty, later lines just get the window's indentation in front of their own.
  // If a window indented by 4 is replaced by "if x:" and a second line indented by 2, that second
  // line ends up at 6.
  QStringView file = window_indent;
  // Starts at 1 because the first search line lost its indentation when the text was stripped.
  // Pairs with a blank side tell nothing about columns and are skipped.
  for (qsizetype k = 1; k < n; ++k) {
    const QString& window_line = text.lines.at(best.start + k);
    if (common::py_strip(search_lines.at(k)).isEmpty() || common::py_strip(window_line).isEmpty()) continue;
    model = leading_white_space(search_lines.at(k));
    file = leading_white_space(window_line);
    break;
  }
  // An empty replacement means no lines at all, which deletes the window; splitting the empty
  // string would leave a blank line in its place.
  const QStringList replacement = replace.isEmpty() ? QStringList() : replace.split(QLatin1Char('\n'));
  QStringList lines = text.lines.mid(0, best.start);
  lines << indented_replacement(replacement, window_indent, model, file);
  lines << text.lines.mid(best.start + n);
  QString joined = lines.join(QLatin1Char('\n'));
  // Restores the final break that split_text_lines set aside, so the edit does not change how the
  // file ends.
  if (text.final_break) joined += QLatin1Char('\n');
  return {joined, best.mean};
}

// One decimal place: 0.8567 becomes "85.7%".
QString ratio_percent(double ratio) {
  return QString::number(ratio * 100.0, 'f', 1) + QLatin1Char('%');
}

// ---------------------------------------------------------------------------
// The actions

ReplyApplyActions::ReplyApplyActions(ReplyApplyDeps deps) : d_(deps) {}

void ReplyApplyActions::chat(const QString& text, const QString& tag) { d_.window->write_chat(text, tag); }

QString ReplyApplyActions::editor_text() const {
  assist::EditorPort* editor = d_.window->editor();
  // No editor reads the same as an empty one, so callers need no check of their own before using
  // the text.
  if (!editor) return {};
  QString text = editor->document_text();
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);  // the line break the editor keeps after its last line
  return text;
}

void ReplyApplyActions::set_editor_text(const QString& text) {
  // Replaces everything in one range; the end lies past any real offset and is clamped by the
  // editor.
  if (assist::EditorPort* editor = d_.window->editor()) editor->replace_range(0, kEditorEnd, text);
  d_.window->recolour_editor();
}

void ReplyApplyActions::_report_traceback_as_problems(const QString& traceback_text) {
  const TracebackProblem problem = traceback_problem(traceback_text);
  const QString message = problem.message.isEmpty() ? QStringLiteral("Python error") : problem.message;
  // When the problem is accepted with its location, the full traceback goes to the debug messages.
  // Otherwise only the message is reported, without file or line.
  if (d_.window->add_problem(QStringLiteral("ERROR"), message, problem.file, problem.line)) {
    d_.window->add_debug_message(traceback_text, QStringLiteral("TRACEBACK"));
    return;
  }
  d_.window->add_problem_message(message, QStringLiteral("ERROR"));
}

void ReplyApplyActions::_refresh_sidebar() { d_.window->refresh_sidebar(); }

QStringList ReplyApplyActions::_process_full_response(const QString&) {
  spdlog::info("🚫 _process_full_response disabled - using atomic execution");
  return {};
}

bool ReplyApplyActions::_apply_search_replace(const QString& search_text, const QString& replace_text) {
  // Kept whole for the undo stack, while the matching below works on a copy without its trailing
  // line breaks.
  const QString before = editor_text();
  QString content = before;
  while (content.endsWith(QLatin1Char('\n')) || content.endsWith(QLatin1Char('\r'))) content.chop(1);
  const FuzzyReplace result = _perform_fuzzy_replace(content, search_text, replace_text);
  if (!result.applied()) {
    chat(QStringLiteral("\n[Error: Could not find code block reliably. Best match was %1]\n").arg(ratio_percent(result.ratio)),
         kError);
    // The editor is left as it was; the replacement is still offered through a bar so that the
    // user can place it by hand.
    _add_apply_button(replace_text, QStringLiteral("Diff"));
    return false;
  }
  // Pushed before the editor is changed and only after a match, so that a failed attempt leaves no
  // undo step behind.
  history_stack.push_back(before);
  set_editor_text(result.content);
  chat(QStringLiteral("\n[System: %1]\n")
           .arg(result.ratio == 1.0
                    ? QStringLiteral("Perfect match applied.")
                    : QStringLiteral("Fuzzy match applied (Similarity: %1)").arg(ratio_percent(result.ratio))),
       kSystem);
  _add_undo_action_button();
  return true;
}

// ---------------------------------------------------------------------------
// Smart Apply

void ReplyApplyActions::_add_smart_apply_button(const QString& filename, const QString& search_str,
                                                const QString& replace_str) {
  d_.window->add_button_bar(QStringLiteral("#1e272e"),
                            {{{QStringLiteral("Smart Apply: %1").arg(filename), kSaveGreen},
                              [this, filename, search_str, replace_str](int id) {
                                smart_apply(id, filename, search_str, replace_str);
                              }}},
                            /*scroll_to_end=*/false);
}

void ReplyApplyActions::smart_apply(int id, const QString& filename, const QString& search, const QString& replace) {
  ReplyApplyWindow* window = d_.window;
  // An early check on the calling thread, so that a file that cannot be read is reported at once.
  // Its content is not used for the edit: the worker reads the file again under the lock.
  const std::optional<QString> content = read_project_text(d_.files, filename).text;
  if (!content || content->isEmpty()) {
    window->set_button(id, {QStringLiteral("File Read Error!"), kFailedRed});
    return;
  }
  // The edit waits for a running turn through the turn's lock, so without
  // the turn's services it is not made at all.
  if (!d_.turn || !d_.workers || !d_.scheduler) {
    window->set_button(id, {QStringLiteral("Not Applied: agent not ready"), kFailedRed});
    return;
  }
  window->set_button(id, {QStringLiteral("Applying: %1").arg(filename), QStringLiteral("#95a5a6"), false});
  TurnServices* turn = d_.turn;
  common::UiScheduler* scheduler = d_.scheduler;
  // The captures are copies because this method returns while the worker is still to run; only the
  // pointers to the window and the services are shared with it.
  const bool started = d_.workers->start("smart_apply", [=, this](const common::StopEvent& shutdown) {
    enum class Result { ReadFailed, NotFound, Written, WriteFailed };
    // The starting value stands for the early return below, where the file gives no content; each
    // later path sets its own outcome.
    Result outcome = Result::ReadFailed;
    double ratio = 0.0;
    // The file is read again under the lock (a turn may have changed it)
    // and written back with its own line endings and byte-order mark.
    const bool ran = turn->turn().run_under_turn_lock(shutdown, "Smart Apply", [&] {
      SearchReplaceApplier& applier = turn->search_replace_applier();
      const std::optional<SearchReplaceFile> file = applier._resolve_search_replace_current_content(filename);
      // An empty file has nothing to match and is reported as a read failure, as in the check
      // before the worker started.
      if (!file || file->content.isEmpty()) return;
      const FuzzyReplace result = perform_fuzzy_replace(file->content, search, replace);
      ratio = result.ratio;
      if (!result.applied()) {
        outcome = Result::NotFound;
        return;
      }
      // The record read above goes along with the new text because it carries the file's format,
      // which the write needs in order to keep it.
      const common::Result<void> written = applier.write_text(file->path, result.content, &*file);
      if (!written) spdlog::warn("Smart Apply could not write {}: {}", file->path, written.error());
      outcome = written ? Result::Written : Result::WriteFailed;
    });
    // The window cancels its timers only after joining this worker.
    scheduler->call_later(0, [this, window, id, filename, ran, outcome, ratio] {
      // The edit never ran, so `outcome` says nothing about the file. The button gets its first
      // label back instead of an error.
      if (!ran) {
        window->set_button(id, {QStringLiteral("Smart Apply: %1").arg(filename), kSaveGreen});
        return;
      }
      switch (outcome) {
        case Result::Written:
          window->set_button(id, {QStringLiteral("Updated: %1%2").arg(filename, ratio < 1.0 ? QStringLiteral(" (Fuzzy)")
                                                                                            : QString()),
                                  kDoneGreen, false});
          // The file changed on disk, so an editor that shows it has to load it again.
          reopen_if_open(filename);
          break;
        case Result::WriteFailed:
          window->set_button(id, {QStringLiteral("Write Error!"), kFailedRed});
          break;
        case Result::NotFound:
          window->set_button(id, {QStringLiteral("Not Found! (%1)").arg(ratio_percent(ratio)), kFailedRed});
          break;
        case Result::ReadFailed:
          window->set_button(id, {QStringLiteral("File Read Error!"), kFailedRed});
          break;
      }
    });
  });
  // Without a worker no callback will come, so the "Applying" label set above has to be undone
  // here.
  if (!started) window->set_button(id, {QStringLiteral("Smart Apply: %1").arg(filename), kSaveGreen});
}

// ---------------------------------------------------------------------------
// The editor

void ReplyApplyActions::_highlight_last_change(int start_line, std::optional<int> end_line, bool focus_editor) {
  try {
    const int first = std::max(1, start_line);
    d_.window->highlight_editor_lines(first, std::max(first, end_line.value_or(first)), focus_editor);
    // Recorded only after the highlight went through; an exception leaves the previous value in
    // place.
    last_change_line = first;
  } catch (const std::exception& e) {
    spdlog::error("Değişiklik vurgulama hatası: {}", e.what());
  }
}

// Applies a reply's code without asking, in one of three ways: a snippet is inserted into the
// existing text, a whole file of another kind than the open one is saved under a name of its own,
// and anything else replaces the editor's content. The first and last push the old text and end
// with an undo bar; the second leaves the editor's text alone and returns early.
void ReplyApplyActions::_auto_apply_to_editor(const QString& new_code) {
  QString code = new_code;
  for (const QString& phrase : template_phrases()) {
    if (!code.contains(phrase)) continue;
    // Stripped after each removal, so the white space around a phrase at either end goes with it.
    code = common::py_strip(QString(code).remove(phrase));
  }
  code = common::py_strip(code);
  // Fewer than 10 code points after the cleaning is taken as no real code, and nothing is changed
  // or reported.
  if (common::cp_length(code) < 10) return;

  // The editor's text goes on the undo stack only where it is replaced.
  const QString before = editor_text();
  // Runs on the cleaned, stripped code, because the classifier looks at its first characters.
  const CodeKind kind = classify_reply_code(code);
  assist::EditorPort* editor = d_.window->editor();
  const QString open_file = editor ? editor->active_file_path() : QString();
  // A file of NUL bytes the editor shows is not text: nothing goes into it.
  if (before.contains(QChar(0))) {
    chat(QStringLiteral("\n[Auto-Apply skipped: %1 is not text (it holds NUL bytes).]\n")
             .arg(open_file.isEmpty() ? QStringLiteral("the editor's file") : QFileInfo(open_file).fileName()),
         kWarning);
    return;
  }

  // A snippet is merged only into an editor that holds something; in a blank one it becomes the
  // whole content through the last branch.
  if (!kind.full_file && !common::py_strip(before).isEmpty()) {
    const ClosingTagInsertion inserted = insert_before_closing_tag(before, code);
    history_stack.push_back(before);
    set_editor_text(inserted.text);
    chat(inserted.before_tag.isEmpty()
             ? QStringLiteral("\n[Auto-Applied: Snippet appended to end.]\n")
             : QStringLiteral("\n[Auto-Applied: Snippet inserted before %1]\n").arg(inserted.before_tag),
         kSystem);
    // The offset refers to the text before the insertion, so the line has to be counted there and
    // not in the new text.
    const int first = line_of_offset(before, inserted.offset);
    _highlight_last_change(first, first + static_cast<int>(code.count(QLatin1Char('\n'))));
  } else if (kind.full_file && !open_file.isEmpty() &&
             QLatin1Char('.') + QFileInfo(open_file).suffix().toLower() != kind.extension &&
             d_.window->auto_apply_enabled()) {
    // Another kind of file than the open one: a file of its own.
    const QString name = file_name_for_code(kind.extension);
    // The kinds are compared by suffix alone, so an open "page.htm" differs from ".html" and leads
    // here. The message appears only if the file was really written; save_new_code_file reports an
    // existing name itself.
    if (save_new_code_file(name, code))
      chat(QStringLiteral("\n[System: Detected a new %1 file. Saved as '%2']\n").arg(kind.extension, name), kSystem);
    // Returns before the undo bar, since nothing was pushed on the stack for it to take back.
    return;
  } else {
    // Reached by a whole file of the open file's kind, by one with no file open, by one of another
    // kind while auto-apply is off, and by a snippet for a blank editor.
    history_stack.push_back(before);
    set_editor_text(code);
    chat(QStringLiteral("\n[Auto-Applied: Full content updated.]\n"), kSystem);
    _highlight_last_change(1, std::min(10, static_cast<int>(code.count(QLatin1Char('\n'))) + 1));
    // With no open file the new text has no place on disk yet. A name is derived from its kind,
    // and the auto-apply setting decides between saving at once and offering a save bar.
    if (open_file.isEmpty()) {
      const QString name = file_name_for_code(kind.extension);
      if (!d_.window->auto_apply_enabled()) {
        _add_write_action_button(name, code);
      } else if (save_new_code_file(name, code)) {
        chat(QStringLiteral("\n[System: Automatically saved as '%1']\n").arg(name), kSystem);
      }
    }
  }
  d_.window->recolour_editor();
  _add_undo_action_button();
}

bool ReplyApplyActions::save_new_code_file(const QString& name, const QString& code) {
  // A null file manager or a refused name leaves `full` empty; write_project_file then fails for
  // the same reason and nothing is saved.
  const std::optional<QString> full = d_.files ? d_.files->get_full_path(name) : std::nullopt;
  if (full && QFileInfo::exists(*full)) {
    // Never over a file the project has: the user decides with the bar.
    chat(QStringLiteral("\n[System: '%1' exists already; save over it with the button below.]\n").arg(name), kSystem);
    _add_write_action_button(name, code);
    // False also covers the case left to the user, so the caller does not announce a save that has
    // not happened.
    return false;
  }
  if (!write_project_file(name, code)) return false;
  // Only after a successful write, so the sidebar and the editor show a file that is there.
  _refresh_sidebar();
  if (full) d_.window->open_file(*full);
  return true;
}

// ---------------------------------------------------------------------------
// Button bars

void ReplyApplyActions::_add_undo_action_button() {
  chat(QStringLiteral("\n"), kSystem);
  d_.window->add_button_bar(
      QStringLiteral("#3d3d3d"),
      {{{QStringLiteral("Undo Direct Edit & Message"), QStringLiteral("#e67e22")},
        [this](int id) {
          // Other undo buttons may already have emptied the stack; the press then does nothing.
          if (history_stack.empty()) return;
          // The stack is shared and last in, first out: a press restores the text from before the
          // latest edit still on it.
          const QString previous = history_stack.back();
          history_stack.pop_back();
          set_editor_text(previous);
          d_.window->set_button(id, {QStringLiteral("Changes Reverted"), QStringLiteral("#7f8c8d"), false});
          // The chat's step goes as Edit > Undo's does; the line says so
          // only when it went.
          if (d_.window->drop_last_exchange())
            chat(QStringLiteral("\n[System: Last AI action and conversation step reverted.]\n"), kSystem);
        }}},
      /*scroll_to_end=*/true);
  chat(QStringLiteral("\n\n"), kSystem);
}

void ReplyApplyActions::_add_apply_button(const QString& code_content, const QString& block_num) {
  // Shared so that the toggle state lives as long as the button's handler and stays one value even
  // if the handler is copied.
  auto replaced = std::make_shared<bool>(false);
  std::vector<BarButton> buttons;
  buttons.push_back({{QStringLiteral("Replace All"), kThemeButton}, [this, code_content, block_num, replaced](int id) {
                       // One button with two roles: the first press saves the editor's text and
                       // puts the block in its place, the next takes the saved text back, and so
                       // on in turn.
                       if (!*replaced) {
                         history_stack.push_back(editor_text());
                         set_editor_text(code_content);
                         d_.window->set_button(id, {QStringLiteral("Undo All #%1").arg(block_num), QStringLiteral("#d35400")});
                       } else {
                         // An undo bar may have taken the entry in the meantime; the text then
                         // stays as it is and only the button changes back.
                         if (!history_stack.empty()) {
                           set_editor_text(history_stack.back());
                           history_stack.pop_back();
                         }
                         d_.window->set_button(id, {QStringLiteral("Replace All"), kThemeButton});
                       }
                       *replaced = !*replaced;
                     }});
  buttons.push_back({{QStringLiteral("Insert"), QStringLiteral("#3498db")}, [this, code_content](int id) {
                       if (assist::EditorPort* editor = d_.window->editor()) {
                         const int64_t at = editor->cursor().offset;
                         // Start and end are the same offset, so the block goes in at the cursor
                         // without replacing anything.
                         editor->replace_range(at, at, QLatin1Char('\n') + code_content + QLatin1Char('\n'));
                       }
                       d_.window->recolour_editor();
                       d_.window->set_button(id, {QStringLiteral("Inserted!"), QStringLiteral("#3498db"), false});
                     }});
  buttons.push_back({{QStringLiteral("Append to End"), QStringLiteral("#2980b9")}, [this, code_content](int id) {
                       // Both ends lie past the text and are clamped to its end, which makes this
                       // an insertion there whatever the length.
                       if (assist::EditorPort* editor = d_.window->editor())
                         editor->replace_range(kEditorEnd, kEditorEnd, QLatin1Char('\n') + code_content + QLatin1Char('\n'));
                       d_.window->recolour_editor();
                       d_.window->set_button(id, {QStringLiteral("Appended!"), QStringLiteral("#27ae60"), false});
                     }});
  d_.window->add_button_bar(QStringLiteral("#2d2d2d"), std::move(buttons), /*scroll_to_end=*/true);
}

void ReplyApplyActions::_add_write_action_button(const QString& filename, const QString& content) {
  d_.window->add_button_bar(QStringLiteral("#1e272e"),
                            {{{QStringLiteral("Save to %1").arg(filename), kSaveGreen},
                              [this, filename, content](int id) {
                                // Writes without asking whether the file exists: pressing the
                                // button is the user's consent, and save_new_code_file relies on
                                // that for names already taken.
                                if (!write_project_file(filename, content)) {
                                  d_.window->set_button(id, {QStringLiteral("Error Saving!"), kFailedRed});
                                  return;
                                }
                                _refresh_sidebar();
                                d_.window->set_button(id, {QStringLiteral("Saved: %1").arg(filename), kDoneGreen, false});
                                // The editor may be showing the old content of this file.
                                reopen_if_open(filename);
                              }}},
                            /*scroll_to_end=*/true);
}

void ReplyApplyActions::_add_append_action_button(const QString& filename, const QString& content) {
  d_.window->add_button_bar(
      QStringLiteral("#1e272e"),
      {{{QStringLiteral("Append to %1").arg(filename), kSaveGreen},
        [this, filename, content](int id) {
          // A missing file starts empty; one that exists but cannot be read
          // as text is never written over.
          const ProjectText current = read_project_text(d_.files, filename);
          // Read at the moment of the press, so changes made since the bar appeared are kept. A
          // name outside the project looks like a missing file here, but write_project_file
          // refuses it.
          const bool readable = !current.exists || current.text.has_value();
          // Appending follows the same rule as a snippet in the editor: in a page with a closing
          // body tag the block goes before that tag, and otherwise at the end.
          if (!readable ||
              !write_project_file(filename, insert_before_closing_tag(current.text.value_or(QString()), content).text)) {
            d_.window->set_button(id, {QStringLiteral("Error!"), kFailedRed});
            return;
          }
          d_.window->set_button(id, {QStringLiteral("Appended: %1").arg(filename), kDoneGreen, false});
          reopen_if_open(filename);
        }}},
      /*scroll_to_end=*/false);
}

bool ReplyApplyActions::write_project_file(const QString& name, const QString& content) {
  if (!d_.files) return false;
  // The path is resolved again for each write, and a name the file manager does not resolve is
  // never written. Callers get only true or false; the cause of a failed write goes to the log.
  const std::optional<QString> full = d_.files->get_full_path(name);
  if (!full) return false;
  const common::Result<void> written = d_.files->write_file(*full, content);
  if (!written) spdlog::warn("Could not write {}: {}", name, written.error());
  return written.has_value();
}

void ReplyApplyActions::reopen_if_open(const QString& filename) {
  assist::EditorPort* editor = d_.window->editor();
  const QString open = editor ? editor->active_file_path() : QString();
  // Only the file names are compared, as `filename` may be relative while the editor holds a path:
  // "src/app.js" matches an open ".../src/app.js".
  if (open.isEmpty() || QFileInfo(open).fileName() != QFileInfo(filename).fileName()) return;
  // Opens the editor's own path rather than `filename`, so a file of the same name in another
  // folder is merely loaded again and never swapped for the other one.
  d_.window->open_file(open);
}

}  // namespace zelo::agent
