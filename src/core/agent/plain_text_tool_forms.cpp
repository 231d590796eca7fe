#include "core/agent/plain_text_tool_forms.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

#include <QRegularExpression>
#include <set>

#include "core/turn/agent_ui_port.h"
#include "core/agent/followup_controller.h"
#include "core/common/name_table.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::agent {

namespace {

using common::RegexFlag;

// Markdown and quote marks are removed wherever they stand, so **`app.py`** becomes app.py. A name
// made of such marks alone becomes empty, and the file forms then skip it.
QString clean_name(QString name) {
  for (const QChar c : {QChar('*'), QChar('`'), QChar('\''), QChar('"')}) name.remove(c);
  return name;
}

QRegularExpression compile(QStringView pattern, common::RegexFlags flags) {
  return common::make_regex(pattern.toString(), flags);
}
// Like the accessors below, compiled on first use and shared afterwards; a function-local static
// is initialised once even when threads race. DotAll lets the content group run across lines.
const QRegularExpression& header_re() {
  static const QRegularExpression r = compile(kHeaderWritePattern, RegexFlag::DotAll);
  return r;
}
const QRegularExpression& json_re() {
  static const QRegularExpression r = compile(kJsonWritePattern, RegexFlag::DotAll);
  return r;
}
const QRegularExpression& named_block_re() {
  static const QRegularExpression r = compile(kNamedBlockPattern, RegexFlag::DotAll | RegexFlag::IgnoreCase);
  return r;
}
const QRegularExpression& fenced_block_re() {
  static const QRegularExpression r = compile(kFencedBlockPattern, RegexFlag::DotAll);
  return r;
}
// No flags are needed: the pattern has no wildcard dot, and its extensions match in lower case
// alone, so INDEX.HTML is not taken as a name.
const QRegularExpression& nearby_name_re() {
  static const QRegularExpression r = compile(kNearbyFileNamePattern, RegexFlag::None);
  return r;
}
const QRegularExpression& html_block_re() {
  static const QRegularExpression r = compile(kHtmlBlockPattern, RegexFlag::DotAll | RegexFlag::IgnoreCase);
  return r;
}
const QRegularExpression& todo_heading_re() {
  static const QRegularExpression r = compile(kTodoHeadingPattern, RegexFlag::DotAll);
  return r;
}
const QRegularExpression& plain_sr_re() {
  static const QRegularExpression r = compile(kPlainSearchReplacePattern, RegexFlag::DotAll);
  return r;
}
const QRegularExpression& echo_re() {
  static const QRegularExpression r = compile(kToolEchoPattern, RegexFlag::IgnoreCase);
  return r;
}

}  // namespace

PlainTextToolForms::PlainTextToolForms(ExecutorServices services) : s_(services) {}

void PlainTextToolForms::read_plain_forms(const QString& reply, ReplyCollections& out) {
  const auto matches = [&](const QRegularExpression& pattern) {
    return common::re_find_all(pattern, reply, u"the reply").matches;
  };
  if (reply.contains(QLatin1String("WRITE_FILE:"))) {
    for (const QRegularExpressionMatch& m : matches(header_re())) {
      const QString name = clean_name(m.captured(1));
      const QString content = common::py_strip(m.captured(2));
      // Content with a length of 10 is dropped and 11 is kept. Here it is measured after
      // stripping, so blank padding does not count; the JSON form below measures it unstripped.
      if (!name.isEmpty() && common::cp_length(content) > 10) out.files.put(name, content);
    }
  }
  if (reply.contains(QLatin1String("WRITE_FILE"))) {
    for (const QRegularExpressionMatch& m : matches(json_re())) {
      const QString name = clean_name(m.captured(1));
      QString content = m.captured(2);
      content.replace(QLatin1String("\\n"), QLatin1String("\n"));
      content.replace(QLatin1String("\\\""), QLatin1String("\""));
      content.replace(QLatin1String("\\\\"), QLatin1String("\\"));
      if (!name.isEmpty() && common::cp_length(content) > 10) out.files.put(name, content);
    }
  }
  if (reply.contains(QLatin1String("```"))) {
    for (const QRegularExpressionMatch& m : matches(named_block_re())) {
      const QString name = clean_name(m.captured(1));
      // A name already collected is kept, so the first block for a name wins over later ones.
      // Unlike the forms above, the content has no minimum length and is not stripped.
      if (!name.isEmpty() && !out.files.contains(name)) out.files.put(name, m.captured(2));
    }
    // From here on the file name is inferred from the surroundings, so these forms run only when
    // the explicit ones gave no file.
    if (out.files.empty()) {
      for (const QRegularExpressionMatch& m : matches(fenced_block_re())) {
        const qsizetype start = m.capturedStart();
        // The window is the text just before the fence, at most 300 characters: a fence at 1000
        // looks at 700 to 999, a fence at 120 looks at 0 to 119.
        const QString before = reply.mid(std::max<qsizetype>(0, start - 300), std::min<qsizetype>(start, 300));
        const QStringList names =
            common::re_findall(nearby_name_re(), before, u"the reply");
        if (names.isEmpty()) continue;
        // The last name in the window is the one closest to the block.
        const QString& name = names.back();
        if (!out.files.contains(name)) out.files.put(name, common::py_strip(m.captured(1)));
      }
    }
    if (out.files.empty()) {
      const auto pages = matches(html_block_re());
      // With two or more HTML blocks it would be unclear which one is index.html, so none is
      // saved. The page must also open and close its html element, which keeps out fragments and
      // pages cut off midway.
      if (pages.size() == 1) {
        const QString page = common::py_strip(pages.front().captured(1));
        if ((page.contains(QLatin1String("<!DOCTYPE html")) || page.contains(QLatin1String("<html"), Qt::CaseInsensitive)) &&
            page.contains(QLatin1String("</html>"), Qt::CaseInsensitive))
          out.files.put(QStringLiteral("index.html"), page);
      }
    }
  }
  if (reply.contains(QLatin1String("TODO_LIST"))) {
    const QRegularExpressionMatch todo =
        common::re_search(todo_heading_re(), reply, 0, u"the reply");
    if (todo.hasMatch()) out.todo_lists << common::py_strip(todo.captured(1));
  }
}

