/*
 * Works out how to go on after a model reply was cut off: which tail of it to quote, which hint to
 * give, what of an unfinished new file to keep and which placeholder edits to salvage. The hint
 * builder ties most of this together: it scans the reply for finished and cut calls, asks for the
 * next open task, and may save the partial file before it picks its wording. Building a hint can
 * therefore create a file and counts an attempt. Positions found by the scanners are UTF-16 units
 * while limits are in code points, so the two are converted where they meet.
 */
#include "core/agent/truncation_recovery.h"

#include <QDateTime>
#include <QFileInfo>
#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/chat_tags.h"
#include "core/turn/completion_services.h"
#include "core/agent/cutoff_texts.h"
#include "core/turn/path_keys.h"
#include "core/agent/search_replace_applier.h"
#include "core/agent/stale_placeholder_cleanup.h"
#include "core/agent/turn_quality.h"
#include "core/common/text_utils.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/call_scanner.h"
#include "core/protocol/completion_signals.h"
#include "core/protocol/streaming_call_extractor.h"
#include "core/session/created_files_log.h"
#include "core/workspace/file_manager.h"

namespace zelo::agent {

namespace texts = cutoff_texts;
using common::cp_length;
using common::py_lower;
using common::py_strip;

namespace {

using turn::chat_tags::kSystem;

QString text_of(QStringView view) { return view.toString(); }

bool is_html_path(const QString& path) {
  const QString lower = py_lower(path);
  return lower.endsWith(QLatin1String(".html")) || lower.endsWith(QLatin1String(".htm"));
}

// UTF-16 position of the last call opener ("<call name=..." or "<invoke
// name=...", any letter case), or -1.
qsizetype last_call_opener(QStringView text) {
  // Walks backwards from the last "<", so the first match is the last opener and earlier text is
  // not scanned.
  qsizetype at = text.lastIndexOf(QLatin1Char('<'));
  while (at >= 0) {
    if (protocol::match_call_opener(text, at)) return at;
    // A start index of -1 means "from the last character" to lastIndexOf, so stepping back from 0
    // would begin the search again at the end and never finish.
    if (at == 0) break;
    at = text.lastIndexOf(QLatin1Char('<'), at - 1);
  }
  return -1;
}

// UTF-16 position just after the last call closer, or -1.
qsizetype end_of_last_call_closer(QStringView text) {
  // Each search resumes behind the closer just found, so `end` is left at the last one and stays
  // -1 when there is none.
  qsizetype end = -1;
  for (qsizetype at = protocol::find_call_closer(text, 0); at >= 0;
       at = protocol::find_call_closer(text, end)) {
    end = at + protocol::call_closer_length_at(text, at);
  }
  return end;
}

// Every call opener of the text, in order: its position and the position
// behind its ">".
std::vector<std::pair<qsizetype, protocol::OpenerMatch>> call_openers(QStringView text) {
  // Moves on by one character rather than past the match, so an opener inside the body of another
  // call is listed too.
  std::vector<std::pair<qsizetype, protocol::OpenerMatch>> out;
  for (qsizetype at = text.indexOf(QLatin1Char('<')); at >= 0; at = text.indexOf(QLatin1Char('<'), at + 1)) {
    if (auto opener = protocol::match_call_opener(text, at)) out.emplace_back(at, *opener);
  }
  return out;
}

// The first two line feeds of every hint.
QString hint(const QString& body) { return QStringLiteral("\n\n") + body; }

}  // namespace

TruncationRecovery::TruncationRecovery(ExecutorServices services, CutoffPorts ports)
    : s_(services), ports_(std::move(ports)) {}

void TruncationRecovery::post(const QString& text, const QString& tag) const {
  if (s_.ui) s_.ui->update_chat(text, tag);
}

// ------------------------------------------------------------ the tail

QStringList TruncationRecovery::completed_write_file_paths(const QString& full_response) {
  // Paths come in reply order and are not made unique: a file written twice is listed twice, which
  // matters to the callers that test for exactly one completed file. Only the first file_path of a
  // call counts.
  QStringList paths;
  for (const protocol::CallSpan& call : protocol::scan_calls(full_response)) {
    if (protocol::upper_tool_name(call.name.of(full_response)) != protocol::tools::WRITE_FILE) continue;
    const QStringView body = call.body.of(full_response);
    for (const protocol::ParamSpan& param : protocol::scan_params(body, protocol::ParamForm::Strict)) {
      if (param.name.of(body) != QLatin1String("file_path")) continue;
      paths << py_strip(param.value.of(body).toString());
      break;
    }
  }
  return paths;
}

// Picks the part of the reply that best shows where it stopped. A cut call wins over text behind
// the last finished call, that text wins over a list of written files, and the plain end of the
// reply is the last resort.
QString TruncationRecovery::_build_truncation_response_tail(const QString& full_response) {
  if (full_response.isEmpty()) return {};
  if (protocol::extract_incomplete_tool_call(full_response)) {
    // Starts 250 code points before the opener, then keeps at most the last 1200. With the opener
    // at 1000, a reply of 1500 keeps all 750 from there on; one of 3000 leaves 2250 and is trimmed
    // to its last 1200, so the opener itself drops out.
    const qsizetype opener = last_call_opener(full_response);
    const qsizetype opener_cp = opener < 0 ? 0 : common::utf16_index_to_cp(full_response, opener);
    const QString from = common::cp_slice(full_response, std::max<qsizetype>(0, opener_cp - 250));
    return common::cp_slice_from_end(from, 1200);
  }
  if (const qsizetype end = end_of_last_call_closer(full_response); end >= 0) {
    const QString after = py_strip(full_response.mid(end));
    if (!after.isEmpty()) return common::cp_slice_from_end(after, 500);
    // Nothing follows the last closer, so the files written are named instead, at most the last
    // three: of five paths, mid(2) keeps the third to the fifth.
    const QStringList written = completed_write_file_paths(full_response);
    if (!written.isEmpty()) {
      return text_of(texts::kCompletedCallsTail) + written.mid(std::max<qsizetype>(0, written.size() - 3)).join(QStringLiteral(", "));
    }
  }
  return common::cp_slice_from_end(full_response, 600);
}

// ------------------------------------------------------------ the hint

std::optional<QString> TruncationRecovery::existing_path(const QString& path) const {
  // Tries the name as given before the case-insensitive match, so an exact file wins over one that
  // differs in letter case. Only regular files count, and a lookup that throws is logged and
  // reported as no file.
  if (!s_.files || py_strip(path).isEmpty()) return std::nullopt;
  try {
    if (const auto full = s_.files->resolve_workspace_path(path); full && QFileInfo(*full).isFile()) return full;
    // Request keys are lower-cased and Linux names are not: "Index.html"
    // names "index.html".
    if (const auto other = s_.files->resolve_case_insensitive(path); other && QFileInfo(*other).isFile()) return other;
  } catch (const std::exception& e) {
    spdlog::debug("Existence test failed for {}: {}", path, e.what());
  }
  return std::nullopt;
}

bool TruncationRecovery::file_exists(const QString& path) const {
  // A file this task has written counts as existing without a look at the disk.
  if (s_.state && s_.state->has_task_written_file(path)) return true;
  return existing_path(path).has_value();
}

QString TruncationRecovery::next_tool(const turn::NextTaskInfo& task) const {
  return task.exists ? QStringLiteral("SEARCH_REPLACE") : QStringLiteral("WRITE_FILE");
}

// The branches run from the most specific case to the most general, and several rely on earlier
// ones having returned: no cut call, a cut SEARCH_REPLACE, a repeated HTML cut, a call other than
// WRITE_FILE or without a path, an existing target, and last a new file that may be saved in part.
// An exception in any of them ends in the generic hint.
QString TruncationRecovery::_build_truncation_next_hint(const QString& full_response,
                                                        const std::optional<QString>& written) {
  try {
    const QStringList completed = completed_write_file_paths(full_response);
    const std::optional<turn::NextTaskInfo> next = s_.completion->get_next_incomplete_task_info();
    // Stays empty when there is no next task or the task names no file. The branches below read
    // `next` only after testing that this is not empty, which proves that `next` holds a value.
    const QString next_file = next ? py_strip(next->file_path) : QString();
    const std::optional<protocol::IncompleteToolCallInfo> cut = protocol::extract_incomplete_tool_call(full_response);

    if (!cut) {
      // The next task is named only when a single file was completed and the task is about another
      // one; otherwise the hint is built from the current placeholder snapshot.
      if (completed.size() == 1 && !next_file.isEmpty() && next_file != completed[0]) {
        return hint(text_of(texts::kHintCompletedNoCut)
                        .arg(completed[0], QString::number(next->index), next->content, next_file, next_tool(*next)));
      }
      return build_duplicate_retry_recovery_hint(
          current_placeholder_snapshot(*s_.state, *s_.completion, s_.followups, ports_));
    }

    const QString tool = common::py_upper(cut->tool_name);
    const QString path = py_strip(cut->file_path.value_or(QString()));
    // Attempts are counted per path when one could be read, else per tool name, else under one
    // common key, so cuts without a path share a count.
    const QString key = !path.isEmpty() ? path : !tool.isEmpty() ? tool : QStringLiteral("UNKNOWN");
    const int attempt = s_.state->count_truncated_file_attempt(key);
    const QString k = QString::number(attempt);
    // Taken before the partial save below, so it tells whether the file was there before this
    // reply was handled.
    const bool exists = file_exists(path);

    if (tool == protocol::tools::SEARCH_REPLACE) {
      const QString names = cut->placeholder_names.isEmpty()
                                ? QString()
                                : text_of(texts::kTargetPlaceholders) + cut->placeholder_names.join(QStringLiteral(", ")) +
                                      QLatin1Char('.');
      if (exists) {
        QString type;
        // CSS takes precedence: the JS names are looked at only when no name holds
        // CSS_PLACEHOLDER, so a call naming both kinds is reported as CSS.
        for (const QString& name : cut->placeholder_names) {
          if (name.contains(QLatin1String("CSS_PLACEHOLDER"))) type = QStringLiteral("CSS");
        }
        if (type.isEmpty()) {
          for (const QString& name : cut->placeholder_names) {
            if (name.contains(QLatin1String("JS_PLACEHOLDER"))) type = QStringLiteral("JS");
          }
        }
        if (!type.isEmpty()) return hint(text_of(texts::kHintPlaceholderSalvaged).arg(path, type, k, names));
        return hint(text_of(texts::kHintSearchReplaceExisting).arg(path, k, names));
      }
      return hint(text_of(texts::kHintSearchReplaceMissing)
                      .arg(k, path.isEmpty() ? text_of(texts::kUnknownPath) : path, names));
    }

    // Stands ahead of the existence test and the partial save, so from the second counted cut on
    // an HTML page gets this hint and nothing of it is saved.
    if (is_html_path(path) && attempt >= 2) return hint(text_of(texts::kHintRepeatedHtml).arg(path, k));

    if (tool != protocol::tools::WRITE_FILE || path.isEmpty()) {
      if (completed.size() == 1 && !next_file.isEmpty() && next_file != completed[0]) {
        return hint(text_of(texts::kHintCompletedOtherCut).arg(completed[0], next_file, next_tool(*next)));
      }
      return hint(text_of(texts::kHintGenericCut));
    }

    if (exists) {
      // The cut call writes again a file this task has already written while another file is still
      // due, so the hint points on to that file.
      if (s_.state->has_task_written_file(path) && !next_file.isEmpty() && next_file != path) {
        return hint(text_of(texts::kHintStaleWrite)
                        .arg(path, QString::number(next->index), next->content, next_file, next_tool(*next)));
      }
      return hint(text_of(texts::kHintExistingWrite).arg(path));
    }

    // The file holds what the model wrote, not what the transcript shows.
    if (_handle_truncated_write_file(written.value_or(full_response)))
      return hint(text_of(texts::kHintPartialSaved).arg(path));

    if (is_html_path(path)) {
      QStringList companions;
      // Gathers the other files the task text names, leaving out the page itself in any letter
      // case and repeated names. At most four reach the hint.
      if (next && ports_.extract_task_filenames) {
        for (const QString& name : ports_.extract_task_filenames(next->content)) {
          if (py_lower(name) != py_lower(path) && !companions.contains(name)) companions << name;
        }
      }
      const QString head = text_of(texts::kHintHtmlMissingHead).arg(path, k);
      if (!companions.isEmpty()) {
        return hint(head + text_of(texts::kHintHtmlMissingCompanions).arg(companions.mid(0, 4).join(QStringLiteral(", "))));
      }
      return hint(head + text_of(texts::kHintHtmlMissingAlone));
    }
    return hint(text_of(texts::kHintMissingFile).arg(path));
  } catch (const std::exception& e) {
    spdlog::error("Truncation hint failed: {}", e.what());
  }
  return hint(text_of(texts::kHintGenericCut));
}

// ------------------------------------------------------------ the partial save

std::optional<QString> TruncationRecovery::_handle_truncated_write_file(const QString& full_response) {
  // Returns the path only when the file was really written; every refusal and every exception
  // gives nothing, and the caller then falls back to a missing-file hint. All checks come before
  // the write, and all bookkeeping comes after it.
  try {
    const std::optional<protocol::PartialWriteRecovery> partial =
        protocol::StreamingCallExtractor().extract_partial_write_file(full_response);
    if (!partial || partial->file_path.isEmpty()) return std::nullopt;
    const QString path = partial->file_path;
    if (s_.state->has_task_written_file(path)) return std::nullopt;

    QString content = strip_code_fence_lines(partial->content);
    // The wrapper is looked for at the start of the text only, so a CDATA section further inside
    // is left as it is.
    if (py_strip(content).startsWith(QLatin1String("<![CDATA["))) content = protocol::unwrap_cdata(content);
    content = cleanup_stale_code_placeholders(path, content);

    // PHP is never saved in part, whatever its content. The refusal is recorded as a blocked write
    // rather than just dropped.
    if (py_lower(py_strip(path)).endsWith(QLatin1String(".php"))) {
      SearchReplaceApplier(s_).record_blocked_write_request(path, text_of(texts::kPartialPhpRefusal));
      return std::nullopt;
    }
    const std::optional<QString> full = s_.files ? s_.files->resolve_workspace_path(path) : std::nullopt;
    if (!full) {
      spdlog::warn("[SECURITY] Partial save blocked: unresolved target path '{}'", path);
      return std::nullopt;
    }
    // A cut text never replaces a file, whatever the letter case of its name.
    if (existing_path(path) || QFileInfo::exists(*full)) {
      spdlog::info("Partial save skipped: {} already exists", path);
      return std::nullopt;
    }
    // A non-empty answer is the reason to block. Here it is not recorded, unlike the reason of the
    // request check further down.
    if (!s_.completion->should_block_partial_web_recovery(path, content).isEmpty()) return std::nullopt;
    if (is_html_path(path) && content.contains(QLatin1String("<html"), Qt::CaseInsensitive)) {
      // The tests below read this copy, so the tags appended on the way do not influence them.
      // Tags are added from the inside out: "<html><body><main><p>Hi" gains "</main>", "</body>"
      // and "</html>", each on its own line. A fragment without "<html" is not completed.
      const QString original = content;
      if (original.contains(QLatin1String("<main"), Qt::CaseInsensitive) &&
          !original.contains(QLatin1String("</main>"), Qt::CaseInsensitive)) {
        content += QStringLiteral("\n</main>");
      }
      if (!original.contains(QLatin1String("</body>"), Qt::CaseInsensitive)) content += QStringLiteral("\n</body>");
      if (!original.contains(QLatin1String("</html>"), Qt::CaseInsensitive)) content += QStringLiteral("\n</html>");
    }
    // Asked after the closing tags were added, so the check judges the very text that would be
    // written.
    if (const QString reason = s_.completion->get_request_spec_write_block_reason(path, content); !reason.isEmpty()) {
      SearchReplaceApplier(s_).record_blocked_write_request(path, reason);
      return std::nullopt;
    }
    // From here on the file exists. A failed write returns before any of the records below are
    // made, so none of them names a file that was not saved.
    if (const auto written = s_.files->write_file(path, content); !written) {
      spdlog::info("Partial save failed for {}: {}", path, written.error());
      return std::nullopt;
    }
    if (s_.keys) s_.keys->note_created(*full);
    SearchReplaceApplier(s_).note_model_write(path);
    if (s_.created_files) {
      // The log takes seconds, so the milliseconds are divided as a double and keep their
      // fraction.
      s_.created_files->record(*full, static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    }
    // Cut short it is no success: the request's closing line names it
    // until a whole write of the file lands.
    const qint64 written_bytes = QFileInfo(*full).size();
    s_.state->update_request([&](turn::RequestScope& r) {
      r.task_written_files.insert(path);
      r.failed_edits[py_strip(path)] = QStringLiteral("the reply was cut off inside it; %1 bytes were written")
                                           .arg(written_bytes);
    });
    s_.state->add_truncation_recovered_file(path);
    if (s_.quality) {
      s_.quality->_mark_file_change();
      s_.quality->_bump_turn_quality_metric(QualityMetric::actual_changes);
    }
    s_.state->add_actual_changes();
    post(text_of(texts::kPartialRecovered).arg(path, QString::number(cp_length(content))), kSystem);
    // Like every other write, the new file shows in the explorer at once.
    if (s_.ui) s_.ui->refresh_sidebar();
    return path;
  } catch (const std::exception& e) {
    spdlog::error("Truncation recovery error: {}", e.what());
  }
  return std::nullopt;
}

// ------------------------------------------------------------ the salvage

QString TruncationRecovery::complete_cut_code(const QString& text) {
  QString out = text;
  // Drops the unfinished rest behind the last "}" or ";", but only when that lies in the second
  // half, so at most about half of the code is lost. "a{b:1;}c{d:2;e" has 14 characters and its
  // last ";" at 12, so only the "e" goes; with the mark in the first half the text is kept whole.
  const qsizetype cut = std::max(out.lastIndexOf(QLatin1Char('}')), out.lastIndexOf(QLatin1Char(';')));
  // Both are one UTF-16 unit, so the comparison with the middle holds in
  // code points as long as the text before the cut is measured the same way.
  if (cut >= 0 && common::utf16_index_to_cp(out, cut) > cp_length(out) / 2) out = out.left(cut + 1);
  // Adds one "}" line for each opener left without a partner: the shortened example has two "{"
  // and one "}", so it gains one. With as many closers as openers, or more, nothing is added.
  const qsizetype missing = out.count(QLatin1Char('{')) - out.count(QLatin1Char('}'));
  if (missing > 0) out += QStringLiteral("\n") + QStringLiteral("}\n").repeated(missing);
  return out;
}

// Collects edits from SEARCH_REPLACE calls that were cut off after all three of their parameters
// could be read. It only returns them and posts a notice for each; it applies nothing itself.
std::vector<SearchReplaceOp> TruncationRecovery::_salvage_truncated_placeholder(
    const QString& full_response, const std::vector<protocol::RawToolCall>& /*complete_calls*/) {
  std::vector<SearchReplaceOp> out;
  try {
    // The complete calls are found again with their positions (the same
    // grammar reads them).
    std::vector<qsizetype> complete_starts;
    // Finished calls are told apart by where they start, not by content, so a cut call that
    // repeats a finished one is still considered.
    for (const protocol::CallSpan& call : protocol::scan_calls(full_response)) complete_starts.push_back(call.whole.start);
    for (const auto& [start, opener] : call_openers(full_response)) {
      if (std::find(complete_starts.begin(), complete_starts.end(), start) != complete_starts.end()) continue;
      if (protocol::upper_tool_name(opener.name.of(full_response)) != protocol::tools::SEARCH_REPLACE) continue;
      const QStringView rest = QStringView(full_response).mid(opener.end);
      const qsizetype rest_cp = cp_length(rest.toString());
      // A closer within the first half plus 500 code points rules the call out. For a rest of 3000
      // that means the first 2000, so a closer nearer the end does not count against it; a rest of
      // up to 1000 is searched whole.
      const QStringView window =
          rest_cp > 1000 ? rest.left(common::cp_index_to_utf16(rest.toString(), rest_cp / 2 + 500)) : rest;
      if (protocol::find_call_closer(window, 0) >= 0) continue;

      QString file_path, search, replace;
      // Separate flags tell a parameter that is present but empty from one that is missing. Only a
      // missing one drops the call here, and a repeated name keeps its last value.
      bool has_path = false, has_search = false, has_replace = false;
      for (const protocol::ParamSpan& param : protocol::scan_params(rest, protocol::ParamForm::Lenient)) {
        QString value = py_strip(param.value.of(rest).toString());
        value.remove(QStringLiteral("<![CDATA[")).remove(QStringLiteral("]]>"));
        const QStringView name = param.name.of(rest);
        if (name == QLatin1String("file_path")) {
          file_path = value;
          has_path = true;
        } else if (name == QLatin1String("search")) {
          search = value;
          has_search = true;
        } else if (name == QLatin1String("replace")) {
          replace = value;
          has_replace = true;
        }
      }
      if (!has_path || !has_search || !has_replace) continue;
      const bool css = search.contains(QLatin1String("CSS_PLACEHOLDER"));
      const bool js = search.contains(QLatin1String("JS_PLACEHOLDER"));
      // The 200 code points are measured before the code is shortened and its braces are closed,
      // so the salvaged text can end up shorter than that.
      if ((!css && !js) || cp_length(replace) < 200) continue;
      if (css) replace = complete_cut_code(replace);
      if (js) replace = complete_cut_code(replace);
      out.push_back({file_path, search, replace});
      post(text_of(texts::kSalvaged).arg(css ? QStringLiteral("CSS") : QStringLiteral("JS"),
                                         QString::number(cp_length(replace))),
           kSystem);
    }
  } catch (const std::exception& e) {
    spdlog::error("Placeholder salvage failed: {}", e.what());
  }
  return out;
}

// ------------------------------------------------------------ the decisions

bool TruncationRecovery::_should_prefer_remaining_task_followup_after_truncation(
    const QStringList& completed_files, const std::optional<QString>& incomplete_file) const {
  // True only when the reply finished at least one file, no cut file is named, and the next open
  // task is about something else. Names are compared trimmed and in lower case: with "Index.html"
  // completed, a next task for "index.html" gives false.
  QStringList completed;
  for (const QString& file : completed_files) {
    if (const QString trimmed = py_strip(file); !trimmed.isEmpty()) completed << py_lower(trimmed);
  }
  if (completed.isEmpty() || (incomplete_file && !py_strip(*incomplete_file).isEmpty())) return false;
  const std::optional<turn::NextTaskInfo> next = s_.completion->get_next_incomplete_task_info();
  if (!next) return false;
  const QString file = py_strip(next->file_path);
  // A task that names no file cannot be matched with the completed ones, so it counts as remaining
  // work.
  if (file.isEmpty()) return true;
  return !completed.contains(py_lower(file));
}

void TruncationRecovery::_handle_max_continuation_stop() { post(text_of(texts::kMaxContinuationNotice), kSystem); }

}  // namespace zelo::agent
