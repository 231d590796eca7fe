// Tab and Ctrl+Space as the window runs them, over a fake editor and a
// fresh process-wide smart engine: what Tab does to the line, what it
// learns and reports, and where Ctrl+Space goes.
#include <gtest/gtest.h>

#include "core/assist/autocomplete/completion_keys.h"
#include "core/assist/autocomplete/completion_manager.h"
#include "core/assist/autocomplete/smart_completion_engine.h"
#include "core/assist/feature_progress_sink.h"
#include "core/services/app_services.h"
#include "support/completion_fakes.h"
#include "support/fake_ui.h"

namespace zelo::test {
namespace {

using assist::autocomplete::CompletionKeys;
using assist::autocomplete::CompletionKeysParts;
using assist::autocomplete::CompletionSuggestion;
using assist::autocomplete::get_smart_completion_engine;

class RecordingOwnList final : public assist::autocomplete::SmartSuggestionList {
 public:
  void _show_completion_popup(const std::vector<CompletionSuggestion>& suggestions) override { shown.push_back(suggestions); }
  std::vector<std::vector<CompletionSuggestion>> shown;
};

// A fresh process-wide engine for each test: nothing learned.
class CompletionKeysTest : public ::testing::Test {
 protected:
  services::AppServices fresh;
  services::AppServicesScope scope{fresh};
  FakeEditorPort port;
  std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
  RecordingOwnList own_list;
  CompletionKeys keys{CompletionKeysParts{&port, progress, nullptr, &own_list}};
};

TEST_F(CompletionKeysTest, TabCompletesOrLetsTheKeyThrough) {
  struct Case {
    const char* why;
    const char* marked;
    const char* file;
    const char* after;
    bool swallowed;
  } cases[] = {
      {"nothing to offer", "|", "", "|", false},
      {"a word at the line's start", "pri|", "/p/a.py", "print|", true},
      // The suggestion does not start with "PRI" in exact case: inserted.
      {"another case", "PRI|", "/p/a.py", "PRIprint|", true},
      {"an assigned name leads an empty line", "total = 1\n|", "/p/a.py", "total = 1\ntotal|", true},
      // After indentation only the imported module passes, inserted after
      // the blanks.
      {"indented", "import os\n    |", "/p/a.py", "import os\n    os|", true},
      {"mid-line words are not prefixes", "x = pri|", "/p/a.py", "x = pri|", false},
  };
  for (const Case& c : cases) {
    port.load(QString::fromUtf8(c.marked), c.file);
    EXPECT_EQ(keys._on_tab_pressed(), c.swallowed) << c.why;
    EXPECT_EQ(port.marked(), QString::fromUtf8(c.after)) << c.why;
  }
}

TEST_F(CompletionKeysTest, TabLearnsTheChoiceAndReportsProgress) {
  port.load("pri|", "/p/a.py");
  ASSERT_TRUE(keys._on_tab_pressed());
  ASSERT_EQ(progress->pushes.size(), 1u);
  // 60 + 10 x the mean learned preference (0.1).
  EXPECT_EQ(progress->pushes[0], std::make_pair(QString("code_completion"), 61.0));
  EXPECT_DOUBLE_EQ(get_smart_completion_engine()->preference_of("print"), 0.1);
  port.load("x = 1\n|", "/p/a.py");
  ASSERT_TRUE(keys._on_tab_pressed());
  ASSERT_EQ(progress->pushes.size(), 2u);
  EXPECT_DOUBLE_EQ(progress->pushes[1].second, 61.0);
  port.load("pri|", "/p/a.py");
  ASSERT_TRUE(keys._on_tab_pressed());
  EXPECT_DOUBLE_EQ(progress->pushes[2].second, 60 + (0.2 + 0.1) / 2 * 10);
  // Nothing applied, nothing pushed (a text file offers only what was
  // chosen before, and nothing chosen starts with "zzz").
  port.load("zzz|", "notes.txt");
  EXPECT_FALSE(keys._on_tab_pressed());
  EXPECT_EQ(progress->pushes.size(), 3u);
}

TEST_F(CompletionKeysTest, AFailingEditorLetsTheTabThrough) {
  port.load("pri|", "/p/a.py");
  port.fail = true;
  EXPECT_FALSE(keys._on_tab_pressed());
  EXPECT_TRUE(progress->pushes.empty());
  EXPECT_EQ(port.replacements, 0);
}

TEST_F(CompletionKeysTest, CtrlSpaceOpensTheOwnListOnlyWithoutAManager) {
  port.load("pri|", "/p/a.py");
  keys._show_completions();
  ASSERT_EQ(own_list.shown.size(), 1u);
  EXPECT_EQ(own_list.shown[0].front().text, "print");
  // Nothing to offer: no list.
  port.load("|", "");
  keys._show_completions();
  EXPECT_EQ(own_list.shown.size(), 1u);
  // Choosing from it applies as Tab does and learns against the list.
  port.load("pri|", "/p/a.py");
  keys.choose_suggestion(own_list.shown[0].front(), own_list.shown[0]);
  EXPECT_EQ(port.marked(), "print|");
  EXPECT_DOUBLE_EQ(get_smart_completion_engine()->preference_of("print"), 0.1);

  // With a manager Ctrl+Space is its request.
  FakeClock clock;
  auto scheduler = std::make_shared<FakeScheduler>(clock);
  RecordingListView view;
  assist::autocomplete::CompletionManager manager({&port, &view, scheduler, nullptr, nullptr});
  CompletionKeys with_manager(CompletionKeysParts{&port, progress, &manager, &own_list});
  with_manager._show_completions();
  EXPECT_EQ(manager.request_sequence(), 1);
  EXPECT_EQ(own_list.shown.size(), 1u);
  ASSERT_TRUE(scheduler->wait_for_pending(1));
  scheduler->advance(std::chrono::milliseconds(0));
  // No source: an empty result hides.
  EXPECT_FALSE(view.visible);
}

}  // namespace
}  // namespace zelo::test
