/*
 * Applies one search/replace request to a project file and records what came of it. apply()
 * resolves the path, reads the file in LF form, tries an exact and then a trimmed match, then the
 * guards and the fallback strategies, and writes the result with the file's own line endings and
 * byte order mark. A missing file is created from the replacement text. Outcomes are spread over
 * the chat, the chat history, the request and turn state and the quality metrics, and the success
 * path takes back what earlier failures left there, so both sides must build their keys alike.
 */
#include "core/agent/search_replace_applier.h"

#include <spdlog/spdlog.h>

#include "core/turn/chat_tags.h"
#include "core/logging/qstring_format.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/completion_services.h"
#include "core/turn/path_keys.h"
#include "core/agent/cutoff_texts.h"
#include "core/agent/read_tool_steps.h"
#include "core/agent/reply_collections.h"
#include "core/agent/stale_placeholder_cleanup.h"
#include "core/agent/turn_quality.h"
#include "core/common/masked_cut.h"
#include "core/common/atomic_file.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/protocol/tool_call_format.h"
#include "core/session/chat_history.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/loaded_file_record.h"
#include "core/workspace/turn_file_baseline.h"
#include "core/workspace/line_ending.h"
#include "core/workspace/path_containment.h"
#include "core/workspace/text_file_format.h"

