// The reply cache on its own: what the key holds, eviction and lifetime,
// statistics; and the pattern memory beside it.
#include <gtest/gtest.h>

#include "core/engine/response_cache.h"
#include "core/engine/smart_cache.h"
#include "support/fake_clock.h"

using namespace zelo;
using namespace zelo::engine;

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The opening message is fixed and the last one is the caller's, so two conversations differ just
// by the arguments. Without an assistant text the list holds two user messages in a row.
ModelMessages conversation(const QString& user, const QString& assistant = QString()) {
  ModelMessages out = {ModelMessage::user(QStringLiteral("Bir site yap"))};
  if (!assistant.isEmpty()) out.push_back(ModelMessage::assistant(assistant));
  out.push_back(ModelMessage::user(user));
  return out;
}

class ResponseCacheTest : public ::testing::Test {
 protected:
  // Starting on the full hour leaves 59 minutes and 59 seconds in which a test can move the clock
  // without changing the hour that goes into the key.
  void SetUp() override { clock.set_system_time(test::local_time(2026, 1, 5, 10, 0)); }
  test::FakeClock clock;
};

}  // namespace

TEST_F(ResponseCacheTest, WhatTheKeyHolds) {
  ResponseCache cache(50, 2, clock);
  const QString long_reply = QString(200, QChar('a'));
  // An emoji is one character but two UTF-16 units: the cut counts characters.
  const QString emoji_reply = QString(199, QChar('a')) + QStringLiteral("😀");
  // The assistant text is 200 characters plus a tail, so the tail lies wholly past the part of an
  // assistant message that is keyed.
  const ModelMessages base = conversation(QStringLiteral("devam"), long_reply + QStringLiteral("first tail"));
  struct Row {
    const char* why;
    ModelMessages messages;
    bool continuation;
    bool same;
  } rows[] = {
      {"identical", base, false, true},
      {"assistant differs after 200 characters", conversation("devam", long_reply + "other tail"), false, true},
      {"assistant differs within 200 characters", conversation("devam", "b" + long_reply), false, false},
      {"a user message differs at its end", conversation("devam."), false, false},
      {"continuation flag", base, true, false},
      {"images are not part of it",
       [&] {
         // The image goes on a copy, because the other rows and the reference key are built from
         // base itself.
         ModelMessages m = base;
         m.back().images = QStringList{QStringLiteral("iVBORw0KGgo=")};
         return m;
       }(),
       false, true},
  };
  // The reference comes from the unchanged conversation with the flag off, and a row's key must
  // equal it or differ from it as its last field says.
  const QString reference = cache._generate_key(base, false);
  EXPECT_EQ(reference.size(), 32);
  EXPECT_EQ(reference, reference.toLower());
  for (const auto& row : rows) {
    EXPECT_EQ(cache._generate_key(row.messages, row.continuation) == reference, row.same) << row.why;
  }
  // emoji_reply is 200 characters in 201 UTF-16 units, so the digit added here is character 201
  // and falls outside the keyed part.
  EXPECT_EQ(cache._generate_key(conversation("x", emoji_reply + "1"), false),
            cache._generate_key(conversation("x", emoji_reply + "2"), false));

  // A message without a role is keyed with an empty one.
  const ModelMessages no_role = {ModelMessage{QString(), QStringLiteral("selam"), {}}};
  EXPECT_EQ(cache._generate_key(no_role, false).size(), 32);
  // Both messages carry the text "selam", so it is the role alone that separates the two keys.
  EXPECT_NE(cache._generate_key(no_role, false), cache._generate_key({ModelMessage::user("selam")}, false));

  // The local hour is part of it.
  clock.set_system_time(test::local_time(2026, 1, 5, 10, 59, 59));
  // 10:59:59 still counts as hour 10. One second later the same conversation gets another key and
  // an entry stored before is no longer found.
  EXPECT_EQ(cache._generate_key(base, false), reference);
  clock.set_system_time(test::local_time(2026, 1, 5, 11, 0));
  EXPECT_NE(cache._generate_key(base, false), reference);
}

