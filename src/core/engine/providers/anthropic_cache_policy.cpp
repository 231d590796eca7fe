/*
 * Decides which parts of an Anthropic request carry prompt-cache markers, and takes the markers
 * out again. AnthropicCachePolicy::read merges the provider's config with the options of a call,
 * and _apply_anthropic_cache uses the resulting policy to build the system part and mark user text
 * blocks up to message_budget. The other functions work on a finished body: they tell whether it
 * carries markers and return a copy without them, leaving the given body unchanged.
 */
#include "core/engine/providers/anthropic_cache_policy.h"

#include <algorithm>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/engine/providers/provider_config.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using common::to_utf8;
using nlohmann::ordered_json;

namespace {

constexpr int64_t kDefaultMinChars = 256;
constexpr int64_t kLeastMinChars = 32;
constexpr int64_t kAggressiveBudget = 6;

// Case and outer blanks do not matter, and an unknown name counts as AUTO instead of raising an
// error.
AnthropicCacheMode mode_of(const QString& text) {
  return common::from_name<AnthropicCacheMode>(common::py_lower(common::py_strip(text)))
      .value_or(AnthropicCacheMode::AUTO);
}

// The option's whole number when it is present, not null and readable.
std::optional<int64_t> whole_option(const ordered_json& options, const char* key) {
  // Absent, null and unreadable all give nullopt, so value_or in read then keeps the config's
  // number.
  const ordered_json& value = protocol::plain_get(options, key);
  if (value.is_null()) return std::nullopt;
  return read_whole_number(value);
}

bool has_option(const ordered_json& options, const char* key) { return options.is_object() && options.contains(key); }

// Confirms that "text" is a string, which the direct string reference taken in
// _apply_anthropic_cache relies on.
bool is_text_block(const ordered_json& block) {
  return block.is_object() && protocol::plain_get(block, "type") == "text" &&
         protocol::plain_get(block, "text").is_string();
}

}  // namespace

AnthropicCachePolicy AnthropicCachePolicy::read(const ProviderConfig& config, const ordered_json& options) {
  AnthropicCachePolicy policy;
  QString mode = config._cfg_str("cache_mode", QStringLiteral("auto"));
  const QString mode_option =
      common::py_strip(protocol::plain_text(protocol::plain_get(options, "anthropic_cache_mode")));
  // A blank option leaves the config's mode in force; any other text replaces it, even one that
  // mode_of then reads as AUTO.
  if (!mode_option.isEmpty()) mode = mode_option;
  policy.mode = mode_of(mode);

  policy.use_system_cache = config._cfg_bool("cache_system", true);
  // Presence decides here, not the value, so an explicit false switches off what the config had
  // on. The short name wins when both are given. The check is also needed because [] on a const
  // JSON object requires the key to exist.
  if (has_option(options, "cache_system")) {
    policy.use_system_cache = protocol::plain_truthy(options["cache_system"]);
  } else if (has_option(options, "anthropic_cache_system")) {
    policy.use_system_cache = protocol::plain_truthy(options["anthropic_cache_system"]);
  }

  // Taken over unchecked; _anthropic_cache_control drops a text that does not have the right form.
  policy.ttl = config._cfg_str("cache_ttl");
  const QString ttl_option =
      common::py_lower(common::py_strip(protocol::plain_text(protocol::plain_get(options, "anthropic_cache_ttl"))));
  if (!ttl_option.isEmpty()) policy.ttl = ttl_option;

  int64_t min_chars = config._cfg_int("cache_min_chars", kDefaultMinChars);
  min_chars = whole_option(options, "anthropic_cache_min_chars").value_or(min_chars);
  // Zero means the default and is replaced before the lower limit applies: 0 becomes 256, while 10
  // and -5 become 32 and 500 stays.
  if (min_chars == 0) min_chars = kDefaultMinChars;
  policy.min_chars = std::max(kLeastMinChars, min_chars);

  int64_t max_user = config._cfg_int("cache_max_user_messages", 2);
  max_user = whole_option(options, "anthropic_cache_max_user_messages").value_or(max_user);
  policy.max_user_messages = std::max<int64_t>(0, max_user);
  return policy;
}

