// The questions of a reply: which calls count, how options become buttons,
// and what a broken options list gives.
#include "core/agent/interactive_calls.h"

#include <QStringList>
#include <gtest/gtest.h>

#include "core/protocol/tool_call_format.h"

namespace zelo::agent {
namespace {

// Builds the text of one call. Values go in unescaped, so a case can carry raw markup, and the
// defaults can be replaced to test another tool's name or a misspelt parameter.
QString ask(const QString& question, const QString& options, const QString& name = QStringLiteral("ask_user_option"),
            const QString& question_param = QStringLiteral("question")) {
  return QStringLiteral(
             "<invoke name='%1'><parameter name=\"%2\">%3</parameter>"
             "<parameter name=\"options\">%4</parameter></invoke>")
      .arg(name, question_param, question, options);
}

// Writes a value as the marker with the Base64 of its UTF-8 bytes, so emoji survive the Latin-1
// step, which sees just ASCII.
QString base64(const QString& text) { return "[BASE64:" + QString::fromLatin1(text.toUtf8().toBase64()) + "]"; }

// Flattens each question to "question -> id=label/description", with buttons joined by commas, so
// a case can state its result as plain strings. The slash appears when there is a description.
QStringList summary(const QString& reply) {
  QStringList out;
  for (const auto& q : parse_interactive_calls(reply)) {
    // An empty entry is a call that counts but whose options could not be read. It keeps its place
    // in the list, unlike a call that is ignored, which leaves no entry.
    if (!q) {
      out << QStringLiteral("error");
      continue;
    }
    QStringList buttons;
    for (const auto& o : q->options)
      buttons << o.id + "=" + o.label + (o.description.isEmpty() ? "" : "/" + o.description);
    out << q->question + " -> " + buttons.join(", ");
  }
  return out;
}

TEST(InteractiveCalls, CallsAndOptionsBecomeQuestionsAndButtons) {
  struct Case {
    const char* name;
    QString reply;
    QStringList expected;
  };
  // An expected {} means the call was ignored, {"error"} that its options were broken. In the
  // first case the question loses its outer blanks, the emoji goes before the label, an empty
  // label falls back to the id "dark", and the entries with an empty or missing id give no button.
  // A single bad entry does not spoil the list: id 7 and "x" are skipped and b stays.
  const std::vector<Case> cases = {
      {"two questions in reply order",
       ask(" Layout? ", R"([{"id": "grid", "label": "Grid", "emoji": "🔲", "description": "Cards"}])") + " text " +
           ask("Colour?", R"( [{"id": "dark", "label": ""}, {"id": "", "label": "No id"}, {"label": "Missing"}] )"),
       {"Layout? -> grid=🔲 Grid/Cards", "Colour? -> dark=dark"}},
      {"the call's name in any case", ask("Q?", R"([{"id": "a", "label": "A"}])", "Ask_User_Option"), {"Q? -> a=A"}},
      {"another tool", ask("Q?", R"([{"id": "a", "label": "A"}])", "WRITE_FILE"), {}},
      {"a parameter name in another case is missing", ask("Q?", "[]", "ask_user_option", "Question"), {}},
      {"options that are not JSON", ask("Q?", "[{id: a}]"), {"error"}},
      {"options that are not a list", ask("Q?", R"({"id": "a"})"), {"error"}},
      {"an id that is not text, an entry that is not an object",
       ask("Q?", R"([{"id": 7}, "x", {"id": "b"}])"),
       {"Q? -> b=b"}},
      {"markup stays text", ask("<b>x</b>?", R"([{"id": "<i>", "label": "<b>x</b>"}])"), {"<b>x</b>? -> <i>=<b>x</b>"}},
      {"an empty reply", QString(), {}},
      // A reply's misreadable values arrive written as Base64: a long
      // options list always does.
      {"question and options in Base64",
       ask(base64(QStringLiteral("Which <b>layout</b>?")),
           base64(QStringLiteral(R"([{"id": "grid", "label": "Grid", "emoji": "🔲", "description": "Cards in rows"},
                                  {"id": "list", "label": "List", "description": "One item per line"}])"))),
       {"Which <b>layout</b>? -> grid=🔲 Grid/Cards in rows, list=List/One item per line"}},
      {"as the encoding of a reply writes them",
       protocol::encode_parameter_values_base64(
           ask("Pick <one>", R"([{"id": "a", "label": "Alpha, the first of the two choices offered"},
                                 {"id": "b", "label": "Beta, the second one"}])")),
       {"Pick <one> -> a=Alpha, the first of the two choices offered, b=Beta, the second one"}},
      {"options in a CDATA wrapper", ask("Q?", R"( <![CDATA[[{"id": "a", "label": "<A>"}]]]> )"), {"Q? -> a=<A>"}},
      {"a payload that does not decode is kept as written", ask("[BASE64:abc]", R"([{"id": "a"}])"),
       {"[BASE64:abc] -> a=a"}},
      {"options whose payload does not decode are not a list", ask("Q?", "[BASE64:not base64!]"), {"error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(c.reply), c.expected);
  }
}

}  // namespace
}  // namespace zelo::agent
