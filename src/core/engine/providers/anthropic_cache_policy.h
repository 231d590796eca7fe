#pragma once
// Prompt caching of the Anthropic Messages API: which parts of a request
// carry a cache marker ({"type": "ephemeral"}, with a `ttl` when one is
// configured). The markers go on the system text and on the earliest long
// user texts, the part of a conversation that stays the same from turn to
// turn, so that later turns read it from the provider's cache.
//
// The policy is read per call: each field starts from the provider record
// `anthropic` (`cache_mode`, `cache_system`, `cache_ttl`, `cache_min_chars`,
// `cache_max_user_messages`) and a call option overrides it (the agent turn
// passes `cache_system` and the `anthropic_cache_*` options from the
// settings). Pure functions of their arguments: nothing here sends or logs,
// and the caller's values are never changed.
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/common/name_table.h"

namespace zelo::engine::providers {

class ProviderConfig;

enum class AnthropicCacheMode { OFF, SYSTEM, AUTO, AGGRESSIVE };
inline constexpr common::NameTable<AnthropicCacheMode, 4> kAnthropicCacheModeNames{{
    {AnthropicCacheMode::OFF, "off"},
    {AnthropicCacheMode::SYSTEM, "system"},
    {AnthropicCacheMode::AUTO, "auto"},
    {AnthropicCacheMode::AGGRESSIVE, "aggressive"},
}};
constexpr const auto& name_table(AnthropicCacheMode) { return kAnthropicCacheModeNames; }

struct AnthropicCachePolicy {
  // "off": no marker at all; "system": the system text only; "auto": also
  // up to `max_user_messages` user texts; "aggressive": up to that many, or
  // 6 when it is 0.
  AnthropicCacheMode mode = AnthropicCacheMode::AUTO;
  bool use_system_cache = true;
  // Sent as the marker's `ttl` when it reads as digits and one of s, m, h, d.
  QString ttl;
  // A user text shorter than this (trimmed, in characters) gets no marker.
  int64_t min_chars = 256;
  int64_t max_user_messages = 2;

  // _anthropic_cache_policy: the record's values, then the options':
  // `anthropic_cache_mode` (when not blank), `cache_system` (else
  // `anthropic_cache_system`), `anthropic_cache_ttl` (when not blank),
  // `anthropic_cache_min_chars` and `anthropic_cache_max_user_messages`
  // (when present, not null and readable as whole numbers). A mode outside
  // the four becomes "auto"; `min_chars` 0 becomes 256, then at least 32;
  // `max_user_messages` at least 0.
  static AnthropicCachePolicy read(const ProviderConfig& config, const nlohmann::ordered_json& options);

  // How many user texts may be marked.
  int64_t message_budget() const;
};

// {"type": "ephemeral"}, plus `ttl` when `ttl` (trimmed, lower-cased) is
// digits followed by one of s, m, h, d.
nlohmann::ordered_json _anthropic_cache_control(const QString& ttl);

struct AnthropicCachePlacement {
  // The body's `system`: the text, or a list of one marked text block;
  // nothing when the system text is empty.
  std::optional<nlohmann::ordered_json> system;
  nlohmann::ordered_json messages;
  int cached_blocks = 0;  // marked message blocks
};

// Marks the system text and, walking from the oldest message, each user text
// block whose trimmed text has at least `min_chars` characters and no marker
// yet, until the budget is used. Images, assistant messages and short texts
// are never marked. `messages` are the mapped messages ({role, content:
// [blocks]}).
AnthropicCachePlacement _apply_anthropic_cache(const QString& system_text, nlohmann::ordered_json messages,
                                               const AnthropicCachePolicy& policy);

// True when a content block of a message of the body carries a
// `cache_control` object; false for any body of another shape.
bool _anthropic_payload_has_message_cache(const nlohmann::ordered_json& body);
// A copy of the body whose message blocks carry no `cache_control`; the
// system field is left as it is.
nlohmann::ordered_json _anthropic_strip_message_cache(const nlohmann::ordered_json& body);

// True when the body carries any marker: a system field that is a list, or a
// marked message block.
bool anthropic_body_has_cache_markers(const nlohmann::ordered_json& body);
// A copy without any marker: message markers removed and the system field,
// when there is one, the plain `system_text`.
nlohmann::ordered_json anthropic_body_without_cache_markers(const nlohmann::ordered_json& body,
                                                            const QString& system_text);

}  // namespace zelo::engine::providers
