// Ctrl+Space's manager over a fake editor, a recording list and a scripted
// model with held calls: only the freshest request is shown, and only while
// the cursor stays; each source gets its own kind of position; accepting
// replaces the word left of the cursor; destroy() stops the model call,
// joins every worker and shows nothing afterwards.
#include <gtest/gtest.h>

#include <future>

#include "core/assist/autocomplete/completion_manager.h"
#include "support/completion_fakes.h"
#include "support/fake_ui.h"

namespace zelo::test {
namespace {

using namespace std::chrono_literals;
using assist::autocomplete::AICompletionEngine;
using assist::autocomplete::CompletionItem;
using assist::autocomplete::CompletionManager;
using assist::autocomplete::CompletionManagerParts;
using assist::autocomplete::LanguageServerCompletions;

struct LspCall {
  QString file, text;
  int line = -1, character = -1;
};

class CompletionManagerTest : public ::testing::Test {
 protected:
  void make(std::vector<std::optional<QString>> replies, LanguageServerCompletions servers = {}) {
    chat = std::make_shared<ScriptedChat>(std::move(replies));
    manager = std::make_unique<CompletionManager>(CompletionManagerParts{
        &port, &view, scheduler, std::make_shared<AICompletionEngine>(chat, 100), std::move(servers)});
  }
  // Runs the result step the worker posts.
  void deliver() {
    ASSERT_TRUE(scheduler->wait_for_pending(1)) << "no result was posted";
    scheduler->advance(0ms);
  }

  FakeClock clock;
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(clock);
  FakeEditorPort port;
  RecordingListView view;
  std::shared_ptr<ScriptedChat> chat;
  std::unique_ptr<CompletionManager> manager;
};

TEST_F(CompletionManagerTest, ShowsTheResultUnderTheCursor) {
  port.load("value = 1\nva|", "/p/a.py");
  make({QString("value_x")});
  manager->request_manual_completion();
  deliver();
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.shown_texts(), (QStringList{"value_x", "value"}));
  EXPECT_EQ(view.at, *port.box);
  EXPECT_EQ(manager->request_sequence(), 1);
}

TEST_F(CompletionManagerTest, OfTwoQuickRequestsOnlyTheSecondShows) {
  port.load("x = 1\n|", "a.py");
  make({QString("first"), QString("second")});
  chat->hold();
  manager->request_manual_completion();
  ASSERT_TRUE(chat->wait_for_calls(1));
  manager->request_manual_completion();
  ASSERT_TRUE(chat->wait_for_calls(2));
  chat->release(2);
  deliver();
  EXPECT_EQ(view.shown_texts().front(), "second");
  // The older result arrives later and is dropped; the list is unchanged.
  chat->release(1);
  deliver();
  EXPECT_EQ(view.shown_texts().front(), "second");
  EXPECT_EQ(view.shows, 1);
  EXPECT_TRUE(view.visible);
}

TEST_F(CompletionManagerTest, ResultStepDecidesByCursorBoxAndItems) {
  struct Case {
    const char* why;
    std::function<void(FakeEditorPort&)> meanwhile;
    const char* reply;
    bool shown;
  } cases[] = {
      {"cursor moved", [](FakeEditorPort& p) { --p.offset; }, "r", false},
      // Text after the cursor changed; the cursor did not move.
      {"text after the cursor deleted", [](FakeEditorPort& p) { p.text.chop(3); }, "r", true},
      {"cursor out of view", [](FakeEditorPort& p) { p.box.reset(); }, "r", false},
      {"nothing to show", [](FakeEditorPort&) {}, "", false},
  };
  for (const Case& c : cases) {
    port.load("<p>|abc", "a.html");
    port.box = QRect(5, 5, 2, 18);
    make({QString(c.reply)});
    view.visible = true;  // a list from before
    view.shows = 0;
    chat->hold();
    manager->request_manual_completion();
    ASSERT_TRUE(chat->wait_for_calls(1));
    c.meanwhile(port);
    chat->release(1);
    deliver();
    EXPECT_EQ(view.visible, c.shown) << c.why;
    EXPECT_EQ(view.shows, c.shown ? 1 : 0) << c.why;
    manager.reset();
  }
}

// An emoji before the cursor: the model-assisted engine counts code
// points, the language server UTF-16 units of the line.
TEST_F(CompletionManagerTest, EachSourceGetsItsOwnPosition) {
  port.load(QString::fromUtf8("x\n😀 ab| cd"), "/p/a.py");
  std::vector<LspCall> calls;
  make({QString("")}, [&](const QString& file, const QString& text, int line, int character) {
    calls.push_back({file, text, line, character});
    return std::vector<lsp::LSPCompletion>{};
  });
  manager->request_manual_completion();
  deliver();
  ASSERT_EQ(chat->prompts().size(), 1u);
  EXPECT_TRUE(chat->prompts()[0].contains("Current word: ab\n")) << chat->prompts()[0].toStdString();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, "/p/a.py");
  EXPECT_EQ(calls[0].text, port.document_text());
  EXPECT_EQ(calls[0].line, 1);
  EXPECT_EQ(calls[0].character, 5);
}