std::vector<SearchReplaceOp> PlainTextToolForms::plain_search_replace_ops(const QString& reply) {
  std::vector<SearchReplaceOp> ops;
  if (!reply.contains(QLatin1String("SEARCH_REPLACE"))) return ops;
  for (const QRegularExpressionMatch& m :
       common::re_find_all(plain_sr_re(), reply, u"the reply").matches) {
    // The captures are the path, the text after SEARCH and the text after REPLACE. The lines
    // SEARCH_REPLACE, app.py, SEARCH, a, REPLACE, b and --- give app.py, a and b.
    ops.push_back({common::py_strip(m.captured(1)), common::py_strip(m.captured(2)), common::py_strip(m.captured(3))});
  }
  return ops;
}

bool PlainTextToolForms::_process_atomic_fallback_parse_tail(const QString& reply, bool truncated,
                                                             const intent::IntentPolicy& policy,
                                                             ReplyCollections& out) {
  Q_UNUSED(truncated);
  if (out.completion_message) return false;
  // An echoed tool result may quote file text that looks like a plain form or names a tool. Such a
  // reply is therefore not read for plain forms, and bare tool words in it prove nothing.
  const bool echo = common::re_search(echo_re(), reply, 0, u"the reply").hasMatch();
  const bool nothing_yet =
      out.files.empty() && out.ops.empty() && out.terminal_commands.isEmpty() && out.read_requests.empty();
  if (nothing_yet && !echo) read_plain_forms(reply, out);
  // Asked after the plain forms have run, since they may just have filled the collections.
  if (out.has_actions()) return false;
  // Plain SEARCH_REPLACE blocks are applied after the writes (when no tag
  // op exists): a reply made only of them is usable, not invalid.
  if (!echo && !plain_search_replace_ops(reply).empty()) return false;

  static const QRegularExpression action_tag = common::make_regex(
      QStringLiteral(R"(<(?:call|invoke)\s+name=["'](?:WRITE_FILE|SEARCH_REPLACE|TERMINAL|run_command)["'])"),
      RegexFlag::IgnoreCase);
  // The word boundaries matter: an underscore counts as a word character, so TERMINAL_RESULT does
  // not match.
  static const QRegularExpression terminal_word = common::make_regex(QStringLiteral(R"(\bTERMINAL\b)"));
  bool meant_to_act = common::re_search(action_tag, reply, 0, u"the reply").hasMatch();
  if (!meant_to_act && !echo) {
    meant_to_act = reply.contains(QLatin1String("WRITE_FILE")) || reply.contains(QLatin1String("SEARCH_REPLACE")) ||
                   reply.contains(QLatin1String("run_command")) ||
                   common::re_search(terminal_word, reply, 0, u"the reply").hasMatch();
  }
  if (!meant_to_act) return false;

  // Refused commands were understood, so the message names the policy and the tools instead of
  // blaming the format.
  if (!out.refusals.empty()) {
    QString intent_name = common::name_of(policy.intent);
    if (intent_name.isEmpty()) intent_name = QStringLiteral("unknown");
    // The set sorts the names and drops repeats: refusals of WRITE_FILE, TERMINAL and TERMINAL are
    // shown as "TERMINAL, WRITE_FILE".
    std::set<QString> tools;
    for (const IntentRefusal& refusal : out.refusals) tools.insert(refusal.tool);
    s_.ui->update_chat(QStringLiteral("ℹ️ Action commands parsed but blocked by intent policy (%1): %2.\n")
                           .arg(intent_name, QStringList(tools.begin(), tools.end()).join(QStringLiteral(", "))),
                       QStringLiteral("system"));
    const bool terminal_refused = tools.count(QStringLiteral("TERMINAL")) || tools.count(QStringLiteral("RUN_COMMAND"));
    // An analysis whose terminal call was refused can still go on by reading files, so a new turn
    // is started with that instruction. Other refusals end with the message alone.
    if (terminal_refused && policy.intent == intent::PrimaryIntent::ANALYZE_EXPLAIN && s_.followups) {
      const QString prompt = s_.followups->build_task_followup_prompt(
          QStringLiteral("Terminal blocked by analyze intent."),
          QStringLiteral("Analyze mode active. Do NOT use TERMINAL. Continue with READ_FILE on relevant project files "
                         "and produce the analysis report."));
      s_.followups->start_continuation_thread(
          [prompt](const turn::FollowupLaunch& launch) { launch.enter_turn(prompt); },
          turn::ContinuationSource::analyze_intent_terminal_block_recovery);
    }
    return true;
  }
  s_.ui->update_chat(QStringLiteral("\n[System: An action command was detected but could not be applied because the "
                                    "format is invalid/incomplete.]\n"),
                     QStringLiteral("error"));
  return true;
}

}  // namespace zelo::agent
