// Where the prompt-cache markers of an Anthropic request go, and the policy
// read from the provider record and the call's options.
#include <gtest/gtest.h>

#include "core/engine/providers/anthropic_cache_policy.h"
#include "core/engine/providers/anthropic_style.h"
#include "core/engine/providers/provider_config.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

namespace {

const QString kLong = QString(300, 'x');

// Which mapped messages carry a marker, as "u0", "a1", ... (role initial and
// index).
std::vector<std::string> marked(const ordered_json& messages) {
  std::vector<std::string> out;
  for (size_t i = 0; i < messages.size(); ++i) {
    for (const auto& block : messages[i]["content"]) {
      if (block.contains("cache_control"))
        out.push_back(messages[i]["role"].get<std::string>().substr(0, 1) + std::to_string(i));
    }
  }
  return out;
}

// Long user and assistant turns taking turns, `n` of each; the system text
// first.
ModelMessages long_conversation(int n) {
  ModelMessages out = {ModelMessage::system("the system text")};
  for (int i = 0; i < n; ++i) {
    out.push_back(ModelMessage::user(kLong));
    out.push_back(ModelMessage::assistant(kLong));
  }
  return out;
}

AnthropicCachePolicy policy(AnthropicCacheMode mode, int64_t max_user, bool system_cache = true) {
  AnthropicCachePolicy p;
  p.mode = mode;
  p.max_user_messages = max_user;
  p.use_system_cache = system_cache;
  return p;
}

}  // namespace

TEST(AnthropicCachePlacementTest, ModesAndBudgets) {
  using M = AnthropicCacheMode;
  const AnthropicMapping mapped = map_anthropic_messages(long_conversation(8));
  struct Case {
    const char* why;
    AnthropicCachePolicy policy;
    bool system_block;
    std::vector<std::string> marked;
  } cases[] = {
      {"off: nothing marked, even with the system cache on", policy(M::OFF, 3), false, {}},
      {"off with a budget of 0", policy(M::OFF, 0), false, {}},
      {"system: only the system block", policy(M::SYSTEM, 3), true, {}},
      {"auto with 0: no message marker", policy(M::AUTO, 0), true, {}},
      {"auto with 3: the three oldest user texts", policy(M::AUTO, 3), true, {"u0", "u2", "u4"}},
      {"aggressive with 0 means 6", policy(M::AGGRESSIVE, 0), true, {"u0", "u2", "u4", "u6", "u8", "u10"}},
      {"aggressive with 3", policy(M::AGGRESSIVE, 3), true, {"u0", "u2", "u4"}},
      {"no system cache: plain system text, messages still marked", policy(M::AUTO, 1, false), false, {"u0"}},
  };
  for (const auto& c : cases) {
    const AnthropicCachePlacement placed = _apply_anthropic_cache(mapped.system_text, mapped.messages, c.policy);
    ASSERT_TRUE(placed.system) << c.why;
    if (c.system_block) {
      EXPECT_EQ(*placed.system, ordered_json::parse(R"([{"type":"text","text":"the system text",
                                                       "cache_control":{"type":"ephemeral"}}])"))
          << c.why;
    } else {
      EXPECT_EQ(*placed.system, "the system text") << c.why;
    }
    EXPECT_EQ(marked(placed.messages), c.marked) << c.why;
    EXPECT_EQ(placed.cached_blocks, static_cast<int>(c.marked.size())) << c.why;
  }
  EXPECT_FALSE(_apply_anthropic_cache("", mapped.messages, policy(M::AUTO, 2)).system) << "no system text, no field";
}