TEST_F(ResponseCacheTest, TheOldestStoredLeavesFirstWhateverItsHits) {
  ResponseCache cache(50, 2, clock);
  // A step of one second per entry gives 50 different store times. All 50 steps together stay
  // under a minute, so the hour in the keys does not change between storing and reading.
  for (int i = 1; i <= 50; ++i) {
    cache.put(conversation(QString::number(i)), QStringLiteral("reply %1").arg(i));
    clock.advance(seconds(1));
  }
  // The first entry becomes the most used one, which shows that the age of an entry outweighs its
  // hits when one has to go.
  for (int hit = 0; hit < 10; ++hit) ASSERT_TRUE(cache.get(conversation("1")));
  cache.put(conversation("51"), QStringLiteral("reply 51"));
  EXPECT_EQ(cache.size(), 50u);
  EXPECT_FALSE(cache.get(conversation("1"))) << "stored first, evicted despite 10 hits";
  EXPECT_EQ(cache.get(conversation("2")).value_or(""), "reply 2");
  EXPECT_EQ(cache.get_stats().evictions, 1);

  // Re-storing a present key while full still evicts the oldest other entry
  // first, and the key keeps its place.
  cache.put(conversation("30"), QStringLiteral("reply 30 again"));
  // The cache held 2 to 51. Storing 30 first pushes out 2, then overwrites 30 in place without
  // adding an entry, which leaves 49.
  EXPECT_EQ(cache.size(), 49u);
  EXPECT_FALSE(cache.get(conversation("2")));
  EXPECT_EQ(cache.get(conversation("30")).value_or(""), "reply 30 again");
}

TEST_F(ResponseCacheTest, TiesGoToFewerHitsThenToTheFirstStored) {
  // The clock stands still in this test, so the entries share one store time and the choice falls
  // to the later criteria.
  ResponseCache cache(3, 2, clock);
  cache.put(conversation("a"), "A");
  cache.put(conversation("b"), "B");
  cache.put(conversation("c"), "C");
  // This hit takes "a" out of the running although it was stored first. Between "b" and "c", with
  // no hits, the order of storing decides.
  ASSERT_TRUE(cache.get(conversation("a")));  // a: 1 hit, b and c: none
  cache.put(conversation("d"), "D");
  EXPECT_TRUE(cache.get(conversation("a")));
  EXPECT_FALSE(cache.get(conversation("b"))) << "same store time, no hits, stored before c";
  EXPECT_TRUE(cache.get(conversation("c")));
}

TEST_F(ResponseCacheTest, AnExpiredEntryIsAnEvictionAndAMiss) {
  // The lifetime is one hour here, so the read after 59 minutes is still within it.
  ResponseCache cache(50, 1, clock);
  cache.put(conversation("x"), "stored");
  clock.advance(minutes(59));
  EXPECT_EQ(cache.get(conversation("x")).value_or(""), "stored");
  // The key's hour is the same again a day later, but the lifetime is over.
  clock.advance(hours(24) - minutes(59));
  // The clock now shows 10:00 on the next day, so the key is found again, but the entry is 24
  // hours old. The lookup itself removes it.
  EXPECT_FALSE(cache.get(conversation("x")));
  const CacheStats stats = cache.get_stats();
  EXPECT_EQ(stats.hits, 1);
  // The late lookup adds one miss and one eviction together, and the size drops to 0 without a
  // call that clears the cache.
  EXPECT_EQ(stats.misses, 1);
  EXPECT_EQ(stats.evictions, 1);
  EXPECT_EQ(stats.cache_size, 0);
}

