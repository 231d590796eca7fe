// The chat controller's live commands against a recording window: clear,
// new chat, stop and the output and problem fan-outs.
#include <gtest/gtest.h>

#include "core/engine/ai_engine.h"
#include "core/workspace/file_manager.h"
#include "fake_window.h"
#include "support/temp_dir.h"
#include "ui/controllers/chat_controller.h"

namespace zelo::ui::controllers {
namespace {

// The window gets its pointers in the constructor body, after the controller has been built with a
// reference to it. The controller therefore can't depend on them during its own construction.
class ChatControllerTest : public ::testing::Test {
 protected:
  ChatControllerTest() {
    window.files = &files;
    window.engine = &engine;
    window.with_panels = true;
  }
  // Declaration order matters: the engine takes the address of files, and the controller refers to
  // all three, so it has to be built last and destroyed first.
  workspace::FileManager files;
  engine::AIEngine engine{QStringLiteral("qwen3.5:2b"), &files};
  FakeWindow window;
  ChatController controller{engine, files, window};
};

TEST_F(ChatControllerTest, ClearEmptiesHistoryTranscriptCachesAndSurfacesWithoutALine) {
  // One message, a current index and an entry in each cache, so every check below has something
  // that must disappear.
  window.history.append_numbered(session::ChatMessage::user_turn("a", "chat", "", {}, {}, 1));
  window.state.set_current_chat_index(1);
  engine.read_files_cache.add("a.py");
  engine.failed_reads_cache.add("b.py");
  controller.clear_chat();
  EXPECT_EQ(window.calls,
            (QStringList{"clear_chat_state|1", "todo_clear", "terminal_clear", "output_clear"}));
  EXPECT_TRUE(window.history.empty());
  EXPECT_EQ(window.state.current_chat_index(), std::nullopt);
  EXPECT_TRUE(engine.read_files_cache.empty());
  EXPECT_TRUE(engine.failed_reads_cache.empty());

  // A failing todo list does not stop the rest.
  window.calls.clear();
  // The throwing list leaves no entry of its own, yet terminal and output are still cleared after
  // it.
  window.todo_throws = true;
  controller.clear_chat();
  EXPECT_EQ(window.calls, (QStringList{"clear_chat_state|1", "terminal_clear", "output_clear"}));
}

TEST_F(ChatControllerTest, NewChatKeepsTheHistoryAddsTheMarkerAndSavesAroundIt) {
  window.history.append_numbered(session::ChatMessage::user_turn("a", "chat", "", {}, {}, 1));
  controller.start_new_chat();
  // The state is cleared with 0 here and with 1 in clear_chat, which matches the history being
  // kept or emptied. The save counts two messages, the seeded turn and the marker.
  EXPECT_EQ(window.calls, (QStringList{"clear_chat_state|0", "todo_clear", "terminal_clear", "output_clear",
                                       "update|System: New chat started.\n|system", "save|2", "focus"}))
      << "no project: only the save after the marker";
  const auto all = window.history.snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].role, session::ChatRole::System);
  EXPECT_EQ(all[1].content, QStringLiteral("New chat started."));
  // The marker is stored without a number, unlike the turn added through append_numbered, but it
  // does carry a time.
  EXPECT_EQ(all[1].id, std::nullopt);
  EXPECT_TRUE(all[1].timestamp.has_value());

  test::TempDir project;
  ASSERT_TRUE(files.set_root_path(project.path()));
  window.calls.clear();
  controller.start_new_chat();
  // With a root path set there are two saves. The first comes before anything is cleared and holds
  // the two messages from above; the second follows the new marker, which makes three.
  EXPECT_EQ(window.calls.first(), QStringLiteral("save|2")) << "with a project, saved before";
  EXPECT_EQ(window.calls.count(QStringLiteral("save|3")), 1);
}

// A stop is not skipped because the event is already set: the second call writes its line and
// hides the button again.
TEST_F(ChatControllerTest, StopWritesItsLineOncePerCall) {
  controller.stop_chat();
  controller.stop_chat();
  EXPECT_TRUE(engine.stop_event.is_set());
  EXPECT_EQ(window.calls.count(QStringLiteral("update|\n[System: Generation stopped by user.]\n|system")), 2);
  EXPECT_EQ(window.calls.count(QStringLiteral("stop_visible|0")), 2);
}

TEST_F(ChatControllerTest, OutputAndProblemsFanOut) {
  controller.add_output_message(QStringLiteral("built"));
  // Only the terminal copy gets a line feed added; the output panel and the transcript receive the
  // text as given.
  EXPECT_EQ(window.calls, (QStringList{"terminal|built\n|output", "output|built", "update|built|output"}));
  window.calls.clear();
  controller.add_problem_message(QStringLiteral("bad"), QStringLiteral("ERROR"));
  controller.add_problem_message(QStringLiteral("meh"), QStringLiteral("WARNING"));
  // The severity goes unchanged to the problem list and into the bracketed prefix, and in lower
  // case as the type for terminal and transcript. The caller names no source, so the problems are
  // filed under runtime.
  EXPECT_EQ(window.calls, (QStringList{"terminal|[ERROR] bad\n|error", "problem|ERROR|bad|runtime",
                                       "update|[ERROR]: bad|error", "terminal|[WARNING] meh\n|warning",
                                       "problem|WARNING|meh|runtime", "update|[WARNING]: meh|warning"}));
}

}  // namespace
}  // namespace zelo::ui::controllers