TEST(AnthropicCachePlacementTest, LengthIsCountedInCharactersOfTheTrimmedText) {
  // An emoji is two UTF-16 units: 255 of them are 510 units but 255
  // characters, still short of 256.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  struct Case {
    QString text;
    int64_t min_chars;
    bool marked;
  } cases[] = {
      {QString(255, 'a'), 256, false},
      {QString(256, 'a'), 256, true},
      {"   " + QString(255, 'a') + "\n\n", 256, false},
      {emoji.repeated(255), 256, false},
      {emoji.repeated(256), 256, true},
      {QString(31, 'a'), 32, false},
      {QString(32, 'a'), 32, true},
  };
  for (const auto& c : cases) {
    AnthropicCachePolicy p;
    p.min_chars = c.min_chars;
    const auto mapped = map_anthropic_messages({ModelMessage::user(c.text)});
    EXPECT_EQ(_apply_anthropic_cache("", mapped.messages, p).cached_blocks, c.marked ? 1 : 0)
        << c.text.size() << " units, min " << c.min_chars;
  }
}

TEST(AnthropicCachePlacementTest, TheTwoOldestOfThreeLongUserMessagesUnderTheDefaults) {
  const AnthropicMapping mapped = map_anthropic_messages(
      {ModelMessage::user(kLong), ModelMessage::assistant("ok"), ModelMessage::user(kLong), ModelMessage::user(kLong)});
  const ordered_json before = mapped.messages;
  const AnthropicCachePlacement placed =
      _apply_anthropic_cache("", mapped.messages, AnthropicCachePolicy::read(ProviderConfig(), nullptr));
  EXPECT_EQ(marked(placed.messages), (std::vector<std::string>{"u0", "u2"}));
  EXPECT_EQ(mapped.messages, before) << "the caller's messages are not changed";
}

TEST(AnthropicCachePlacementTest, ImagesAndMarkedBlocksAreNotMarked) {
  ordered_json messages = ordered_json::parse(R"([
    {"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]},
    {"role":"user","content":[{"type":"text","text":"x","cache_control":{"type":"ephemeral","ttl":"1h"}}]},
    {"role":"user","content":"not a list"},
    "not a message",
    {"role":"user","content":[{"type":"text","text":7}]}
  ])");
  messages[1]["content"][0]["text"] = kLong.toStdString();
  messages.push_back(
      {{"role", "user"}, {"content", ordered_json::array({{{"type", "text"}, {"text", kLong.toStdString()}}})}});
  AnthropicCachePolicy p;
  p.max_user_messages = 1;
  const AnthropicCachePlacement placed = _apply_anthropic_cache("", messages, p);
  EXPECT_EQ(placed.cached_blocks, 1);
  EXPECT_EQ(marked(ordered_json::array({placed.messages[5]})), std::vector<std::string>{"u0"}) << "the newest";
  EXPECT_EQ(placed.messages[1]["content"][0]["cache_control"]["ttl"], "1h") << "an existing marker is kept";
}

