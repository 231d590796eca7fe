/*
 * Turns the stored chat, the settings and the context gathered for one turn into the message list
 * and options a model request carries. assemble_turn_prompt drives the work: convert_history
 * narrows the chat and converts it to model messages, the last message is then rewritten as a user
 * message with the blocks of build_turn_context_text appended, and build_options fills the
 * options. The narrowing runs in a fixed order (active thread, index cut, pruning, window,
 * character budgets, smaller window), because each step counts positions in what the one before it
 * left. No state is kept here between calls.
 */
#include "core/agent/turn_prompt.h"

#include <QStringList>

#include "core/common/masked_cut.h"
#include "core/common/text_utils.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "core/engine/chat_context_policy.h"
#include "core/protocol/plain_value.h"
#include "core/session/chat_threads.h"

#include <spdlog/spdlog.h>

namespace zelo::agent {
namespace {

using json = nlohmann::ordered_json;
using common::cp_length;

const QString kMiddleCut = QStringLiteral("... [ara kısım kesildi] ...");

// The first `head` and the last `tail` characters joined by `joint`, cut
// after every held secret is masked in the whole text.
QString cut_middle(const QString& text, qsizetype head, qsizetype tail, const QString& joint) {
  return common::masked_head_tail(text, head, tail, joint);
}

// One converted history entry and the content it came from.
struct Converted {
  engine::ModelMessage message;
  // The stored text before cleaning, masking or cutting. assemble_turn_prompt compares it with the
  // prompt, so a prompt that was shortened for the model is still recognised and not added twice.
  QString source_content;
};

std::optional<size_t> first_user_index(const std::vector<Converted>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].message.role == QLatin1String("user")) return i;
  }
  return std::nullopt;
}

// Same search on stored messages, needed before conversion. Positions differ between the two lists
// once entries are dropped, so an index from one must not be used on the other.
std::optional<size_t> first_user_index(const std::vector<session::ChatMessage>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].role == session::ChatRole::User) return i;
  }
  return std::nullopt;
}

// The last user entry of the history whose content is the prompt.
const session::ChatMessage* prompt_entry(const TurnPromptInputs& in) {
  // Scans from the newest entry, so when the same text was sent twice the later entry supplies the
  // images and the selected text. The result points into `in.history` and is valid only as long as
  // that list is unchanged.
  for (auto it = in.history.rbegin(); it != in.history.rend(); ++it) {
    if (it->role == session::ChatRole::User && it->content == in.prompt) return &*it;
  }
  return nullptr;
}

// Looks in the whole stored history rather than the narrowed one, so the images are found even
// when the prompt's own entry was cut out of what is sent.
QStringList prompt_images(const TurnPromptInputs& in) {
  const session::ChatMessage* entry = prompt_entry(in);
  return entry && entry->images ? *entry->images : QStringList();
}

