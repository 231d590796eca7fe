/*
 * Decides call by call whether the policy of an intent lets a named tool run, and reports each
 * refusal. A caller takes the policy from current_policy() and passes it to block() or
 * block_command(); true means the call must not run. A refusal is logged, counted and shown in the
 * chat, so asking twice about one refused call reports it twice.
 */
#include "core/agent/intent_tool_gate.h"

#include <spdlog/spdlog.h>

#include <QRegularExpression>

#include "core/agent/turn_quality.h"
#include "core/common/masked_cut.h"
#include "core/common/name_table.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/tool_call_format.h"
#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/chat_tags.h"
#include "core/turn/completion_services.h"

namespace zelo::agent {

IntentToolGate::IntentToolGate(turn::AgentState* state, turn::AgentUiPort* ui, turn::CompletionServices* completion,
                               TurnQuality* quality)
    : state_(state), ui_(ui), completion_(completion), quality_(quality) {}

intent::IntentPolicy IntentToolGate::current_policy() const {
  try {
    return intent::build_intent_policy(intent::IntentInput(state_->last_detected_intent()));
  } catch (const std::exception& e) {
    spdlog::warn("Intent policy unavailable, using the fallback: {}", e.what());
    return intent::fallback_intent_policy();
  }
}

bool IntentToolGate::is_plain_listing_command(const QString& command) {
  // Matches anywhere in the text, quotes included: a search for "a|b" is refused although a shell
  // would not pipe there.
  static const QRegularExpression shell_shapes = common::make_regex(QStringLiteral(R"([;&|<>`()\r\n]|\$\()"));
  // The hyphenated word must stand alone: "find . -delete" matches, "find . -name delete" does
  // not.
  static const QRegularExpression find_action = common::make_regex(
      QStringLiteral(R"((?:^|\s)-(?:delete|exec|execdir|ok|okdir|fprint|fprint0|fprintf|fls)(?:\s|$))"),
      common::RegexFlag::IgnoreCase);
  const auto found = [&](const QRegularExpression& re) {
    const auto m = common::re_search_checked(re, command, u"a command");
    return !m || m->hasMatch();  // a search that could not finish refuses
  };
  return !found(shell_shapes) && !found(find_action);
}

bool IntentToolGate::block(const intent::IntentPolicy& policy, const QString& tool, const QString& detail,
                           const QString& command) const {
  const QString key = common::py_upper(common::py_strip(tool));
  // Tools not named below stay allowed, so a new tool that needs gating must get its own branch.
  bool allowed = true;
  const bool terminal = key == protocol::tools::TERMINAL || key == protocol::tools::RUN_COMMAND;
  if (key == protocol::tools::READ_FILE) allowed = policy.allow_read;
  else if (key == protocol::tools::WRITE_FILE) allowed = policy.allow_write;
  else if (key == protocol::tools::SEARCH_REPLACE) allowed = policy.allow_search_replace;
  else if (terminal) allowed = policy.allow_terminal;
  // Lifts a refusal only when all three tests of the command agree; it never turns an allowed call
  // into a refused one.
  if (!allowed && terminal && policy.intent == intent::PrimaryIntent::ANALYZE_EXPLAIN) {
    const QString whole = command.isEmpty() ? detail : command;
    allowed = completion_->command_looks_like_discovery_only(whole) &&
              !completion_->command_likely_mutates_workspace(whole) && is_plain_listing_command(whole);
  }
  if (allowed) return false;
  const QString intent_name = common::name_of(policy.intent);
  spdlog::warn("[atomic] {} blocked by intent {}", key, intent_name);
  quality_->_bump_turn_quality_metric(QualityMetric::system_blocked_progress);
  QString line = QStringLiteral("⛔ %1 blocked in '%2' intent").arg(key, intent_name);
  if (!detail.isEmpty()) line += QStringLiteral(": ") + detail;
  ui_->update_chat(line + QLatin1Char('\n'), turn::chat_tags::kWarning);
  return true;
}

bool IntentToolGate::block_command(const intent::IntentPolicy& policy, const QString& tool,
                                   const QString& command) const {
  // The shortened text is only for display. The whole command goes along as well, because a change
  // placed after character 80 would otherwise escape the exemption's tests.
  return block(policy, tool, common::masked_left(command, kShownCommandChars), command);
}

}  // namespace zelo::agent
