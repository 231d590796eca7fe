// Every road that shortens a text the application shows, stores, logs or
// sends masks the whole text first: a held key placed at every position
// around the cut, in each spelling the mask knows, never leaves in part,
// neither in the kept head nor in the kept tail.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <QUrl>
#include <functional>

#include "core/agent/chat_send_rules.h"
#include "core/agent/intent_tool_gate.h"
#include "core/agent/read_requests.h"
#include "core/agent/terminal_result_collector.h"
#include "core/agent/terminal_tool_rules.h"
#include "core/common/held_secrets.h"
#include "core/common/masked_cut.h"
#include "core/common/text_utils.h"
#include "core/engine/providers/provider_key_text.h"
#include "core/logging/log.h"
#include "core/session/restore_points.h"
#include "core/turn/original_request_context.h"
#include "executor_fixture.h"
#include "support/named_log_capture.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;

// Letters, digits, "/" and "+" (each escaped by one spelling or another);
// no run of three of its characters stands in the roads' own texts.
const QString kKey = QStringLiteral("sk-Q7zXv/Jw+Rq9Lk2Pf8Hd4Tn");

struct Spelling {
  const char* name;
  QString text;
};

// The spellings of the key a command, a file or an answer may hold.
std::vector<Spelling> spellings() {
  const QByteArray bytes = kKey.toUtf8();
  return {
      {"as written", kKey},
      {"JSON escapes", QString(kKey).replace("/", "\\/").replace("+", "\\u002b")},
      {"percent-encoded", QString::fromLatin1(QUrl::toPercentEncoding(kKey))},
      {"HTML references", QString(kKey).replace("/", "&#x2F;").replace("+", "&plus;")},
      {"Base64", QString::fromLatin1(bytes.toBase64())},
  };
}

// The longest run (three characters or more) of `spelling` that `shown`
// holds; empty when none.
QString leaked_part(const QString& shown, const QString& spelling) {
  for (qsizetype length = spelling.size(); length >= 3; --length) {
    for (qsizetype at = 0; at + length <= spelling.size(); ++at) {
      if (shown.contains(spelling.mid(at, length))) return spelling.mid(at, length);
    }
  }
  return {};
}

// One road: what it makes of a text, and the code point positions at which
// it cuts a text of `length` code points.
struct Road {
  const char* name;
  qsizetype length;                  // of the text fed to the road
  std::vector<qsizetype> cuts;       // where the road cuts it
  std::function<QString(const QString&)> shown;
  qsizetype stride = 1;              // positions tried: every stride-th
};

class MaskedCutRoadsTest : public test::ExecutorFixture {
 protected:
  MaskedCutRoadsTest() { held.publish({kKey}); }

  // A command's output as the collector keeps it in the history, with a
  // result cap of 2000 (the flood past the masking margins, at the
  // default cap, is the collector's own test).
  QString terminal_result(const QString& output) {
    test::FakeScheduler runs{clock};
    session::ChatHistory results;
    TerminalResultCollector collector(
        TerminalResultCollectorDeps{&runs, &results, nullptr, nullptr, [] { return int64_t{2000}; }, 15ms, &clock});
    collector._schedule_terminal_output_queue_poll();
    collector.add_run_event({terminal::TerminalRunEvent::Kind::Started, 1, QStringLiteral("cat big.log"), {}, {}});
    collector.add_run_event({terminal::TerminalRunEvent::Kind::Output, 1, QStringLiteral("cat big.log"), output, {}});
    runs.advance(50ms);
    runs.advance(1000ms);
    const auto kept = results.snapshot();
    return kept.size() == 1 ? kept[0].content : QStringLiteral("<no result>");
  }

  // The "Terminal result injected" record of a command.
  QString injected_record(const QString& command) {
    test::NamedLogCapture log{spdlog::default_logger()};
    test::FakeScheduler runs{clock};
    session::ChatHistory results;
    TerminalResultCollector collector(
        TerminalResultCollectorDeps{&runs, &results, nullptr, nullptr, [] { return int64_t{2000}; }, 15ms, &clock});
    collector._schedule_terminal_output_queue_poll();
    collector.add_run_event({terminal::TerminalRunEvent::Kind::Output, 1, command, QStringLiteral("done"), {}});
    runs.advance(50ms);
    runs.advance(1000ms);
    // What the log file keeps of the record: the record masked whole.
    for (const std::string& line : log.lines()) {
      if (line.find("Terminal result injected") != std::string::npos)
        return QString::fromStdString(logging::log_message_text(line));
    }
    return QStringLiteral("<no record>");
  }

  // The refused command's chat line.
  QString refused_line(const QString& command) {
    set_intent(QStringLiteral("chat"));
    ui.clear();
    IntentToolGate gate(&state, &ui, &completion, &quality);
    EXPECT_TRUE(gate.block_command(gate.current_policy(), QStringLiteral("TERMINAL"), command));
    return chat().join('\n');
  }

  // The same line when the command comes in a reply.
  QString refused_in_reply(const QString& command) {
    set_intent(QStringLiteral("chat"));
    ui.clear();
    run(terminal_call(command));
    return chat().join('\n');
  }

  common::HeldSecretShare held;
};

TEST_F(MaskedCutRoadsTest, AKeyAroundACutNeverLeavesInPart) {
  const std::vector<Road> roads = {
      {"terminal result (head and tail of 2000)", 3000, {1000, 2000},
       [this](const QString& t) { return terminal_result(t); }},
      {"read result (head and tail of 2000)", 3000, {1000, 2000},
       [](const QString& t) { return cut_read_text(t, 2000); }},
      {"refused command line (80)", 300, {80}, [this](const QString& t) { return refused_line(t); }},
      {"refused command of a reply (80)", 300, {80}, [this](const QString& t) { return refused_in_reply(t); }, 7},
      {"'Terminal result injected' record (80)", 300, {80}, [this](const QString& t) { return injected_record(t); }, 5},
      {"completion reset preview (120)", 400, {120}, [](const QString& t) { return completion_reset_preview(t); }},
      {"terminal failure snippet (240)", 600, {240},
       [](const QString& t) { return terminal_failure_recovery_guidance(QStringLiteral("make"), t); }},
      {"request quoted in prompts (head and tail of 1000)", 3000, {500, 3000 - (1000 - 500 - turn::kRequestCutSeparatorLength)},
       [](const QString& t) { return turn::_get_original_request_context(t, 1000, 0); }},
      {"restore point excerpt (60)", 200, {60}, [](const QString& t) { return session::message_excerpt(t); }},
      {"provider error line (300)", 900, {300},
       [](const QString& t) { return engine::providers::one_line_error(t); }},
  };
  for (const Road& road : roads) {
    for (const Spelling& spelling : spellings()) {
      const qsizetype width = spelling.text.size();
      for (const qsizetype cut : road.cuts) {
        // From wholly before the cut to wholly after it.
        for (qsizetype at = cut - width - 1; at <= cut + 1; at += road.stride) {
          QString text(road.length, u'.');
          text.replace(at, width, spelling.text);
          const QString shown = road.shown(text);
          const QString leaked = leaked_part(shown, spelling.text);
          ASSERT_TRUE(leaked.isEmpty()) << road.name << ", " << spelling.name << ", key at " << at << ", cut at "
                                        << cut << ": \"" << leaked.toStdString() << "\" left in\n"
                                        << common::cp_left(shown, 400).toStdString();
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelo::agent