int64_t AnthropicCachePolicy::message_budget() const {
  // The result limits marked blocks, not messages. With max_user_messages at 2, AUTO and
  // AGGRESSIVE both give 2; at 0, AUTO gives 0 and AGGRESSIVE falls back to 6. OFF and SYSTEM
  // leave the messages unmarked.
  switch (mode) {
    case AnthropicCacheMode::AGGRESSIVE:
      return max_user_messages > 0 ? max_user_messages : kAggressiveBudget;
    case AnthropicCacheMode::AUTO:
      return max_user_messages;
    case AnthropicCacheMode::OFF:
    case AnthropicCacheMode::SYSTEM:
      break;
  }
  return 0;
}

ordered_json _anthropic_cache_control(const QString& ttl) {
  static const QRegularExpression kTtl = common::make_regex(QStringLiteral(R"(^\d+[smhd]$)"));
  ordered_json marker = {{"type", "ephemeral"}};
  const QString wanted = common::py_lower(common::py_strip(ttl));
  // " 5M " becomes "5m" and is sent; "5 min" does not match, so the marker goes out without a ttl.
  if (!wanted.isEmpty() && common::re_fullmatch(kTtl, wanted)) marker["ttl"] = to_utf8(wanted);
  return marker;
}

AnthropicCachePlacement _apply_anthropic_cache(const QString& system_text, ordered_json messages,
                                               const AnthropicCachePolicy& policy) {
  AnthropicCachePlacement out;
  if (!system_text.isEmpty()) {
    // A marker needs a block to sit on, so the system text becomes a one-block array only when it
    // is marked. anthropic_body_has_cache_markers depends on this difference between array and
    // plain string.
    if (policy.use_system_cache && policy.mode != AnthropicCacheMode::OFF) {
      out.system = ordered_json::array({{{"type", "text"},
                                         {"text", to_utf8(system_text)},
                                         {"cache_control", _anthropic_cache_control(policy.ttl)}}});
    } else {
      out.system = to_utf8(system_text);
    }
  }
  const int64_t budget = policy.message_budget();
  if (budget > 0 && messages.is_array()) {
    for (auto& message : messages) {
      // The count runs across messages, so both loops test it. Marking goes from the front, so the
      // earliest fitting blocks use up the budget.
      if (out.cached_blocks >= budget) break;
      if (protocol::plain_get(message, "role") != "user") continue;
      const auto content = message.find("content");
      if (content == message.end() || !content->is_array()) continue;
      for (auto& block : *content) {
        if (out.cached_blocks >= budget) break;
        // A block that already has a marker keeps it and does not count against the budget.
        if (!is_text_block(block) || block.contains("cache_control")) continue;
        const QString text = common::from_utf8(block["text"].get_ref<const std::string&>());
        // Outer blanks do not count towards the length. With a minimum of 256, a text of 256 is
        // marked and one of 255 is passed over.
        if (common::cp_length(common::py_strip(text)) < policy.min_chars) continue;
        block["cache_control"] = _anthropic_cache_control(policy.ttl);
        ++out.cached_blocks;
      }
    }
  }
  out.messages = std::move(messages);
  return out;
}

bool _anthropic_payload_has_message_cache(const ordered_json& body) {
  const ordered_json& messages = protocol::plain_get(body, "messages");
  if (!messages.is_array()) return false;
  for (const auto& message : messages) {
    const ordered_json& content = protocol::plain_get(message, "content");
    if (!content.is_array()) continue;
    for (const auto& block : content) {
      if (protocol::plain_get(block, "cache_control").is_object()) return true;
    }
  }
  return false;
}

ordered_json _anthropic_strip_message_cache(const ordered_json& body) {
  ordered_json out = body;
  if (!out.is_object()) return out;
  const auto messages = out.find("messages");
  if (messages == out.end() || !messages->is_array()) return out;
  for (auto& message : *messages) {
    // These type checks must stay: erasing by key throws on a JSON value that is not an object.
    // Erasing a key that is absent does nothing.
    if (!message.is_object()) continue;
    const auto content = message.find("content");
    if (content == message.end() || !content->is_array()) continue;
    for (auto& block : *content) {
      if (block.is_object()) block.erase("cache_control");
    }
  }
  return out;
}

bool anthropic_body_has_cache_markers(const ordered_json& body) {
  return protocol::plain_get(body, "system").is_array() || _anthropic_payload_has_message_cache(body);
}

ordered_json anthropic_body_without_cache_markers(const ordered_json& body, const QString& system_text) {
  ordered_json out = _anthropic_strip_message_cache(body);
  // The plain text cannot be told from the body alone here, so the caller has to pass the system
  // text the body was built with. A body without "system" does not gain one.
  if (out.is_object() && out.contains("system")) out["system"] = to_utf8(system_text);
  return out;
}

}  // namespace zelo::engine::providers