namespace zelo::agent {

namespace {

using turn::chat_tags::kSystem;
using turn::chat_tags::kWarning;
using turn::chat_tags::kError;

// Without a completion service blocking counts as enabled.
bool blocking_disabled(turn::CompletionServices* completion) {
  return completion && completion->is_orchestration_blocking_disabled();
}

// The root-relative form of an absolute path inside the root.
QString relative_to_root(const workspace::FileManager& files, const QString& absolute) {
  const std::optional<QString> root = files.root_path();
  if (!root) return absolute;
  // QDir::relativeFilePath works on the path text and resolves no links, so the root is brought to
  // its canonical form first; the root as given serves when canonical_path returns an empty
  // string.
  QString base = workspace::canonical_path(*root);
  if (base.isEmpty()) base = *root;
  return QDir(base).relativeFilePath(absolute);
}

}  // namespace

SearchReplaceApplier::SearchReplaceApplier(ExecutorServices services) : s_(services) {}

void SearchReplaceApplier::post(const QString& text, const QString& tag) const { s_.ui->update_chat(text, tag); }

void SearchReplaceApplier::append_tool_output(const QString& content) const {
  // Unlike post(), which writes to the chat view, this puts the text into the history as a User
  // message; is_tool_output is what tells it from something the user typed.
  session::ChatMessage message;
  message.role = session::ChatRole::User;
  message.content = content;
  message.timestamp = session::chat_timestamp_now();
  message.is_tool_output = true;
  s_.history->append_numbered(std::move(message));
}

// The turn's miss records are stored and erased under this key, so spellings of one path must meet
// in it. On Windows "/Src\App.js" becomes "src/app.js"; elsewhere only the outer white space and
// the leading slashes go, since case and backslashes can tell files apart there.
QString SearchReplaceApplier::miss_key(const QString& path) {
  QString key = common::py_strip(path);
  if (workspace::kWindowsPaths) key.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (key.startsWith(QLatin1Char('/'))) key.remove(0, 1);
  return workspace::kWindowsPaths ? common::py_lower(key) : key;
}

// Only CR LF pairs change: "a\r\nb\rc" becomes "a\nb\rc", so a lone CR stays part of the text and
// must be matched as such.
QString SearchReplaceApplier::lf_form(const QString& text) {
  if (!text.contains(QLatin1Char('\r'))) return text;
  QString lf = text;
  return lf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// Makes texts comparable across indentation and line breaks: "a {\n  b" becomes "a { b". Text of
// nothing but white space becomes empty, which callers have to test for, because every string
// contains the empty one.
QString SearchReplaceApplier::collapse_whitespace(const QString& text) {
  static const QRegularExpression runs = common::make_regex(QStringLiteral(R"(\s+)"));
  return common::py_strip(common::re_sub_literal(runs, text, QStringLiteral(" "), u"an edit"));
}

// ------------------------------------------------------------------ one op

std::optional<QString> SearchReplaceApplier::apply(SearchReplaceOp& op) {
  // The path as the model wrote it is kept, because op.file_path is overwritten below with the
  // resolved one; it is needed later for the alias and for lifting failures recorded under it. A
  // path returned from here means the request dealt with that file, not that it was written: the
  // branch for a missing target returns the name after a refusal too.
  const QString requested = op.file_path;
  const auto [key, reason] = s_.keys->_resolve_operation_file_path(requested, QStringLiteral("SEARCH_REPLACE"));
  if (!reason.isEmpty()) {
    s_.quality->_bump_turn_quality_metric(QualityMetric::no_op_skips);
    record_blocked_search_replace_request(requested, reason);
    return std::nullopt;
  }
  // An empty key without a reason leaves the requested path in place, and the lookup on disk
  // decides.
  if (!key.isEmpty()) op.file_path = key;

  // The file's text is searched in its LF form; the edit's own CR LF pairs
  // are read as LF too, so a replacement never doubles a CR (each line
  // takes the ending of the line it replaces when written back).
  const QString search = lf_form(protocol::unwrap_cdata(op.search));
  // Kept beside the LF form because a missing file is created from it, and there are then no
  // existing lines to take endings from.
  const QString raw_replace = protocol::unwrap_cdata(op.replace);
  const QString replace = lf_form(raw_replace);
  const QString target_placeholder = s_.fallback->extract_placeholder_name_from_search(search);

  // The markers this app puts where it cut a text it showed the model: a
  // search spanning one holds text the file does not.
  constexpr QStringView kMiddleCut = u"[ara kısım kesildi]";
  if (search.contains(kMiddleCut) || search.contains(cutoff_texts::kTailOpen)) {
    const QString name = op.file_path;
    post(QStringLiteral(" SR skipped for %1: search text contains truncation marker. AI should use smaller, unique "
                        "search anchors.\n")
             .arg(name),
         kWarning);
    remember_failed_edit(name, QStringLiteral("search text was cut"));
    // The chat line above appears in either case; the history gets its advice only for a
    // replacement longer than 100 that was not itself cut. At exactly 100 nothing is added.
    if (common::cp_length(replace) > 100 && !replace.contains(kMiddleCut)) {
      spdlog::info("[atomic] SEARCH_REPLACE with a truncated search text for {}", name);
      append_tool_output(QStringLiteral("[SYSTEM]: SEARCH_REPLACE failed for '%1' because search text was truncated. "
                                        "Use WRITE_FILE to rewrite the complete file, or use a shorter unique search "
                                        "anchor (5-10 lines max).")
                             .arg(name));
    }
    return std::nullopt;
  }

  // Three answers are possible: nullopt when no file could be found or read, a record with
  // `unreadable` set when the file must stay as it is, and otherwise the text to search. The
  // `unreadable` case has to be tested before the content is used, since its content was never
  // filled.
  const std::optional<SearchReplaceFile> current = _resolve_search_replace_current_content(op.file_path);
  if (current && !current->unreadable.isEmpty()) {
    _record_atomic_file_operation_failure(
        current->path, QStringLiteral(" %1 update failed: %2.\n").arg(current->path, current->unreadable));
    // The request's closing line names it: the edit did not land.
    remember_failed_edit(current->path, current->unreadable);
    return std::nullopt;
  }
  if (!current) {
    const QString touched = _handle_missing_search_replace_target(op.file_path, raw_replace, requested);
    return touched.isEmpty() ? std::nullopt : std::optional<QString>(touched);
  }
  // From here on the path is that of the file found on disk, which may differ in case or folder
  // from the one resolved above.
  op.file_path = current->path;
  const QString& path = current->path;

  // Checked before any match is tried, so a placeholder filled out of turn never reaches the file.
  if (!target_placeholder.isEmpty()) {
    const QString expected = s_.fallback->get_placeholder_order_violation(target_placeholder);
    if (!expected.isEmpty()) {
      _handle_placeholder_order_violation(path, target_placeholder, expected);
      return std::nullopt;
    }
  }

  // Continue means the request has been dealt with and nothing is to be written, Applied carries
  // the new text, and any other status moves on to the guards and the fallbacks.
  SearchReplaceOutcome outcome = _try_direct_search_replace_outcome(path, current->content, search, replace);
  if (outcome.status == SearchReplaceStatus::Continue) return std::nullopt;
  if (outcome.status != SearchReplaceStatus::Applied) {
    // The guards come before the fallbacks: a placeholder that was filled earlier would otherwise
    // go through them and could end as a recorded miss, which counts towards a whole-file rewrite.
    if (_handle_search_replace_guard_recoveries(path, search, current->content)) return std::nullopt;
    outcome = s_.fallback->try_fallbacks(path, current->content, search, replace,
                                         s_.completion->is_active_validation_rewrite_target(path));
    if (outcome.status == SearchReplaceStatus::Continue) {
      // The direct attempt records its own skip, whereas a fallback hands back the note and leaves
      // the recording to this line.
      if (!outcome.note.isEmpty()) _record_search_replace_no_op_skip(path, outcome.note);
      return std::nullopt;
    }
    const bool applied = outcome.status == SearchReplaceStatus::Applied;
    // False means the miss has been recorded already, so nothing more is reported here.
    if (!_handle_search_replace_fallback_outcome(path, search, current->content, outcome.new_content, applied,
                                                 outcome.strategy_name()))
      return std::nullopt;
  }
  const QString written =
      _finalize_search_replace_write_result(*current, outcome.new_content, requested, target_placeholder,
                                            outcome.strategy_name());
  return written.isEmpty() ? std::nullopt : std::optional<QString>(written);
}

SearchReplaceOutcome SearchReplaceApplier::_try_direct_search_replace_outcome(const QString& path,
                                                                             const QString& content,
                                                                             const QString& search,
                                                                             const QString& replace) {
  // Presence is judged with white space collapsed, so a replacement that was reindented still
  // counts as present. An empty replacement, which deletes the search text, is never taken as
  // present; otherwise every deletion would be skipped as done.
  const QString collapsed_replace = collapse_whitespace(replace);
  const bool replacement_present =
      !collapsed_replace.isEmpty() && collapse_whitespace(content).contains(collapsed_replace);
  const auto noop = [&] {
    _record_search_replace_no_op_skip(path,
                                      QStringLiteral(" %1 already looks up to date (target content exists).\n").arg(path));
    return SearchReplaceOutcome{SearchReplaceStatus::Continue, {}, std::nullopt, {}};
  };
  if (!search.isEmpty() && content.contains(search)) {
    // A replacement that contains its own search text and already stands
    // wherever the search text does would only be applied a second time.
    if (replacement_present && replace.contains(search) && content.contains(replace) &&
        content.count(search) == content.count(replace) * replace.count(search))
      return noop();
    QString next = content;
    // QString::replace changes every occurrence, not just the first, so a short search text edits
    // all places where it stands.
    next.replace(search, replace);
    return SearchReplaceOutcome::applied(next, SearchReplaceStrategy::ExactReplace);
  }
  const QString trimmed_search = common::py_strip(search);
  if (!trimmed_search.isEmpty() && content.contains(trimmed_search)) {
    // Both sides are trimmed, so the file keeps its own white space around the match: search "  a
    // = 1;\n" with replacement "  a = 2;\n" turns "\ta = 1;" into "\ta = 2;". Trimming the search
    // alone would add the replacement's indentation to what is there.
    const QString trimmed_replace = common::py_strip(replace);
    if (replacement_present && trimmed_replace.contains(trimmed_search) && content.contains(trimmed_replace) &&
        content.count(trimmed_search) == content.count(trimmed_replace) * trimmed_replace.count(trimmed_search))
      return noop();
    post(QStringLiteral(" Exact match not found in %1, trying trimmed match...\n").arg(path), kSystem);
    QString next = content;
    next.replace(trimmed_search, trimmed_replace);
    return SearchReplaceOutcome::applied(next, SearchReplaceStrategy::StripReplace);
  }
  // Neither search form occurs: an edit whose result is already in the
  // file was applied before.
  if (replacement_present) return noop();
  return {};
}

std::optional<SearchReplaceFile> SearchReplaceApplier::_resolve_search_replace_current_content(
    const QString& path) const {
  const QString trimmed = common::py_strip(path);
  if (trimmed.isEmpty() || !s_.files) return std::nullopt;
  workspace::FileManager& files = *s_.files;

  const auto read_as_text = [&](const QString& absolute) -> std::optional<SearchReplaceFile> {
    // The gateway's read applies the size, memory and type checks, and
    // decodes the file in its own encoding.
    common::Result<workspace::DecodedText> read = workspace::read_text_as_written(files, absolute);
    // A failed read looks like a missing file to apply(). _handle_missing_search_replace_target
    // therefore checks for existence again before it creates anything, and that check keeps an
    // unreadable file from being overwritten.
    if (!read) return std::nullopt;
    SearchReplaceFile file;
    file.path = relative_to_root(files, absolute);
    // A record with `unreadable` set is returned instead of nullopt, so that apply() reports this
    // reason and does not take the path for a missing one.
    if (const workspace::TextFileFormat& format = read->format; format.nul_bytes > 0) {
      // Not text: no edit of a text goes in.
      workspace::TextFormatChange not_text;
      not_text.kind = workspace::TextFormatChange::Kind::NotText;
      not_text.count = format.nul_bytes;
      file.unreadable = workspace::describe_format_change(not_text);
      spdlog::warn("[atomic] Left unchanged, {}: {}", file.path, file.unreadable);
      return file;
    } else if (format.undecodable_bytes > 0) {
      // Written back, the stand-ins would replace bytes the edit never
      // touched.
      workspace::TextFormatChange lost;
      lost.encoding = workspace::encoding_label(workspace::TextFileFormat{format.encoding, format.bom});
      lost.count = format.undecodable_bytes;
      lost.first_line = format.first_undecodable_line;
      file.unreadable = workspace::describe_format_change(lost);
      spdlog::warn("[atomic] Left unchanged, {}: {}", file.path, file.unreadable);
      return file;
    }
    file.bom = read->format.bom;
    // Both forms are kept: `content` is what gets searched and edited, `original` is what
    // write_text reads the line endings from.
    file.original = std::move(read->text);
    file.content = lf_form(file.original);
    return file;
  };

  // A file found under the requested path settles the matter even if reading it fails; the search
  // by name below is for paths that lead nowhere.
  if (const std::optional<QString> found = files.resolve_case_insensitive(trimmed)) {
    return read_as_text(*found);
  }
  // The right file in the wrong folder: the one project file of that name.
  const QString base = common::py_lower(QFileInfo(trimmed).fileName());
  QStringList same_name;
  for (const QString& listed : files.list_files(std::nullopt, /*recursive=*/true)) {
    if (common::py_lower(QFileInfo(listed).fileName()) == base) same_name << listed;
  }
  // A request for "src/app.js" finds "web/App.js" when that is the one file of the name, ignoring
  // case. With two candidates the choice would be a guess, so the target counts as missing.
  if (same_name.size() != 1) return std::nullopt;
  const std::optional<QString> absolute = files.resolve_workspace_path(same_name.front());
  if (!absolute) return std::nullopt;
  return read_as_text(*absolute);
}

QString SearchReplaceApplier::_handle_missing_search_replace_target(const QString& path, const QString& replace,
                                                                   const QString& requested) {
  // Creates the file from the replacement text when there is nothing at the path. Each branch
  // returns the name, whether the file was written, refused or failed; the records tell which.
  const QString name = common::py_strip(path);
  const QString body = common::py_strip(replace);
  const auto exists = [&] {
    if (!s_.files) return false;
    if (const auto full = s_.files->resolve_workspace_path(name); full && QFileInfo::exists(*full)) return true;
    return s_.files->resolve_case_insensitive(name).has_value();
  };
  // Something on disk under this name, in any case variant, must not be replaced by what is only a
  // fragment of it. An empty replacement gives nothing to create a file from and is reported with
  // the same message.
  if (exists() || body.isEmpty()) {
    _record_atomic_file_operation_failure(name, QStringLiteral(" %1 update failed: could not read file.\n").arg(name));
    remember_failed_edit(name, QStringLiteral("could not read file"));
    return name;
  }
  // Asked before anything touches the disk. A non-empty reason refuses the creation and is
  // recorded as a blocked WRITE_FILE, since creating the file writes it whole.
  if (const QString reason = s_.completion->get_request_spec_write_block_reason(name, body); !reason.isEmpty()) {
    s_.quality->_bump_turn_quality_metric(QualityMetric::placeholder_skips);
    record_blocked_write_request(name, reason);
    return name;
  }
  const QString cleaned = cleanup_stale_code_placeholders(name, body);
  // A name whose one case variant on disk leads out of the project is
  // refused as a WRITE_FILE of it is; nothing is made beside it.
  const turn::WriteTarget target = s_.keys->write_target(name, QStringLiteral("SEARCH_REPLACE"));
  if (!target.refusal.isEmpty()) {
    record_blocked_write_request(name, target.refusal);
    return name;
  }
  if (const common::Result<void> written = write_text(target.path, cleaned)) {
    SuccessOptions options;
    // The alias ties the path the model used to the file just made. read_backed_strategy stays
    // unset, because a new file has no earlier text that could have been read.
    options.alias_source = requested.isEmpty() ? name : requested;
    options.remember_written_file = true;
    options.clear_search_replace_miss = true;
    _record_atomic_file_operation_success(name, QStringLiteral(" File created: %1\n").arg(name), options);
    s_.completion->apply_post_write_html_quality_checks(name, cleaned, false);
  } else {
    record_refused_write(name, QStringLiteral(" File write failed:"), written.error());
  }
  return name;
}

QString SearchReplaceApplier::_finalize_search_replace_write_result(const SearchReplaceFile& current,
                                                                    const std::optional<QString>& next,
                                                                    const QString& requested,
                                                                    const QString& target_placeholder,
                                                                    const QString& strategy) {
  // An edit never empties a file: an empty result, like an unchanged one, writes nothing and
  // returns an empty path, which apply() turns into nullopt.
  if (!next || next->isEmpty() || *next == current.content) return {};
  const QString& path = current.path;
  // Cleaned before the block check, so that the check, the write and the quality checks afterwards
  // all see the same text.
  const QString cleaned = cleanup_stale_code_placeholders(path, *next);
  if (const QString reason = s_.completion->get_request_spec_write_block_reason(path, cleaned); !reason.isEmpty()) {
    s_.quality->_bump_turn_quality_metric(QualityMetric::placeholder_skips);
    record_blocked_write_request(path, reason);
    return {};
  }
  // Passing `current` lets write_text restore the line endings and the byte order mark; without it
  // the LF form would go to disk and change every line of a CR LF file.
  if (const auto written = write_text(path, cleaned, &current); !written) {
    spdlog::warn("[atomic] SEARCH_REPLACE write failed for {}: {}", path, written.error());
    record_refused_write(path, QStringLiteral("❌ File write failed (SR):"), written.error());
    return {};
  }
  SuccessOptions options;
  options.alias_source = requested;
  options.clear_search_replace_miss = true;
  // Empty when the search named no placeholder, and the block state is then left alone.
  options.clear_placeholder_name = target_placeholder;
  options.read_backed_strategy = strategy;
  _record_atomic_file_operation_success(path, QStringLiteral(" File updated (SR): %1\n").arg(path), options);
  s_.completion->apply_post_write_html_quality_checks(path, cleaned, false);
  return path;
}

common::Result<void> SearchReplaceApplier::write_text(const QString& path, const QString& content,
                                                      const SearchReplaceFile* like) const {
  if (!s_.files) return common::Err(QStringLiteral("No project is open"));
  // `like` is null for a new file, whose text is written as given. For an existing one the endings
  // are restored first and the mark is put in front afterwards, so that the line comparison sees
  // text without it.
  QString text = like ? workspace::with_line_endings_of(like->original, content) : content;
  if (like && like->bom) text.prepend(QChar(0xFEFF));
  common::Result<void> written = s_.files->write_file(path, text);
  if (written) {
    // Done after a successful write only. note_model_write renews the baseline, without which
    // refuse_stale_whole_write would take the model's own edit for a change by somebody else.
    if (const auto full = s_.files->resolve_workspace_path(path)) s_.keys->note_created(*full);
    note_model_write(path);
  }
  return written;
}

bool SearchReplaceApplier::refuse_stale_whole_write(const QString& path, const QString& target, const QString& tool) {
  // Without a baseline or an open project there is nothing to compare with, and the write is let
  // through, as it is for a target that does not resolve. True means the refusal has been fully
  // reported and the caller must not write.
  if (!s_.baseline || !s_.files) return false;
  const std::optional<QString> full = s_.files->resolve_workspace_path(target);
  if (!full || !s_.baseline->changed_by_others(*full)) return false;
  // `target` is what was checked on disk, while `path` is the name used in the messages and the
  // failure record; a blank one is shown as "?".
  QString name = common::py_strip(path);
  if (name.isEmpty()) name = QStringLiteral("?");
  spdlog::warn("[atomic] {} refused: {} changed on disk since the model last saw it", tool, *full);
  remember_failed_edit(name, QStringLiteral("changed on disk during the reply"));
  s_.quality->_bump_turn_quality_metric(QualityMetric::system_blocked_progress);
  post(QStringLiteral("⚠️ Not written: %1 changed on disk during the reply (saved in the editor or by another "
                      "program); it was left as it is.\n")
           .arg(name),
       kWarning);
  append_tool_output(QStringLiteral("[SYSTEM TOOL FAILURE] %1 for '%2' was REFUSED. The file was NOT overwritten: it "
                                    "changed on disk after you last saw it (the user saved it or another program "
                                    "wrote it). Read it again with READ_FILE and apply your change to its current "
                                    "content.")
                         .arg(tool, name));
  return true;
}

void SearchReplaceApplier::note_model_write(const QString& path) const {
  if (!s_.baseline || !s_.files) return;
  if (const auto full = s_.files->resolve_workspace_path(path)) s_.baseline->note_current(*full);
}

// ------------------------------------------------------------ guards

bool SearchReplaceApplier::_handle_search_replace_guard_recoveries(const QString& path, const QString& search,
                                                                   const QString& content) {
  return _handle_already_filled_placeholder_search_guard(path, search, content);
}

bool SearchReplaceApplier::_handle_already_filled_placeholder_search_guard(const QString& path,
                                                                           const QString& search,
                                                                           const QString& content) {
  static const QRegularExpression block_only =
      common::make_regex(QStringLiteral(R"(\A/\*\s*(\w+_PLACEHOLDER)\s*\*/\z)"));
  static const QRegularExpression html_only = common::make_regex(
      QStringLiteral(R"(\A<!--\s*(\w+_(?:PLACEHOLDER|CONTENT))\s*-->\z)"), common::RegexFlag::IgnoreCase);
  const QString trimmed = common::py_strip(search);
  QRegularExpressionMatch m = common::re_search(block_only, trimmed, 0, u"a search text");
  bool html = false;
  if (!m.hasMatch()) {
    m = common::re_search(html_only, trimmed, 0, u"a search text");
    html = m.hasMatch();
  }
  if (m.hasMatch()) {
    const QString name = QRegularExpression::escape(m.captured(1));
    const QRegularExpression in_file =
        html ? common::make_regex(QStringLiteral(R"(<!--\s*%1\s*-->)").arg(name), common::RegexFlag::IgnoreCase)
             : common::make_regex(QStringLiteral(R"(/\*\s*%1\s*\*/)").arg(name));
    if (!common::re_search(in_file, content, 0, u"a file").hasMatch()) {
      s_.quality->_bump_turn_quality_metric(QualityMetric::placeholder_skips);
      post(QStringLiteral(" %1: placeholder '%2' already filled (not in file). Skipping.\n").arg(path, trimmed), kSystem);
      return true;
    }
    // The placeholder is still in the file and differs in spacing or case at most, so the
    // fallbacks get their turn.
    return false;
  }
  static const QRegularExpression wrapped = common::make_regex(QStringLiteral(R"([A-Z0-9_]*_(?:PLACEHOLDER|CONTENT))"));
  const QStringList names = common::re_findall(wrapped, search, u"a search text");
  bool missing = false;
  // For a placeholder inside a longer search text one missing name is enough: if the text names
  // HERO_CONTENT and FOOTER_PLACEHOLDER and the file has just the first, the text cannot match as
  // written and the request is skipped.
  for (const QString& name : names) missing = missing || !content.contains(name);
  if (!names.isEmpty() && missing) {
    s_.quality->_bump_turn_quality_metric(QualityMetric::placeholder_skips);
    post(QStringLiteral(" %1: wrapped placeholder already filled (not in file). Skipping.\n").arg(path), kSystem);
    return true;
  }
  return false;
}

QString SearchReplaceApplier::_handle_placeholder_order_violation(const QString& path, const QString& target,
                                                                 const QString& expected) {
  const QString name = common::py_strip(target);
  const QString first = common::py_strip(expected);
  const QString reason = QStringLiteral("Sıra ihlali: önce %1 doldurulmalı. %2 için CSS/JS veya sonraki section'a geçme.")
                             .arg(first, name);
  // The block is kept in the request scope, so it outlasts this edit;
  // _clear_placeholder_block_state lifts it once an edit of the same placeholder succeeds.
  s_.state->update_request([&](turn::RequestScope& r) {
    r.placeholder_blocked_name = name;
    r.placeholder_block_reason = reason;
  });
  remember_failed_edit(path, QStringLiteral("%1 must be filled first").arg(first));
  s_.quality->_bump_turn_quality_metric(QualityMetric::placeholder_skips);
  post(QStringLiteral(" %1: placeholder sırası ihlali (%2). Önce %3 doldurulmalı, bu işlem atlandı.\n")
           .arg(path, name, first),
       kSystem);
  return first;
}

void SearchReplaceApplier::_clear_placeholder_block_state(const QString& name) {
  const QString wanted = common::py_strip(name);
  s_.state->update_request([&](turn::RequestScope& r) {
    // Filling one placeholder must not lift the block recorded for another: with
    // FOOTER_PLACEHOLDER blocked, a success for HERO_PLACEHOLDER changes nothing. An empty name
    // clears whatever is set.
    if (!wanted.isEmpty() && !r.placeholder_blocked_name.isEmpty() && r.placeholder_blocked_name != wanted) return;
    r.placeholder_blocked_name.clear();
    r.placeholder_block_reason.clear();
  });
}

QString SearchReplaceApplier::_record_search_replace_no_op_skip(const QString& path, const QString& message) {
  const QString name = common::py_strip(path);
  // Filed in the turn's skip list and not among the failed edits, because the file already holds
  // what was asked for.
  if (!name.isEmpty()) s_.state->update_turn([&](turn::TurnScope& t) { t.no_op_skip_files_this_turn.insert(name); });
  s_.quality->_bump_turn_quality_metric(QualityMetric::no_op_skips);
  post(message, kSystem);
  return name;
}

bool SearchReplaceApplier::_handle_search_replace_fallback_outcome(const QString& path, const QString& search,
                                                                   const QString& content, const QString& new_content,
                                                                   bool applied, const QString& strategy) {
  // A fallback has to change the text to count as applied. An empty or identical result is treated
  // as a miss, whatever status it came with.
  if (applied && !new_content.isEmpty() && new_content != content) {
    post(QStringLiteral(" SR fallback applied (%1): %2\n")
             .arg(strategy.isEmpty() ? QStringLiteral("fallback_applied") : strategy, path),
         kSystem);
    return true;
  }
  _handle_search_replace_miss(path, search);
  return false;
}

int SearchReplaceApplier::_handle_search_replace_miss(const QString& path, const QString& search) {
  // The count is kept by the completion service per path and cleared by
  // _record_atomic_file_operation_success, so it covers the misses since the last successful write
  // of the file.
  const int count = s_.completion->record_validation_search_replace_failure(path);
  _remember_search_replace_miss(path, search);
  remember_failed_edit(path, QStringLiteral("search text not found"));
  s_.quality->_bump_turn_quality_metric(QualityMetric::no_op_skips);
  // Disabled blocking silences the two chat lines and nothing else: the miss is still remembered,
  // counted and, from the second on, answered with a rewrite.
  const bool unblocked = blocking_disabled(s_.completion);
  if (!unblocked) post(QStringLiteral(" %1 update failed: search text not found.\n").arg(path), kError);
  // With a count of 1 the miss is just reported; at 2 or more searching is given up for this file
  // and a rewrite of the whole file is scheduled.
  if (count >= 2) {
    if (!unblocked) {
      post(QStringLiteral(" Truncation hint: %1 için SEARCH_REPLACE %2 kez başarısız oldu. Validation recovery için "
                          "tam WRITE_FILE düşünülmeli.\n")
               .arg(path)
               .arg(count),
           kWarning);
    }
    // An exception from the scheduling is logged and goes no further, so the miss stays recorded
    // and the caller still gets its count.
    try {
      s_.completion->schedule_validation_single_file_rewrite(
          path, QStringLiteral("SEARCH_REPLACE search text not found %1 times during validation repair.").arg(count));
    } catch (const std::exception& e) {
      spdlog::error("Validation single-file rewrite scheduling failed after SR miss: {}", e.what());
    }
  }
  return count;
}

QString SearchReplaceApplier::_remember_search_replace_miss(const QString& path, const QString& anchor) {
  const QString key = miss_key(path);
  if (key.isEmpty()) return {};
  // Collapsed first, so that two anchors differing in white space alone count as one and the 600
  // limit is spent on actual text.
  const QString text = common::masked_left(collapse_whitespace(anchor), 600);
  s_.state->update_turn([&](turn::TurnScope& t) {
    t.search_replace_miss_files_this_turn.insert(key);
    // The file is marked as missed even when the anchor is blank; there is just no text to keep
    // for it.
    if (text.isEmpty()) return;
    QStringList& anchors = t.search_replace_miss_anchor_texts[key];
    // At most three different anchors stay per file, the oldest leaving first: after A, B, C a new
    // D leaves B, C, D. An anchor already in the list is not added again and keeps its place.
    if (!anchors.contains(text)) anchors << text;
    while (anchors.size() > 3) anchors.removeFirst();
  });
  return key;
}

QString SearchReplaceApplier::_clear_search_replace_miss(const QString& path) {
  const QString key = miss_key(path);
  if (key.isEmpty()) return {};
  // Erases both records that _remember_search_replace_miss made, so the file is no longer marked
  // as missed and no old anchors stay behind.
  s_.state->update_turn([&](turn::TurnScope& t) {
    t.search_replace_miss_files_this_turn.erase(key);
    t.search_replace_miss_anchor_texts.erase(key);
  });
  return key;
}

// ------------------------------------------------------------ records

void SearchReplaceApplier::_record_atomic_file_operation_success(const QString& path, const QString& message,
                                                                 const SuccessOptions& options) {
  s_.completion->clear_validation_search_replace_failure(path);
  if (options.clear_search_replace_miss) _clear_search_replace_miss(path);
  if (!options.clear_placeholder_name.isEmpty()) _clear_placeholder_block_state(options.clear_placeholder_name);
  // This key is lower-cased on every platform, unlike miss_key(), and its slashes are left as they
  // are; the two are not interchangeable.
  const QString recovered = common::py_lower(common::py_strip(path));
  s_.state->remove_truncation_recovered_file(recovered);
  s_.keys->_remember_exact_path_alias(options.alias_source.isEmpty() ? path : options.alias_source, path);
  // A file refused earlier in the request is written now.
  s_.state->update_request([&](turn::RequestScope& r) {
    // Failures are filed under the stripped path, and a request blocked before its path was
    // resolved is filed under the name the model used. Both entries have to go, or the request
    // would still list the file as failed after it was written.
    r.failed_edits.erase(common::py_strip(path));
    if (!options.alias_source.isEmpty()) r.failed_edits.erase(common::py_strip(options.alias_source));
  });
  if (options.remember_written_file) {
    s_.state->update_request([&](turn::RequestScope& r) { r.task_written_files.insert(path); });
  }
  s_.quality->_mark_file_change();
  s_.state->add_actual_changes();
  s_.quality->_bump_turn_quality_metric(QualityMetric::actual_changes);
  post(message, kSystem);
  // Tests whether the option was set, not whether it holds text: edits of existing files set it, a
  // file creation does not.
  if (options.read_backed_strategy) s_.reads->note_read_backed_search_replace_support(path, *options.read_backed_strategy);
}

QString SearchReplaceApplier::_record_atomic_file_operation_failure(const QString& path, const QString& message,
                                                                    const QString& level) {
  // Posts the line and nothing more. A caller that wants the failure kept for the request has to
  // call remember_failed_edit as well.
  post(message, level);
  return common::py_strip(path);
}

void SearchReplaceApplier::record_refused_write(const QString& path, const QString& line_start,
                                               const QString& refusal) {
  // The reason is stored first and its readable form is reused in the chat line, so both tell the
  // user the same thing.
  const QString why = remember_refused_write(path, refusal);
  _record_atomic_file_operation_failure(path, QStringLiteral("%1 %2 — %3\n").arg(line_start, path, why));
}

QString SearchReplaceApplier::remember_refused_write(const QString& path, const QString& refusal) {
  const QString why = workspace::describe_write_refusal(refusal);
  remember_failed_edit(path, why);
  return why;
}

void SearchReplaceApplier::remember_failed_edit(const QString& path, const QString& why) {
  QString name = common::py_strip(path);
  if (name.isEmpty()) name = QStringLiteral("?");
  // One reason is kept per file, and a later failure replaces the earlier one.
  s_.state->update_request([&](turn::RequestScope& r) { r.failed_edits[name] = why; });
}

void SearchReplaceApplier::record_blocked_request(const BlockedRequest& request, const QString& path,
                                                  const QString& reason) {
  QString name = common::py_strip(path);
  if (name.isEmpty()) name = QStringLiteral("?");
  QString message = common::py_strip(reason);
  if (message.isEmpty()) message = QStringLiteral("%1 blocked.").arg(request.tool);
  // Registered with the completion service before build_blocked_write_correction is asked for its
  // text further down; keep this order.
  if (request.with_correction) s_.completion->remember_blocked_write_request(name, message);
  remember_failed_edit(name, QStringLiteral("%1 blocked").arg(request.tool));
  s_.quality->_bump_turn_quality_metric(QualityMetric::system_blocked_progress);
  post(QStringLiteral("⛔ %1 engellendi: %2 — %3\n").arg(request.tool, name, message), kWarning);
  // `outcome` completes the sentence "The file was NOT ...", so it has to be a participle such as
  // "overwritten".
  QString content = QStringLiteral("[SYSTEM TOOL FAILURE] %1 for '%2' was BLOCKED. The file was NOT %3. Reason: %4")
                        .arg(request.tool, name, request.outcome, message);
  if (request.with_correction) {
    const QString hint = common::py_strip(s_.completion->build_blocked_write_correction());
    // An empty correction adds no heading, so the message never ends in a "Required correction"
    // with nothing under it.
    if (!hint.isEmpty()) content += QStringLiteral("\nRequired correction:\n") + hint;
  }
  append_tool_output(content);
  // The follow-up comes last, when the failure record, the chat line and the history message are
  // all in place for it to build on.
  if (request.with_correction) {
    s_.completion->after_blocked_write_request(name, message);
  } else {
    s_.completion->after_blocked_search_replace_request(name, message);
  }
}

void SearchReplaceApplier::record_blocked_write_request(const QString& path, const QString& reason) {
  // Blocked whole-file writes carry a correction for the model, and files that a search/replace
  // would have created are reported this way too.
  record_blocked_request({QStringLiteral("WRITE_FILE"), QStringLiteral("overwritten"), true}, path, reason);
}

void SearchReplaceApplier::record_blocked_search_replace_request(const QString& path, const QString& reason) {
  // No correction goes with this one: the model gets the reason alone, and the completion service
  // is told through its search/replace follow-up.
  record_blocked_request({QStringLiteral("SEARCH_REPLACE"), QStringLiteral("changed"), false}, path, reason);
}

}  // namespace zelo::agent
