#pragma once
// The wire format of tool calls in model replies, defined once for every
// reader of the system.
//
// A call is  <call name="TOOL">...</call>  (or "invoke"; either closer ends
// either opener; letters in any case; no nesting). Inside the body each
// parameter is  <parameter name="NAME">VALUE</parameter>; in the lenient form
// the close tag is optional and a value also ends at the next parameter
// opener, at the call's closer or at the end of the body. A value may be a
// CDATA section and/or a "[BASE64:...]" wrapper of UTF-8 text.
//
// Every reader of the grammar goes through the linear scanner of
// call_scanner.h; the pattern texts below are the grammar's documentation and
// the reference the scanner is tested against, never run on a reply.
//
// Offsets: readers of this folder report positions in a reply counted in code
// points (Python's str indices), never in UTF-16 units.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <utility>
#include <vector>

#include "core/protocol/call_scanner.h"
#include "core/protocol/tool_params.h"

namespace zelo::protocol {

// Group 1 the tool name, group 2 the body.
inline constexpr QStringView XML_CALL_PATTERN =
    uR"(<(?:call|invoke)\s+name=["\']([^"\']+)["\']>(.*?)</(?:call|invoke)>)";
// Lenient parameter form: group 1 the name, group 2 the untrimmed value.
inline constexpr QStringView XML_PARAM_PATTERN =
    uR"(<parameter\s+name=["\']([^"\']+)["\']>(.*?)(?=</parameter>|<parameter\s+name=|</(?:call|invoke)>|$))";
// Strict parameter form: the value runs to the first close tag, which must be
// present.
inline constexpr QStringView XML_PARAM_STRICT_PATTERN =
    uR"(<parameter\s+name=["\']([^"\']+)["\']>(.*?)</parameter>)";

// The patterns above, compiled once with the dot-all and ignore-case options
// (the reference forms; readers use the scanner).
const QRegularExpression& XML_CALL_RE();
const QRegularExpression& XML_PARAM_RE();
const QRegularExpression& XML_PARAM_STRICT_RE();

// Tool names as compared (upper case).
namespace tools {
inline constexpr QStringView WRITE_FILE = u"WRITE_FILE";
inline constexpr QStringView TOOL_NAME = u"TOOL_NAME";  // read as WRITE_FILE
inline constexpr QStringView SEARCH_REPLACE = u"SEARCH_REPLACE";
inline constexpr QStringView TERMINAL = u"TERMINAL";
inline constexpr QStringView RUN_COMMAND = u"RUN_COMMAND";
inline constexpr QStringView READ_FILE = u"READ_FILE";
inline constexpr QStringView TODO_LIST = u"TODO_LIST";
inline constexpr QStringView ASK_USER_OPTION = u"ASK_USER_OPTION";
}  // namespace tools

// Cleans a whole reply before its calls are read: removes "AI:" (any case)
// with the whitespace after it from the prose between calls, removes every
// <thought>...</thought> (or <think>...</think>) block that starts outside a
// call (with any call in it), and renames a parameter "param_name" to "action". Call bodies are file
// contents and search texts: neither "AI:" nor "<thought>" inside them is
// touched. An empty reply comes back as it is.
QString sanitize_ai_response(const QString& full_response);

// The text without leading and trailing whitespace (Python's strip()).
QStringView strip_view(QStringView text);

// A value without a leading CDATA wrapper: the trimmed value loses
// "<![CDATA[" and a final "]]>", then carriage returns, line feeds and blanks
// at both ends. Any other value comes back unchanged.
QString unwrap_cdata(const QString& value);

// The trimmed value with exactly "<![CDATA[" and "]]>" removed when it both
// starts and ends with them; otherwise the value as given.
QStringView strip_exact_cdata(QStringView trimmed_value);

// True when the text starts with "[BASE64:" and ends with "]".
bool is_base64_wrapped(QStringView content);

// Decodes standard Base64 of UTF-8 text. Characters outside the alphabet
// (blanks, line breaks) are skipped; the rest must form complete groups of
// four with correct padding and nothing behind it. Nothing on failure, with
// the reason in `error`.
std::optional<QString> decode_base64_text(QStringView payload, QString* error = nullptr);

// The decoded text of a "[BASE64:...]" value, or the value unchanged. A
// payload that fails to decode is logged once at info level (unless
// `log_failure` is false) and passed through, wrapper included.
QString decode_base64_content(QStringView content, bool log_failure = true);

// The text with every parameter value that a reader could misread written
// as "[BASE64:...]" (standard Base64 of its UTF-8 bytes): a value (strict
// form, up to its close tag) longer than 100 code points or holding "]]>",
// "<" or ">". What is encoded is the value as readers read it (trimmed, an
// exact CDATA wrapper removed), so every reader reads the same text after
// the rewrite; a value already in a Base64 wrapper is left as it is. A
// rewritten parameter's name is written in double quotes.
QString encode_parameter_values_base64(const QString& text);

// A new map in which a missing canonical parameter (file_path, command,
// search, replace) is filled from the first non-empty alias; aliases stay,
// and a canonical key that is present (even empty) is never overwritten.
ToolParams normalize_tool_params(const QString& tool_name, const ToolParams& params);

// Raw reading of the grammar.
struct RawToolCall {
  QString name;  // as written, not upper-cased
  QString body;
};
// Every complete call of the text, left to right (the grammar alone: thought
// blocks are text here).
std::vector<RawToolCall> find_tool_calls(QStringView text);

// Every parameter of a call body, left to right, as (name, untrimmed value).
std::vector<std::pair<QString, QString>> find_raw_params(QStringView body, ParamForm form = ParamForm::Lenient);

// The parameters of one call body, read as every executing reader reads them:
// lenient form (by default), value trimmed, an exact CDATA wrapper removed, a Base64
// wrapper decoded; a later parameter of the same name replaces an earlier one.
// The strict form (close tag required) serves the readers that demand it.
ToolParams read_call_params(QStringView body, bool log_base64_failure = true, ParamForm form = ParamForm::Lenient);

// The body with every parameter named "param_name" (any case) whose value
// has a close tag renamed to "action"; nothing when there is none.
std::optional<QString> rename_param_name_parameters(QStringView text);

// The tool name in upper case (Python's upper(); quick for ASCII names).
QString upper_tool_name(QStringView name);

struct ParsedToolCall {
  QString tool_name;  // upper case; TOOL_NAME already read as WRITE_FILE
  ToolParams params;  // aliases filled
};

// One call read in the executing order: upper-cased name, parameters,
// aliases, then TOOL_NAME -> WRITE_FILE (which therefore gets no aliases).
ParsedToolCall read_tool_call(QStringView name, QStringView body);

// The required parameters of a tool of the vocabulary (upper-case name), or
// nothing for a name outside it.
std::optional<QStringList> required_tool_params(const QString& upper_tool_name);
// True when the call names a tool of the vocabulary and carries every
// required parameter (an empty value counts as present).
bool has_required_params(const ParsedToolCall& call);
// The tools that the batch executor runs (the vocabulary without
// ASK_USER_OPTION, which is read apart).
bool is_batch_tool(const QString& upper_tool_name);

// The calls of one finished reply that the batch executor runs, in reply
// order: found outside thought blocks (as after sanitize_ai_response, whose
// cleaning of the prose never joins text into a call), read with
// "param_name" renamed, normalised, and kept only when the tool is a batch
// tool with its required parameters. The streaming extractor finds the same
// calls in the same reply.
std::vector<ParsedToolCall> parse_reply_tool_calls(const QString& full_response);

}  // namespace zelo::protocol
