#include "core/common/json_io.h"

#include <sys/stat.h>

#include <QDir>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace zelo::common;

namespace {

std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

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

// Failures name the position (as Python's json module counts it: lines and
// characters from 1, chars from 0) and never the text around it, which may
// hold a key.
TEST(JsonIo, ParseErrorsNameThePositionOnly) {
  struct Case {
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "Invalid JSON: line 1 column 1 (char 0)"},
      {"{\"k\": }", "Invalid JSON: line 1 column 7 (char 6)"},
      {"{\n  \"key\": \"sk-SECRET-1\",\n  \"n\": tru\n}", "Invalid JSON: line 3 column 11 (char 36)"},
      // Characters, not bytes: "ş" is two bytes and one character.
      {"[\"ş\", x]", "Invalid JSON: line 1 column 7 (char 6)"},
      {"{\"key\": \"sk-SECRET-2", "Invalid JSON: line 1 column 21 (char 20)"},
      {"{\"key\": \"sk-SECRET-3\u0001\"}", "Invalid JSON: line 1 column 21 (char 20)"},
      {"[1e400]", "Invalid JSON: line 1 column 6 (char 5)"},
      {"{} trailing", "Invalid JSON: line 1 column 6 (char 5)"},
      // The library would stop at a NUL as at the end of the text.
      {std::string("{}\0\0", 4), "Invalid JSON: line 1 column 3 (char 2)"},
      {std::string("{\"k\": 1}\n\0", 10), "Invalid JSON: line 2 column 1 (char 9)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json_checked(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().toStdString(), c.reason) << c.text;
    EXPECT_FALSE(parsed.error().contains("SECRET")) << c.text;
  }
}

// A hostile document nested far beyond any real one is refused before a tree
// is built, so nothing that later walks, copies or frees it can run out of
// stack. Brackets inside strings do not count.
TEST(JsonIo, NestingLimit) {
  const auto at_limit = parse_json_checked(nested(kJsonMaxDepth));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().toStdString();
  EXPECT_EQ(dump_json(*at_limit).size(), nested(kJsonMaxDepth).size());

  const auto deep = parse_json_checked(nested(300000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().toStdString(), "JSON nested deeper than 512 levels: line 1 column 513 (char 512)");
  EXPECT_FALSE(parse_json(std::string(300000, '{')).has_value());

  EXPECT_TRUE(parse_json_checked(nested(3), 3).has_value());
  EXPECT_FALSE(parse_json_checked(nested(4), 3).has_value());
  EXPECT_TRUE(parse_json_checked("[\"" + std::string(1000, '[') + "\\\"]\"]", 3).has_value());
}

TEST(JsonIo, FilesCarryTheirByteOrderMarkRule) {
  zelo::test::TempDir dir;
  dir.write("bom.json", "\xEF\xBB\xBF{\"k\": [1]}");
  auto v = read_json_file(dir.file("bom.json"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["k"][0], 1);
  const auto refused = read_json_file(dir.file("bom.json"), JsonBom::Refuse);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  EXPECT_EQ(read_json_file(dir.file("missing.json")).error(),
            "[Errno 2] No such file or directory: '" + dir.file("missing.json") + "'");

  dir.write("list.json", "[1]");
  EXPECT_TRUE(read_json_file(dir.file("list.json")).has_value());
  EXPECT_EQ(read_json_object_file(dir.file("list.json"), JsonBom::Skip).error(),
            "the file does not hold a JSON object");
  EXPECT_TRUE(read_json_object_file(dir.file("bom.json"), JsonBom::Skip).has_value());

  ASSERT_TRUE(write_json_file(dir.file("sub/out.json"), ordered_json{{"x", "ğ"}}, 4, false, true).has_value());
  EXPECT_EQ(dir.read("sub/out.json"), QByteArray("{\n    \"x\": \"ğ\"\n}\n"));
}

// Only a regular file is read: a FIFO at the path (nobody writing to it)
// would hold a blocking read forever, a folder is no document.
TEST(JsonIo, PathsThatAreNoRegularFileAreRefusedWithoutBlocking) {
  zelo::test::TempDir dir;
  const QString fifo = dir.file("fifo.json");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_EQ(read_json_file(fifo).error(), "Not a regular file: '" + fifo + "'");
  QDir().mkpath(dir.file("folder.json"));
  EXPECT_EQ(read_json_file(dir.file("folder.json")).error(),
            "[Errno 21] Is a directory: '" + dir.file("folder.json") + "'");
}

// A reader that names a limit refuses a larger file before parsing it.
TEST(JsonIo, AFileOverTheGivenLimitIsRefused) {
  zelo::test::TempDir dir;
  dir.write("ten.json", "[1,2,3,4] ");  // 10 bytes
  EXPECT_TRUE(read_json_file(dir.file("ten.json"), JsonBom::Skip, 10).has_value());
  EXPECT_EQ(read_json_file(dir.file("ten.json"), JsonBom::Skip, 9).error(),
            "[Errno 27] File too large: '" + dir.file("ten.json") + "'");
  EXPECT_TRUE(read_json_file(dir.file("ten.json")).has_value()) << "no limit by default";
}