std::vector<Converted> convert_history(const TurnPromptInputs& in, int64_t history_window) {
  // The conversation is found in the whole stored chat; only what is sent
  // is cut.
  std::vector<session::ChatMessage> thread = session::get_active_thread_messages(in.history);
  // The index counts entries of the uncut thread, so it is applied before pruning shifts
  // positions. With 8 messages, an index of 5 keeps entries 0 to 4; a negative one keeps none, and
  // one of 8 or more changes nothing.
  if (in.current_chat_index) {
    const auto keep = static_cast<size_t>(std::max(0, *in.current_chat_index));
    if (keep < thread.size()) thread.resize(keep);
  }
  thread = cut_history_for_model(std::move(thread));
  std::vector<session::ChatMessage> trimmed;
  // The chosen entries are moved out of `thread`, so the indices must not repeat and `thread` must
  // not be read afterwards.
  for (size_t i : engine::anchored_window_indices(thread.size(), history_window, first_user_index(thread)))
    trimmed.push_back(std::move(thread[i]));

  const int64_t ctx = in.settings.context_tokens;
  const QString& fidelity = in.settings.fidelity_mode;
  const int64_t user_budget = engine::get_prompt_budget_chars(QStringLiteral("user_history"), ctx, fidelity);
  const int64_t tool_budget = engine::get_prompt_budget_chars(QStringLiteral("assistant_tool_output"), ctx, fidelity);
  const int64_t last_budget = engine::get_prompt_budget_chars(QStringLiteral("assistant_last_turn"), ctx, fidelity);
  const int64_t reply_budget = engine::get_prompt_budget_chars(QStringLiteral("assistant_history"), ctx, fidelity);

  std::vector<Converted> out;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const session::ChatMessage& entry = trimmed[i];
    // Entries without text are skipped here, images included, so `out` can be shorter than
    // `trimmed`.
    if (entry.content.isEmpty()) continue;
    if (entry.role == session::ChatRole::User) {
      QString content = entry.content;
      if (cp_length(content) > user_budget) {
        // The budget is split evenly between start and end: with a budget of 4000, a message of
        // 5000 characters keeps its first 2000 and last 2000. Each side gets at least 600, however
        // small the budget.
        const int64_t half = std::max<int64_t>(600, user_budget / 2);
        content = cut_middle(content, half, half, kMiddleCut);
      }
      engine::ModelMessage message = engine::ModelMessage::user(content);
      if (entry.images) message.images = *entry.images;
      out.push_back({std::move(message), entry.content});
    } else if (entry.role == session::ChatRole::Assistant) {
      // A tool's output goes to the model as it was stored: the thought
      // cleaner's line-feed folding and trimming would change file text.
      QString content = entry.is_tool_result() ? entry.content : session::strip_assistant_thought_tags(entry.content);
      const qsizetype length = cp_length(content);
      const QString joint = QLatin1Char('\n') + kMiddleCut + QLatin1Char('\n');
      // Tool results are stored under the assistant role, so they are told apart here, before the
      // position test: a tool result in last place still gets the tool budget.
      if (entry.is_tool_result()) {
        // The tail takes the remainder of the halving, so an odd budget is used in full: 4001
        // gives 2000 and 2001.
        if (length > tool_budget) content = cut_middle(content, tool_budget / 2, tool_budget - tool_budget / 2, joint);
      } else if (i + 1 == trimmed.size()) {
        if (length > last_budget) content = cut_middle(content, last_budget / 2, last_budget - last_budget / 2, joint);
      } else if (length > reply_budget) {
        const int64_t half = std::max<int64_t>(350, reply_budget / 2);
        content = cut_middle(content, half, half, kMiddleCut);
      }
      out.push_back({engine::ModelMessage::assistant(content), entry.content});
    }
  }
  if (out.empty()) return out;
  // The second, smaller window is applied after conversion, so empty entries no longer take up
  // places in it. The first user entry is looked up again because its position may have changed.
  const int64_t small_window = engine::get_chat_history_window_sizes(ctx, fidelity).second;
  std::vector<Converted> kept;
  for (size_t i : engine::anchored_window_indices(out.size(), small_window, first_user_index(out)))
    kept.push_back(std::move(out[i]));
  return kept;
}

json build_options(const TurnPromptInputs& in) {
  const TurnPromptSettings& s = in.settings;
  json options = json::object();
  // The automatic model has its own temperature; a model picked by name uses the general one.
  options["temperature"] = is_auto_model_name(in.selected_model) ? s.remote_auto_model_temperature : s.temperature;
  options["num_predict"] = s.output_tokens;
  options["num_ctx"] = s.context_tokens;
  options["mode"] = in.mode.toStdString();
  if (in.intent_profile) options["intent"] = in.intent_profile->toStdString();
  // An empty or non-object intent state is left out entirely, so the key's presence means there is
  // something in it.
  if (in.intent_state.is_object() && !in.intent_state.empty()) options["intent_state"] = in.intent_state;
  const QString lower = common::py_lower(in.selected_model);
  if (lower.startsWith(QLatin1String("anthropic:"))) {
    options["speed"] = s.anthropic_speed.toStdString();
    options["cache_system"] = s.anthropic_cache_system;
    options["anthropic_cache_mode"] = s.anthropic_cache_mode.toStdString();
    options["anthropic_cache_ttl"] = s.anthropic_cache_ttl.toStdString();
    options["anthropic_cache_min_chars"] = s.anthropic_cache_min_chars;
    options["anthropic_cache_max_user_messages"] = s.anthropic_cache_max_user_messages;
  }
  const QString trimmed_lower = common::py_strip(lower);
  if (trimmed_lower.startsWith(QLatin1String("kimi")) || trimmed_lower.startsWith(QLatin1String("moonshot")))
    options["kimi_api_flavor"] = s.kimi_api_flavor.toStdString();
  return options;
}

