#pragma once
// The tool-call grammar read with its documented regular expressions, as the
// replies were read before the linear scanner: the reference that the
// scanner's differential test compares against, and the "regex form" that
// the reply-parsing benchmark measures next to the scanner. Never used by
// the application.
#include <QRegularExpression>
#include <QString>
#include <vector>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/protocol/call_scanner.h"
#include "core/protocol/tool_call_format.h"

namespace zelo::test {

// Spans found by one pattern, and whether the engine gave up part-way.
template <class Span>
struct PatternSpans {
  std::vector<Span> spans;
  bool failed = false;
};

// Every match of a grammar pattern as a span: group 1 the name, group 2
// the body or value.
template <class Span>
PatternSpans<Span> pattern_spans(const QRegularExpression& re, const QString& text) {
  PatternSpans<Span> out;
  const auto found = common::re_find_all(re, text, u"a test reply");
  out.failed = found.failed;
  for (const auto& m : found.matches) {
    out.spans.push_back({{m.capturedStart(0), m.capturedEnd(0)},
                         {m.capturedStart(1), m.capturedEnd(1)},
                         {m.capturedStart(2), m.capturedEnd(2)}});
  }
  return out;
}

inline PatternSpans<protocol::CallSpan> pattern_calls(const QString& text) {
  return pattern_spans<protocol::CallSpan>(protocol::XML_CALL_RE(), text);
}

inline PatternSpans<protocol::ParamSpan> pattern_params(const QString& body, protocol::ParamForm form) {
  return pattern_spans<protocol::ParamSpan>(
      form == protocol::ParamForm::Strict ? protocol::XML_PARAM_STRICT_RE() : protocol::XML_PARAM_RE(), body);
}

// A reply cleaned as it was before the scanner: "AI:" removed outside the
// calls the call pattern finds, then every thought block removed (also one
// that starts inside a call body), then "param_name" renamed.
inline QString pattern_sanitize(const QString& reply) {
  static const QRegularExpression ai_prefix = common::make_regex(R"(AI:\s*)", common::RegexFlag::IgnoreCase);
  static const QRegularExpression thought =
      common::make_regex(R"(<thought>.*?</thought>)", common::RegexFlag::DotAll | common::RegexFlag::IgnoreCase);
  static const QRegularExpression param_name =
      common::make_regex(R"(<parameter\s+name=["\']param_name["\']>(.*?)</parameter>)",
                         common::RegexFlag::DotAll | common::RegexFlag::IgnoreCase);
  QString cleaned;
  qsizetype last = 0;
  for (const auto& call : pattern_calls(reply).spans) {
    cleaned += common::re_sub_literal(ai_prefix, reply.mid(last, call.whole.start - last), QString());
    cleaned += call.whole.of(reply);
    last = call.whole.end;
  }
  cleaned += common::re_sub_literal(ai_prefix, reply.mid(last), QString());
  cleaned = common::re_sub_literal(thought, cleaned, QString());
  QString out;
  last = 0;
  for (const auto& m : common::re_find_all(param_name, cleaned).matches) {
    out += cleaned.mid(last, m.capturedStart() - last) + QStringLiteral("<parameter name=\"action\">") +
           m.captured(1) + QStringLiteral("</parameter>");
    last = m.capturedEnd();
  }
  return out + cleaned.mid(last);
}

// The batch executor's reading of a finished reply, by the patterns.
inline std::vector<protocol::ParsedToolCall> pattern_parse_reply_tool_calls(const QString& reply) {
  std::vector<protocol::ParsedToolCall> counted;
  const QString clean = pattern_sanitize(reply);
  for (const auto& span : pattern_calls(clean).spans) {
    const QString body = span.body.of(clean).toString();
    protocol::ToolParams params;
    for (const auto& p : pattern_params(body, protocol::ParamForm::Lenient).spans) {
      const QStringView value = protocol::strip_exact_cdata(protocol::strip_view(p.value.of(body)));
      params.set(p.name.of(body).toString(), protocol::decode_base64_content(value));
    }
    protocol::ParsedToolCall call;
    call.tool_name = common::py_upper(span.name.of(clean).toString());
    call.params = protocol::normalize_tool_params(call.tool_name, params);
    if (call.tool_name == protocol::tools::TOOL_NAME) {
      call.tool_name = protocol::tools::WRITE_FILE.toString();
    }
    if (protocol::is_batch_tool(call.tool_name) && protocol::has_required_params(call)) {
      counted.push_back(std::move(call));
    }
  }
  return counted;
}

}  // namespace zelo::test