TEST_F(CompletionManagerTest, LanguageServerItemsFollowAndTenAtMost) {
  port.load("<|", "page.html");
  make({QString("model")}, [](const QString&, const QString&, int, int) {
    std::vector<lsp::LSPCompletion> out;
    // Equal priority with the model's item: still after it.
    out.push_back({"top", 1, "first", "", "top()", 10});
    for (int i = 0; i < 10; ++i) out.push_back({QString("l%1").arg(i), 1, "detail", "", "", 5});
    return out;
  });
  manager->request_manual_completion();
  deliver();
  ASSERT_EQ(view.shown.size(), 10u);
  EXPECT_EQ(view.shown_texts().mid(0, 3), (QStringList{"model", "top", "l0"}));
  EXPECT_EQ(view.shown[1], (CompletionItem{"top", "🔧 top", "lsp", 10, "first", "top()"}));
  EXPECT_EQ(view.shown.back().text, "l7");
}

TEST_F(CompletionManagerTest, AFailingSourceLeavesTheOther) {
  port.load("<|", "page.html");
  make({QString("model")}, [](const QString&, const QString&, int, int) -> std::vector<lsp::LSPCompletion> {
    throw std::runtime_error("server died");
  });
  manager->request_manual_completion();
  deliver();
  EXPECT_EQ(view.shown_texts(), QStringList{"model"});
}

TEST_F(CompletionManagerTest, AcceptingReplacesTheWordLeftOfTheCursor) {
  struct Case {
    const char* marked;
    CompletionItem item;
    const char* after;
  } cases[] = {
      {"x = 1\nde|", {"def", "📝 def", "snippet", 9, "", "def function_name():\n    pass"},
       "x = 1\ndef function_name():\n    pass|"},
      // Inside a word only its left part goes.
      {"pri|nt_x", {"print", "", "lsp", 5, "", ""}, "print|nt_x"},
      {"a.|", {"path", "", "lsp", 5, "", ""}, "a.path|"},
      {"😀ab|", {"abc", "", "lsp", 5, "", ""}, "😀abc|"},
  };
  make({QString()});
  for (const Case& c : cases) {
    port.load(QString::fromUtf8(c.marked));
    view.visible = true;
    manager->_accept_completion(c.item);
    EXPECT_EQ(port.marked(), QString::fromUtf8(c.after)) << c.marked;
    EXPECT_EQ(port.replacements, 1);
    port.replacements = 0;
    EXPECT_FALSE(view.visible);
  }
}

TEST_F(CompletionManagerTest, TypingTriggerWaitsForAPauseAndManualRequestCancelsIt) {
  port.load("x = 1\n|", "a.py");
  make({QString("m")});
  // Held, so the worker cannot post while advance() still runs due calls:
  // its result would be applied inside that advance() and deliver() would
  // wait for nothing.
  chat->hold();
  manager->_trigger_completion();
  scheduler->advance(200ms);
  manager->_trigger_completion();
  scheduler->advance(200ms);
  EXPECT_EQ(manager->request_sequence(), 0);
  scheduler->advance(100ms);
  EXPECT_EQ(manager->request_sequence(), 1);
  chat->release(1);
  deliver();
  manager->_trigger_completion();
  manager->request_manual_completion();
  EXPECT_EQ(manager->request_sequence(), 2);
  chat->release(2);
  deliver();
  scheduler->advance(1000ms);
  EXPECT_EQ(manager->request_sequence(), 2);
}

TEST_F(CompletionManagerTest, UnreadableEditorHidesAndAsksNobody) {
  port.load("x|");
  make({QString("m")});
  port.fail = true;
  view.visible = true;
  manager->request_manual_completion();
  EXPECT_FALSE(view.visible);
  EXPECT_EQ(manager->request_sequence(), 0);
  EXPECT_EQ(manager->live_workers(), 0u);
}

// Closing while a request waits on a model that does not answer: the
// model call ends at once, every worker is joined, nothing is shown.
TEST_F(CompletionManagerTest, DestroyStopsTheWaitingModelAndShowsNothing) {
  port.load("x = 1\n|", "a.py");
  int lsp_calls = 0;
  make({QString("late")}, [&](const QString&, const QString&, int, int) {
    ++lsp_calls;
    return std::vector<lsp::LSPCompletion>{};
  });
  chat->hold();
  manager->request_manual_completion();
  manager->request_manual_completion();
  ASSERT_TRUE(chat->wait_for_calls(2));
  auto destroyed = std::async(std::launch::async, [&] { manager->destroy(); });
  ASSERT_EQ(destroyed.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(chat->stopped(), 2);
  EXPECT_EQ(manager->live_workers(), 0u);
  EXPECT_TRUE(view.destroyed);
  // The stopped requests asked no language server and posted nothing.
  EXPECT_EQ(lsp_calls, 0);
  EXPECT_EQ(scheduler->pending(), 0u);
  // Nothing starts afterwards.
  manager->request_manual_completion();
  manager->_trigger_completion();
  EXPECT_EQ(manager->live_workers(), 0u);
  EXPECT_EQ(scheduler->pending(), 0u);
  EXPECT_EQ(view.shows, 0);
}

// A result already posted when the manager is destroyed is dropped.
TEST_F(CompletionManagerTest, AResultOnItsWayIsDroppedAfterDestroy) {
  port.load("x = 1\n|", "a.py");
  make({QString("m")});
  manager->request_manual_completion();
  ASSERT_TRUE(scheduler->wait_for_pending(1));
  manager->destroy();
  scheduler->advance(0ms);
  EXPECT_EQ(view.shows, 0);
  manager.reset();
  scheduler->advance(0ms);
}

}  // namespace
}  // namespace zelo::test