QString reasoning_summary(const json& result) {
  // The fallback replaces only a null value; an empty string in the result is shown as it is.
  const auto text_at = [&](const char* section, const char* key, const QString& fallback) {
    const json value = protocol::plain_get(protocol::plain_get(result, section), key);
    return value.is_null() ? fallback : protocol::plain_text(value);
  };
  const json rate = protocol::plain_get(protocol::plain_get(result, "reflection"), "success_rate");
  // A rate that is missing or not a number is shown as 0.00; otherwise it is rounded to two
  // decimals, so 0.756 becomes 0.76.
  const double success = rate.is_number() ? rate.get<double>() : 0.0;
  QStringList steps;
  const json next = protocol::plain_get(protocol::plain_get(result, "final_result"), "next_steps");
  if (next.is_array()) {
    for (const json& step : next) steps << protocol::plain_text(step);
  }
  // All four values go into one arg call. Chained calls would also replace a marker such as %2
  // that happens to stand inside an inserted value.
  return QStringLiteral(
             "\n\n[Autonomous Reasoning Summary]:\n- Request Type: %1\n- Complexity: %2\n- Success Rate: %3\n- Next "
             "Steps: %4")
      .arg(text_at("analysis", "request_type", QStringLiteral("general")),
           text_at("analysis", "complexity", QStringLiteral("unknown")), QString::number(success, 'f', 2),
           steps.isEmpty() ? QStringLiteral("continue current strategy") : steps.join(QStringLiteral(", ")));
}

}  // namespace

// Surrounding spaces are ignored, but letter case must match.
bool is_auto_model_name(const QString& model) { return model.trimmed() == QLatin1String(engine::kAutoModelName); }

TurnPromptSettings read_turn_prompt_settings(const QString& effective_model) {
  TurnPromptSettings s;
  s.context_tokens =
      config::get_model_context_length(effective_model, config::get_setting_int("ai_context_length", 16000));
  s.output_tokens = config::get_model_max_tokens(effective_model, config::get_setting_int("ai_max_tokens", 4096));
  const QString fidelity =
      common::py_lower(common::py_strip(config::get_setting_string("ai_prompt_fidelity_mode", "balanced")));
  // A setting that is blank after stripping counts as balanced, so the budget lookups never get an
  // empty mode.
  s.fidelity_mode = fidelity.isEmpty() ? QStringLiteral("balanced") : fidelity;
  s.temperature = config::get_setting_double("ai_temperature", s.temperature);
  // Must follow the line above: the general temperature just read is the fallback when no separate
  // one is set.
  s.remote_auto_model_temperature = config::get_setting_double("remote_auto_model_temperature", s.temperature);
  // The record's default (false) decides for users who never set it.
  s.include_problems = config::get_setting_bool("include_problems_in_ai_context", true);
  s.anthropic_speed = config::get_setting_string("anthropic_speed", s.anthropic_speed);
  s.anthropic_cache_system = config::get_setting_bool("anthropic_cache_system", s.anthropic_cache_system);
  s.anthropic_cache_mode = config::get_setting_string("anthropic_cache_mode", s.anthropic_cache_mode);
  s.anthropic_cache_ttl = config::get_setting_string("anthropic_cache_ttl", s.anthropic_cache_ttl);
  s.anthropic_cache_min_chars = config::get_setting_int("anthropic_cache_min_chars", s.anthropic_cache_min_chars);
  s.anthropic_cache_max_user_messages =
      config::get_setting_int("anthropic_cache_max_user_messages", s.anthropic_cache_max_user_messages);
  s.kimi_api_flavor = config::get_setting_string("kimi_api_flavor", s.kimi_api_flavor);
  return s;
}

