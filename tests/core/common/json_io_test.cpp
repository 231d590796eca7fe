#include "core/common/json_io.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace zelo::common;

TEST(JsonIo, DumpMatchesPythonJsonModule) {
  // Expected texts are what Python's json.dumps writes for the same value.
  ordered_json v = ordered_json::object();
  v["a"] = 1.0;
  v["b"] = ordered_json::array({1e-5, 1e16, 0.1, 123456789012345678.0});
  v["c"] = ordered_json::object();
  v["d"] = ordered_json::array();
  v["ç"] = "ş";
  EXPECT_EQ(dump_json(v, 2, true),
            "{\n  \"a\": 1.0,\n  \"b\": [\n    1e-05,\n    1e+16,\n    0.1,\n    1.2345678901234568e+17\n  ],\n"
            "  \"c\": {},\n  \"d\": [],\n  \"\\u00e7\": \"\\u015f\"\n}");

  ordered_json compact = {{"a", 1.0}, {"b", {1, 2}}, {"ç", "ş"}};
  EXPECT_EQ(dump_json(compact), R"({"a": 1.0, "b": [1, 2], "\u00e7": "\u015f"})");
  EXPECT_EQ(dump_json(ordered_json{{"ç", "ş"}}, -1, false), "{\"ç\": \"ş\"}");
}

TEST(JsonIo, ParseNeverThrows) {
  EXPECT_FALSE(parse_json("{bad").has_value());
  EXPECT_FALSE(parse_json("").has_value());
  ASSERT_TRUE(parse_json("42").has_value());
  EXPECT_EQ(*parse_json("42"), 42);
  // Member order is kept.
  EXPECT_EQ(dump_json(*parse_json(R"({"z":1,"a":2})")), R"({"z": 1, "a": 2})");
}

TEST(JsonIo, FileRoundTripSkipsBom) {
  zelo::test::TempDir dir;
  dir.write("bom.json", "\xEF\xBB\xBF{\"k\": [1]}");
  auto v = read_json_file(dir.file("bom.json"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["k"][0], 1);
  EXPECT_FALSE(read_json_file(dir.file("missing.json")).has_value());

  ASSERT_TRUE(write_json_file(dir.file("sub/out.json"), ordered_json{{"x", "ğ"}}, 4, false, true).has_value());
  EXPECT_EQ(dir.read("sub/out.json"), QByteArray("{\n    \"x\": \"ğ\"\n}\n"));
}
