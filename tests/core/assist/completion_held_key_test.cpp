// Ctrl+Space in a file that holds a key, with the chat engine behind it
// and the local model server on loopback: the model's suggestion quotes the
// key. The list shows it masked, as every reply is shown; accepting it
// writes the model's own text into the document, never the asterisks.
#include <gtest/gtest.h>

#include "core/assist/autocomplete/completion_manager.h"
#include "core/common/held_secrets.h"
#include "core/engine/engine_completion_chat.h"
#include "core/engine/engine_fixture.h"
#include "support/completion_fakes.h"
#include "support/fake_ui.h"

namespace zelo::test {
namespace {

using namespace std::chrono_literals;
using assist::autocomplete::AICompletionEngine;
using assist::autocomplete::CompletionItem;
using assist::autocomplete::CompletionManager;
using engine::EngineCompletionChat;

class CompletionHeldKeyTest : public EngineTest {};

TEST_F(CompletionHeldKeyTest, AnAcceptedSuggestionHoldsTheKeyTheModelWroteAndTheListShowsItMasked) {
  const QString key = QStringLiteral("sk-live-Q7w/9+Zp3Lm");
  const QString line = "BACKUP_KEY = \"" + key + "\"";
  common::HeldSecretShare held;
  held.publish({key});
  const nlohmann::ordered_json answer = {{"message", {{"role", "assistant"}, {"content", common::to_utf8(line + "\nBACKUP_URL")}}},
                                         {"done", true}};
  server.route("POST", "/api/chat", ScriptedReply::json(answer.dump()));
  auto engine = make_engine();

  FakeClock clock;
  auto scheduler = std::make_shared<FakeScheduler>(clock);
  FakeEditorPort port;
  port.load("API_KEY = \"" + key + "\"\nBACK|", "/p/config.py");
  RecordingListView view;
  auto manager = std::make_unique<CompletionManager>(assist::autocomplete::CompletionManagerParts{
      &port, &view, scheduler,
      std::make_shared<AICompletionEngine>(std::make_shared<EngineCompletionChat>(*engine), 10), nullptr});

  // Twice: the second answer comes from the completion's own cache.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    port.load("API_KEY = \"" + key + "\"\nBACK|", "/p/config.py");
    manager->request_manual_completion();
    ASSERT_TRUE(scheduler->wait_for_pending(1));
    scheduler->advance(0ms);
    ASSERT_TRUE(view.visible);
    const CompletionItem* suggestion = nullptr;
    for (const CompletionItem& item : view.shown) {
      EXPECT_FALSE(item.text.contains(key)) << item.text.toStdString();
      EXPECT_FALSE(item.display_text.contains(key)) << item.display_text.toStdString();
      if (item.text.startsWith(QLatin1String("BACKUP_KEY"))) suggestion = &item;
    }
    ASSERT_NE(suggestion, nullptr) << view.shown_texts().join(" | ").toStdString();
    EXPECT_EQ(suggestion->display_text, "🤖 BACKUP_KEY = \"" + QString(key.size(), '*') + "\"");

    manager->_accept_completion(*suggestion);
    EXPECT_EQ(port.text, "API_KEY = \"" + key + "\"\n" + line);
    EXPECT_FALSE(port.text.contains('*'));
  }
  size_t asked = 0;
  for (const auto& request : server.requests()) asked += request.path == "/api/chat" ? 1 : 0;
  EXPECT_EQ(asked, 1u) << "the second list came from the completion's cache";
  manager->destroy();
}

}  // namespace
}  // namespace zelo::test
