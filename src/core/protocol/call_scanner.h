#pragma once
// A hand-written linear reader of the tool-call grammar (tool_call_format.h).
//
// It finds exactly what the documented patterns XML_CALL_PATTERN,
// XML_PARAM_PATTERN and XML_PARAM_STRICT_PATTERN find (a differential test
// holds it to them), but never backtracks and has no size limit but memory:
// the regular-expression engine gives up on a call body of about ten million
// characters and reports "no match", which would drop that call and every
// call behind it. One difference is deliberate: tag words match ASCII
// letters in either case only, so the Kelvin sign, which Unicode folds to
// "k", does not spell "invoke".
//
// What is read:
//  - call opener: "<" + "call"|"invoke" + whitespace + "name=" + a quote +
//    a name of non-quote characters + a quote (either kind) + ">";
//  - call closer: "</call>" or "</invoke>"; the body runs to the first
//    closer, either closer ends either opener, there is no nesting, and the
//    search goes on behind the closer;
//  - parameter opener: "<parameter" + whitespace + "name=" + quoted name +
//    ">"; the lenient value runs to the first "</parameter>", next
//    "<parameter" + whitespace + "name=", call closer, or the end of the text
//    (before a final line feed, as "$" does); the strict value runs to the
//    first "</parameter>", which must be present.
//  - optionally, thought blocks: "<thought>" up to the nearest "</thought>"
//    (and "<think>" up to the nearest "</think>") that start outside a call
//    are skipped with everything in them; a "<thought>" inside a call body
//    is body text.
// "Whitespace" is what the patterns' \s matches. All positions are UTF-16
// offsets into the text passed.
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace zelo::protocol {

// A half-open range [start, end) of a text.
struct TextRange {
  qsizetype start = 0;
  qsizetype end = 0;

  qsizetype length() const { return end - start; }
  QStringView of(QStringView text) const { return text.mid(start, end - start); }
  bool operator==(const TextRange&) const = default;
};

// One call: from the opener's "<" to the closer's ">".
struct CallSpan {
  TextRange whole;
  TextRange name;
  TextRange body;
  bool operator==(const CallSpan&) const = default;
};

// One parameter: from the opener's "<" to the end of the value, or to the
// end of the close tag in the strict form.
struct ParamSpan {
  TextRange whole;
  TextRange name;
  TextRange value;
  bool operator==(const ParamSpan&) const = default;
};

enum class ParamForm { Lenient, Strict };

// What the `\s` of the patterns matches (Unicode white space as the
// regular-expression library defines it).
bool is_pattern_space(char16_t c);

// A call opener standing at `pos` of a whole text: the name's range and the
// position behind ">", or nothing.
struct OpenerMatch {
  TextRange name;
  qsizetype end = 0;
};
std::optional<OpenerMatch> match_call_opener(QStringView text, qsizetype pos);
std::optional<OpenerMatch> match_parameter_opener(QStringView text, qsizetype pos);
// The length of a call closer standing at `pos` (7 or 9), or 0.
qsizetype call_closer_length_at(QStringView text, qsizetype pos);
// The first call closer at or after `from`, or -1.
qsizetype find_call_closer(QStringView text, qsizetype from);
// "<parameter" + whitespace + "name=" at `pos`: the start of a parameter,
// whether or not the rest of its opener is well formed. Case-sensitive
// readers (the salvage of a cut-off write) ask for the exact letters.
bool parameter_start_at(QStringView text, qsizetype pos, Qt::CaseSensitivity cs = Qt::CaseInsensitive);

// Every call of a whole text, left to right (the grammar alone: thought
// blocks are ordinary text here).
std::vector<CallSpan> scan_calls(QStringView text);
// Every parameter of a call body (or of any text), left to right.
std::vector<ParamSpan> scan_params(QStringView text, ParamForm form);

// Reads the calls of a text left to right, one item per step, and can stop
// where the text ends in the middle of something (an opener not yet whole, a
// call whose closer has not arrived, an open thought block) to go on from
// there once the text has grown. Searches that found nothing remember how far
// they read, so a streamed reply is read about once in all. Each text passed
// must extend the one passed before (same characters, more at the end) until
// restart().
class CallScanner {
 public:
  enum class Thoughts { AreText, AreSkipped };

  struct Item {
    enum class Kind { Call, Thought };
    Kind kind = Kind::Call;
    CallSpan call;      // for a call
    TextRange thought;  // for a thought block: "<thought>" to "</thought>" (or "<think>" to "</think>") inclusive
  };

  explicit CallScanner(Thoughts thoughts = Thoughts::AreText) : _thoughts(thoughts) {}

  // The next item at or behind position(), or nothing when there is none
  // yet. `complete` says that the text will not grow: then an unfinished
  // opener is text, an opener that no closer follows is no call (nor is any
  // later one), and a thought opener that no "</thought>" follows is text.
  // Otherwise the scanner waits in front of such things.
  std::optional<Item> next(QStringView text, bool complete);

  // Where the next step starts; nothing before it is read again.
  qsizetype position() const { return _pos; }

  // Forgets the text: the next step reads a new text from its start.
  void restart();

  // Remembers the first occurrence of a tag at or after a position, or how
  // far a search that found none read.
  struct TagSearch {
    qsizetype from = -1;
    qsizetype found = -1;
    qsizetype found_length = 0;
    qsizetype searched_to = 0;
  };

 private:
  const Thoughts _thoughts;
  qsizetype _pos = 0;
  bool _calls_possible = true;
  bool _thoughts_possible = true;
  bool _thinks_possible = true;  // "<think>" blocks, kept apart from "<thought>"
  TagSearch _call_closer;
  TagSearch _thought_closer;
  TagSearch _think_closer;
  // An opener's name whose closing quote has not arrived yet.
  qsizetype _name_from = -1;
  qsizetype _name_searched_to = 0;
};

}  // namespace zelo::protocol
