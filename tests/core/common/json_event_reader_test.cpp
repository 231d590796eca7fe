// The streaming JSON reader over real files: the events of every JSON form,
// the verdict on invalid text (agreeing with the full parser, except where
// that parser takes a NUL byte for the end), the offset of the first bad
// byte, strings across buffer refills, and read failures.
#include "core/common/json_event_reader.h"

#include <QDir>
#include <QFile>
#include <sstream>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/common/unique_fd.h"
#include "support/temp_dir.h"

namespace zelo::common {
namespace {

// The events as one line: "{" "}" "[" "]" "k:name" "s:text" "n:number" "l".
class Recorder final : public JsonEventHandler {
 public:
  bool start_container(bool object) override { return add(object ? "{" : "["); }
  bool end_container() override { return add("end"); }
  bool key(std::string& name) override { return add("k:" + name); }
  bool string_value(std::string& text) override {
    return add("s:" + (text.size() > 40 ? std::to_string(text.size()) + " bytes" : text));
  }
  bool number_value(double value) override {
    std::ostringstream out;
    out << value;
    return add("n:" + out.str());
  }
  bool literal_value() override { return add("l"); }

  std::string events;
  int stop_after = -1;

 private:
  bool add(const std::string& event) {
    events += events.empty() ? event : " " + event;
    return stop_after < 0 || --stop_after > 0;
  }
};

class JsonEventReaderTest : public ::testing::Test {
 protected:
  JsonReadOutcome read(const std::string& text, Recorder& recorder) {
    const QString path = dir.write("doc.json", QByteArray::fromStdString(text));
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    return read_json_events(fd.get(), recorder);
  }
  test::TempDir dir;
};

TEST_F(JsonEventReaderTest, EventsOfEachFormAndTheOffsetOfTheFirstBadByte) {
  using Kind = JsonReadOutcome::Kind;
  struct Case {
    const char* why;
    std::string text;
    std::string events;    // for a complete text
    long bad_at = -1;      // the offset reported for an invalid one
    bool nlohmann_accepts = false;  // for invalid ones: the full parser's verdict where it differs
  };
  const Case cases[] = {
      {"nested containers and every scalar",
       R"({"a": [1, -2.5e3, true, false, null], "b": {}, "c": [], "d": "x"})",
       "{ k:a [ n:1 n:-2500 l l l end k:b { end k:c [ end k:d s:x end"},
      {"escapes, a surrogate pair and raw UTF-8",
       R"(["\"\\\/\b\f\n\r\t", "\u00e7\ud83d\ude00", "ğ😀"])", "[ s:\"\\/\b\f\n\r\t s:ç😀 s:ğ😀 end"},
      {"a top-level scalar with white space around", " \t\r\n 42 \n", "n:42"},
      {"a byte order mark", "\xEF\xBB\xBF[]", "[ end"},
      {"empty text", "", "", 0},
      {"white space only", "  \n", "", 3},
      {"text after the value", R"({"a":1} x)", "", 8},
      {"a NUL byte after the value", std::string("{\"a\":1}\0\0", 9), "", 7, true},
      {"a NUL byte before the value", std::string("\0{}", 3), "", 0},
      {"a second value", "[] []", "", 3},
      {"a trailing comma", "[1,]", "", 3},
      {"a missing colon", R"({"a" 1})", "", 5},
      {"a key that is not text", "{1:2}", "", 1},
      {"a leading zero", "[01]", "", 2},
      {"a fraction without digits", "[1.]", "", 3},
      {"an exponent without digits", "[1e+]", "", 4},
      {"a lone minus", "[-]", "", 2},
      {"a misspelt literal", "[tru]", "", 4},
      {"an unknown escape", R"(["\x"])", "", 3},
      {"a short unicode escape", R"(["\u12"])", "", 6},
      {"a lone low surrogate", R"(["\udc00"])", "", 8},
      {"a high surrogate without its pair", R"(["\ud800x"])", "", 8},
      {"a raw control byte in a string", "[\"a\tb\"]", "", 3},
      {"an overlong UTF-8 form", "[\"\xC0\xAF\"]", "", 2},
      {"an encoded surrogate", "[\"\xED\xA0\x80\"]", "", 3},
      {"a cut UTF-8 sequence", "[\"\xE2\x82\"]", "", 4},
      {"a partial byte order mark", "\xEF\xBB[]", "", 0},
      {"a string cut by the end", "[\"abc", "", 5},
      {"a container left open", "{\"a\": [1", "", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Recorder recorder;
    const JsonReadOutcome outcome = read(c.text, recorder);
    const bool valid = c.bad_at < 0;
    if (valid) {
      EXPECT_EQ(outcome.kind, Kind::Complete);
      EXPECT_EQ(recorder.events, c.events);
    } else {
      EXPECT_EQ(outcome.kind, Kind::Invalid);
      EXPECT_EQ(static_cast<long>(outcome.offset), c.bad_at);
    }
    // The full parser agrees on the verdict (it skips no byte order mark).
    const std::string body = c.text.rfind("\xEF\xBB\xBF", 0) == 0 ? c.text.substr(3) : c.text;
    if (c.text.rfind("\xEF\xBB", 0) != 0 || body != c.text) {
      EXPECT_EQ(nlohmann::json::accept(body), valid || c.nlohmann_accepts);
    }
  }
}

TEST_F(JsonEventReaderTest, LongStringsCrossBufferRefillsWhole) {
  // Two strings far larger than the read buffer (256 KiB): an escape whose
  // backslash is the last byte of the first buffer, and a two-byte
  // character split by the second refill.
  constexpr size_t kBuffer = 256 * 1024;
  std::string big(300 * 1024, 'A');
  big[kBuffer - 3] = '\\';  // at file offset kBuffer - 1, after the opening `["`
  big[kBuffer - 2] = 'n';
  const size_t wide_start = 2 + big.size() + 3;  // after `","`
  const std::string wide = std::string(2 * kBuffer - 1 - wide_start, 'b') + "ğ" + std::string(10, 'c');
  Recorder recorder;
  const JsonReadOutcome outcome = read("[\"" + big + "\",\"" + wide + "\"]", recorder);
  ASSERT_EQ(outcome.kind, JsonReadOutcome::Kind::Complete);
  EXPECT_EQ(recorder.events, "[ s:" + std::to_string(big.size() - 1) + " bytes s:" + std::to_string(wide.size()) +
                                 " bytes end")
      << "the escape read as one byte, the character kept whole";
}

TEST_F(JsonEventReaderTest, DeepNestingNeverExhaustsTheStack) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  Recorder recorder;
  EXPECT_EQ(read(deep, recorder).kind, JsonReadOutcome::Kind::Complete);
  Recorder cut;
  const JsonReadOutcome outcome = read(std::string(200000, '['), cut);
  EXPECT_EQ(outcome.kind, JsonReadOutcome::Kind::Invalid);
  EXPECT_EQ(outcome.offset, 200000u);
}

// Each event's span cuts its token out of the text (containers: their
// brackets), a byte-order mark counted; bytes held in memory give the
// same events and verdicts as the file, also across the file road's
// buffer refills.
TEST_F(JsonEventReaderTest, SpansCutEachTokenOutAndMemoryReadsAsTheFile) {
  class Cutter final : public JsonEventHandler {
   public:
    explicit Cutter(std::string_view text) : text_(text) {}
    bool start_container(bool) override { return add(); }
    bool end_container() override { return add(); }
    bool key(std::string&) override { return add(); }
    bool string_value(std::string&) override { return add(); }
    bool number_value(double) override { return add(); }
    bool literal_value() override { return add(); }
    std::vector<std::string> tokens;

   private:
    bool add() {
      tokens.emplace_back(text_.substr(span().begin, span().end - span().begin));
      return true;
    }
    std::string_view text_;
  };
  const std::string text = "\xEF\xBB\xBF{ \"k\\\"ey\": [1.5e3, -0, true,false , null, \"\\ud83d\\ude00\u00e7\"], \"o\" : {}}";
  Cutter cutter(text);
  ASSERT_EQ(read_json_events(std::string_view(text), cutter).kind, JsonReadOutcome::Kind::Complete);
  EXPECT_EQ(cutter.tokens, (std::vector<std::string>{"{", "\"k\\\"ey\"", "[", "1.5e3", "-0", "true", "false", "null",
                                                      "\"\\ud83d\\ude00\u00e7\"", "]", "\"o\"", "{", "}", "}"}));

  const std::string long_text = "{\"a\": \"" + std::string(700000, 'x') + "\", \"b\": [1, {\"c\": null}]}";
  for (const std::string& doc : {long_text, std::string("{\"a\": [1, 2"), std::string("{\"a\": \"\xff\"}"), std::string("  ")}) {
    Recorder from_file;
    Recorder from_memory;
    const JsonReadOutcome file_outcome = read(doc, from_file);
    const JsonReadOutcome memory_outcome = read_json_events(std::string_view(doc), from_memory);
    EXPECT_EQ(memory_outcome.kind, file_outcome.kind);
    EXPECT_EQ(memory_outcome.offset, file_outcome.offset);
    EXPECT_EQ(from_memory.events, from_file.events);
  }
}

// Strings are passed over in runs (eight plain bytes at a time, whole UTF-8
// sequences within a block): a bad byte is found at its own offset at every
// place in the run, whether the text is kept or only checked, and a kept
// text is the string's characters. What the file road hands `seen` is the
// file, once.
TEST_F(JsonEventReaderTest, RunsOfTextAreCheckedAsStrictlyAtEveryPlace) {
  class Texts final : public JsonEventHandler {
   public:
    explicit Texts(bool keep) : keep_(keep) {}
    bool start_container(bool) override { return true; }
    bool end_container() override { return true; }
    bool key(std::string& name) override {
      keys.push_back(name);
      return true;
    }
    bool wants_string_text() override { return keep_; }
    bool string_value(std::string& text) override {
      values.push_back(text);
      return true;
    }
    bool number_value(double) override { return true; }
    bool literal_value() override { return true; }
    std::vector<std::string> keys;
    std::vector<std::string> values;

   private:
    bool keep_;
  };
  // Plain text and characters of two, three and four bytes.
  const std::string around = "Türkçe metin: ığüşöç İĞ — 日本 😀 and plain ASCII words";
  const struct {
    const char* why;
    std::string bad;  // put into the run
    long bad_from;    // its first byte the reader cannot take, from where it is put; -1: valid
  } faults[] = {
      {"nothing wrong", "", -1},
      {"an escape in the run", "\\\\\\n\\u00e7", -1},
      {"a control byte", "\x01", 0},
      {"a line break as it stands", "\n", 0},
      {"a lone continuation byte", "\x80", 0},
      {"an overlong form", "\xC0\xAF", 0},
      {"an encoded surrogate", "\xED\xA0\x80", 1},
      {"a lead byte past the last code point", "\xF5\x80\x80\x80", 0},
      {"a sequence cut by a plain byte", "\xE2\x82" "a", 2},
      {"a four-byte form past U+10FFFF", "\xF4\x90\x80\x80", 1},
  };
  for (const auto& fault : faults) {
    for (size_t place = 0; place < 20; ++place) {
      SCOPED_TRACE(std::string(fault.why) + " at " + std::to_string(place));
      const std::string value = std::string(place, 'a') + fault.bad + around;
      const std::string doc = "{\"key\": \"" + value + "\"}";
      const size_t value_at = 9;
      for (const bool keep : {true, false}) {
        Texts from_file(keep);
        Texts from_memory(keep);
        const JsonReadOutcome file_outcome = [&] {
          const QString path = dir.write("doc.json", QByteArray::fromStdString(doc));
          UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
          std::string seen;
          const JsonReadOutcome outcome =
              read_json_events(fd.get(), from_file, [&](std::string_view block) { seen.append(block); });
          if (outcome.kind == JsonReadOutcome::Kind::Complete) {
            EXPECT_EQ(seen, doc);
          }
          return outcome;
        }();
        const JsonReadOutcome memory_outcome = read_json_events(std::string_view(doc), from_memory);
        for (const JsonReadOutcome& outcome : {file_outcome, memory_outcome}) {
          if (fault.bad_from < 0) {
            EXPECT_EQ(outcome.kind, JsonReadOutcome::Kind::Complete);
          } else {
            EXPECT_EQ(outcome.kind, JsonReadOutcome::Kind::Invalid);
            EXPECT_EQ(outcome.offset, value_at + place + static_cast<size_t>(fault.bad_from));
          }
        }
        EXPECT_EQ(nlohmann::json::accept(doc), fault.bad_from < 0);
        if (fault.bad_from >= 0) continue;
        EXPECT_EQ(from_file.keys, std::vector<std::string>{"key"}) << "a key is always read";
        const std::string expected = keep ? nlohmann::json::parse(doc)["key"].get<std::string>() : std::string();
        EXPECT_EQ(from_file.values, std::vector<std::string>{expected});
        EXPECT_EQ(from_memory.values, std::vector<std::string>{expected});
      }
    }
  }
}

TEST_F(JsonEventReaderTest, AHandlerStopsTheReadAndAFolderIsAReadFailure) {
  Recorder recorder;
  recorder.stop_after = 2;
  EXPECT_EQ(read(R"({"a": "b", "c": "broken)", recorder).kind, JsonReadOutcome::Kind::Stopped);
  EXPECT_EQ(recorder.events, "{ k:a") << "nothing is read after the stop";

  ASSERT_TRUE(QDir().mkpath(dir.file("folder")));
  UniqueFd fd(::open(QFile::encodeName(dir.file("folder")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Recorder none;
  const JsonReadOutcome outcome = read_json_events(fd.get(), none);
  EXPECT_EQ(outcome.kind, JsonReadOutcome::Kind::ReadError);
  EXPECT_EQ(outcome.read_errno, EISDIR);
}

}  // namespace
}  // namespace zelo::common