// A model picked by name wins. For the automatic one, the engine's model is tried first, then the
// setting; a candidate that is blank or itself automatic is passed over. If neither names a model,
// the automatic name is returned.
QString resolve_effective_model_name(const QString& selected_model, const QString& engine_model,
                                     const QString& setting_model) {
  if (!is_auto_model_name(selected_model)) return selected_model;
  for (const QString& candidate : {engine_model, setting_model}) {
    if (!candidate.trimmed().isEmpty() && !is_auto_model_name(candidate)) return candidate;
  }
  return QString::fromLatin1(engine::kAutoModelName);
}

// Builds the blocks appended to the request, or nothing for a system follow-up. Pipeline context
// takes the place of the selected text, so the two are never sent together; problems and the
// reasoning summary are added independently of that choice.
QString build_turn_context_text(const TurnPromptInputs& in) {
  if (in.is_system_followup) return {};
  QString text;
  if (!in.pipeline_context.isEmpty()) {
    text += QStringLiteral("\n\n[OPTIMIZED CODE CONTEXT by AI Pipeline]:\n") + in.pipeline_context;
  } else if (const session::ChatMessage* entry = prompt_entry(in)) {
    const QString selected = common::py_strip(entry->selected_text.value_or(QString()));
    if (!selected.isEmpty()) {
      text += QStringLiteral("\n\n[Selected Text from %1]:\n```\n%2\n```")
                  .arg(in.open_file_name.value_or(QStringLiteral("None")), selected);
    }
  }
  if (in.settings.include_problems && !in.problems_text.isEmpty())
    text += QStringLiteral("\n\n[Problems (current)]:\n") + in.problems_text;
  // A reasoning result with an "error" key is dropped rather than summarised from fallback values.
  if (in.reasoning && !in.reasoning->contains("error")) text += reasoning_summary(*in.reasoning);
  return text;
}

// Drops the middle of an over-long list and keeps its start and end. The head and tail counts
// together must not exceed the entry limit, or the erased range would begin after its end.
std::vector<session::ChatMessage> cut_history_for_model(std::vector<session::ChatMessage> entries) {
  if (entries.size() <= kModelHistoryMaxEntries) return entries;
  const auto first = entries.begin() + static_cast<std::ptrdiff_t>(kModelHistoryKeepHead);
  const auto last = entries.end() - static_cast<std::ptrdiff_t>(kModelHistoryKeepTail);
  // Logged before the erase, while size() still gives the old count.
  spdlog::info("[context] Pruned chat history: {} -> {} messages", entries.size(),
               kModelHistoryKeepHead + kModelHistoryKeepTail);
  entries.erase(first, last);
  return entries;
}

AssembledTurnPrompt assemble_turn_prompt(const TurnPromptInputs& in) {
  AssembledTurnPrompt out;
  // Only the larger window is passed on; convert_history works out the smaller one again from the
  // same two settings.
  std::tie(out.history_window, out.small_window) =
      engine::get_chat_history_window_sizes(in.settings.context_tokens, in.settings.fidelity_mode);
  std::vector<Converted> history = convert_history(in, out.history_window);
  // The prompt goes last: when the history does not end with it (a tool
  // result arrived after the request, or the history was cut before it), it
  // is added as a user entry, so the context blocks ride on the request.
  if (!history.empty() && history.back().source_content != in.prompt) {
    engine::ModelMessage message = engine::ModelMessage::user(in.prompt);
    message.images = prompt_images(in);
    history.push_back({std::move(message), in.prompt});
  }
  const QString context = build_turn_context_text(in);
  if (history.empty()) {
    engine::ModelMessage last = engine::ModelMessage::user(in.prompt + context);
    last.images = prompt_images(in);
    out.messages.push_back(std::move(last));
  } else {
    engine::ModelMessage& last = history.back().message;
    // A last entry whose text became blank in conversion, for instance by removing thought tags,
    // falls back to the prompt.
    const QString base = last.content.trimmed().isEmpty() ? in.prompt : last.content;
    // `last` refers to the entry about to be overwritten, so its text and images are copied out
    // first. Images are kept only from a user entry; whatever its role was, the entry is sent as a
    // user message.
    QStringList images = last.role == QLatin1String("user") ? last.images : QStringList();
    last = engine::ModelMessage::user(base + context);
    last.images = std::move(images);
    for (Converted& c : history) out.messages.push_back(std::move(c.message));
  }
  out.options = build_options(in);
  return out;
}

}  // namespace zelo::agent