TEST_F(ResponseCacheTest, StatisticsAndHotKeys) {
  ResponseCache cache(50, 2, clock);
  // With no requests yet the rate is 0 and not the result of a division by zero.
  EXPECT_EQ(cache.get_stats().hit_rate_percent, 0.0);
  cache.put(conversation("a"), "ü");  // two UTF-8 bytes
  cache.put(conversation("b"), "bb");
  cache.put(conversation("c"), "c");
  ASSERT_TRUE(cache.get(conversation("b")));
  EXPECT_FALSE(cache.get(conversation("zz")));
  EXPECT_FALSE(cache.get(conversation("yy")));
  const CacheStats stats = cache.get_stats();
  EXPECT_EQ(stats.total_requests, 3);
  // One hit in three requests is 33.333 percent, rounded to two decimals.
  EXPECT_EQ(stats.hit_rate_percent, 33.33);
  // The sum is 2 + 2 + 1 over the stored replies, in UTF-8 bytes. It does not depend on hits,
  // since "b" alone was read back and would give 2.
  EXPECT_EQ(stats.total_saved_bytes, 5);
  // Comparing the dumped text fixes the order of the fields and the form of the numbers as well as
  // the values.
  EXPECT_EQ(stats.to_json().dump(),
            R"({"hits":1,"misses":2,"evictions":0,"total_saved_bytes":5,"cache_size":3,"total_requests":3,)"
            R"("hit_rate_percent":33.33})");
  // "b" is the one entry with a hit, so it leads. The entries without hits are still listed behind
  // it.
  EXPECT_EQ(cache.get_hot_keys().front(), cache._generate_key(conversation("b"), false));
  EXPECT_EQ(cache.get_hot_keys().size(), 3);

  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.get_stats().hits, 1) << "clearing keeps the statistics";
}

TEST_F(ResponseCacheTest, LifetimeInWholeHoursAtLeastOne) {
  // The fraction is dropped, so 2.7 becomes 2. A value of 0.5 would become 0 and is raised to 1.
  EXPECT_EQ(ResponseCache(50, 2.7, clock).ttl(), hours(2));
  EXPECT_EQ(ResponseCache(50, 0.5, clock).ttl(), hours(1));
  EXPECT_EQ(ResponseCache(7, 1, clock).max_size(), 7);
}

TEST(SmartCacheTest, ShapesAndSuggestions) {
  struct Row {
    const char* text;
    PatternType type;
  } rows[] = {
      {"Fix it", PatternType::SHORT_COMMAND},
      {"Create a landing page with a header, a footer and a contact form", PatternType::CREATION_COMMAND},
      {"Debug the failing login test, the session cookie is never set on reply", PatternType::FIX_COMMAND},
      {"create a landing page with a header, a footer and a contact form", PatternType::GENERAL},
  };
  // A short text is SHORT_COMMAND even when it opens with a word such as "Fix". For longer texts
  // the opening word counts with its capital: "Create" is recognised and "create" ends in GENERAL.
  for (const auto& row : rows) EXPECT_EQ(SmartCache::classify(row.text), row.type) << row.text;

  SmartCache cache;
  const QString reply = QString(150, QChar('r'));
  // Both calls are ignored without an error: the first has a single message, the second has no
  // user message at its end to learn from.
  cache.learn_pattern({ModelMessage::user("tek")}, reply, 1.0);  // fewer than two messages
  cache.learn_pattern({ModelMessage::user("a"), ModelMessage::assistant("b")}, reply, 1.0);  // ends with the model
  EXPECT_TRUE(cache.user_patterns().empty());

  const ModelMessages ask = {ModelMessage::assistant("?"), ModelMessage::user("kısa")};
  // Three records are still too few for a suggestion. The fourth call below crosses that line.
  for (int i = 0; i < 3; ++i) cache.learn_pattern(ask, QStringLiteral("reply %1").arg(i), i);
  EXPECT_FALSE(cache.get_pattern_suggestion(ask)) << "suggestions start past three records";
  cache.learn_pattern(ask, reply, 4.0);
  // The suggestion comes from the 150-character reply given last and is cut to its first 100
  // characters.
  EXPECT_EQ(cache.get_pattern_suggestion(ask).value_or(""), QString(100, QChar('r')));
  // Four learned calls leave three entries here but four in user_patterns, so the two stores are
  // not filled alike.
  EXPECT_EQ(cache.pattern_cache().at(PatternType::SHORT_COMMAND).size(), 3u);
  EXPECT_EQ(cache.user_patterns().at(PatternType::SHORT_COMMAND).size(), 4u);
}