TEST(AnthropicCachePlacementTest, TtlTexts) {
  struct Case {
    const char* ttl;
    ordered_json marker;
  } cases[] = {
      {"5M", {{"type", "ephemeral"}, {"ttl", "5m"}}},
      {" 1h ", {{"type", "ephemeral"}, {"ttl", "1h"}}},
      {"30s", {{"type", "ephemeral"}, {"ttl", "30s"}}},
      {"5 minutes", {{"type", "ephemeral"}}},
      {"h", {{"type", "ephemeral"}}},
      {"5m\nx", {{"type", "ephemeral"}}},
      {"", {{"type", "ephemeral"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(_anthropic_cache_control(c.ttl), c.marker) << c.ttl;
}

TEST(AnthropicCachePolicyTest, RecordThenOptions) {
  using M = AnthropicCacheMode;
  struct Case {
    const char* why;
    ordered_json record;
    ordered_json options;
    M mode;
    bool system_cache;
    const char* ttl;
    int64_t min_chars;
    int64_t max_user;
  } cases[] = {
      {"defaults", ordered_json::object(), nullptr, M::AUTO, true, "", 256, 2},
      {"the record",
       {{"cache_mode", " SYSTEM "},
        {"cache_system", 0},
        {"cache_ttl", "1h"},
        {"cache_min_chars", 10},
        {"cache_max_user_messages", -3}},
       ordered_json::object(),
       M::SYSTEM,
       false,
       "1h",
       32,
       0},
      {"a stored text \"false\" is true", {{"cache_system", "false"}}, nullptr, M::AUTO, true, "", 256, 2},
      {"options win",
       {{"cache_mode", "off"}, {"cache_system", false}, {"cache_ttl", "1h"}},
       {{"anthropic_cache_mode", "Aggressive"},
        {"cache_system", true},
        {"anthropic_cache_ttl", " 5M "},
        {"anthropic_cache_min_chars", 1000},
        {"anthropic_cache_max_user_messages", "5"}},
       M::AGGRESSIVE,
       true,
       "5m",
       1000,
       5},
      {"blank options keep the record",
       {{"cache_mode", "system"}, {"cache_ttl", "1h"}, {"cache_min_chars", 500}},
       {{"anthropic_cache_mode", "  "}, {"anthropic_cache_ttl", ""}, {"anthropic_cache_min_chars", nullptr}},
       M::SYSTEM,
       true,
       "1h",
       500,
       2},
      {"an unreadable number keeps the value before it",
       {{"cache_max_user_messages", 4}},
       {{"anthropic_cache_min_chars", "many"}, {"anthropic_cache_max_user_messages", ordered_json::array()}},
       M::AUTO,
       true,
       "",
       256,
       4},
      {"an unknown mode is auto; 0 characters is the default",
       {{"cache_mode", "always"}},
       {{"anthropic_cache_min_chars", 0}},
       M::AUTO,
       true,
       "",
       256,
       2},
      {"cache_system before anthropic_cache_system",
       ordered_json::object(),
       {{"cache_system", false}, {"anthropic_cache_system", true}},
       M::AUTO,
       false,
       "",
       256,
       2},
      {"anthropic_cache_system alone",
       ordered_json::object(),
       {{"anthropic_cache_system", false}},
       M::AUTO,
       false,
       "",
       256,
       2},
  };
  for (const auto& c : cases) {
    const AnthropicCachePolicy p = AnthropicCachePolicy::read(ProviderConfig(c.record), c.options);
    EXPECT_EQ(p.mode, c.mode) << c.why;
    EXPECT_EQ(p.use_system_cache, c.system_cache) << c.why;
    EXPECT_EQ(p.ttl, c.ttl) << c.why;
    EXPECT_EQ(p.min_chars, c.min_chars) << c.why;
    EXPECT_EQ(p.max_user_messages, c.max_user) << c.why;
  }
}

TEST(AnthropicCachePolicyTest, FindingAndStrippingMarkers) {
  const ordered_json marked_body = ordered_json::parse(R"({
    "system":[{"type":"text","text":"s","cache_control":{"type":"ephemeral"}}],
    "messages":[{"role":"user","content":[{"type":"text","text":"a","cache_control":{"type":"ephemeral"}},
                                          {"type":"text","text":"b"}]}]})");
  EXPECT_TRUE(_anthropic_payload_has_message_cache(marked_body));
  const ordered_json stripped = _anthropic_strip_message_cache(marked_body);
  EXPECT_FALSE(_anthropic_payload_has_message_cache(stripped));
  EXPECT_EQ(stripped["system"], marked_body["system"]) << "the system field stays";
  EXPECT_TRUE(anthropic_body_has_cache_markers(stripped)) << "the system block is a marker too";
  const ordered_json plain = anthropic_body_without_cache_markers(marked_body, "s");
  EXPECT_EQ(plain["system"], "s");
  EXPECT_FALSE(anthropic_body_has_cache_markers(plain));
  EXPECT_FALSE(
      anthropic_body_without_cache_markers(ordered_json{{"messages", ordered_json::array()}}, "").contains("system"));

  for (const char* odd : {R"([])", R"("text")", R"({"messages":"x"})", R"({"messages":[1,{"content":"x"}]})",
                          R"({"messages":[{"content":[1,{"cache_control":"yes"}]}]})"}) {
    const ordered_json body = ordered_json::parse(odd);
    EXPECT_FALSE(_anthropic_payload_has_message_cache(body)) << odd;
    EXPECT_FALSE(anthropic_body_has_cache_markers(_anthropic_strip_message_cache(body))) << odd;
  }
}

}  // namespace zelo::engine::providers
