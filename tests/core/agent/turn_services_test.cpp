// The turn's services as the window builds them: the validation gates sit
// behind the completion services the executor and the gate ask.
#include "core/agent/turn_services.h"

#include <gtest/gtest.h>

#include "core/turn/agent_state.h"
#include "core/turn/completion_services.h"
#include "core/agent/turn_quality.h"
#include "core/agent/window_mirror.h"
#include "core/agent/worker_threads.h"
#include "core/completion/todo_completion.h"
#include "core/completion/validation_completion_services.h"
#include "core/completion/validation_repair.h"
#include "core/engine/ai_engine.h"
#include "core/turn/guarded_path_set.h"
#include "core/session/chat_history.h"
#include "core/tracking/task_tracker.h"
#include "core/workspace/file_manager.h"
#include "turn_services_rig.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/temp_dir.h"

namespace zelo::agent {
namespace {

class TurnServicesTest : public test::TempProjectTest, public test::TurnServicesRig {
 protected:
  TurnServicesTest() : TurnServicesRig(project.path()) {}
};

TEST_F(TurnServicesTest, TheGatesAnswerTheExecutorAndTheCompletionGate) {
  requirements::RequestSpec spec;
  spec.required_files = QStringList{"index.html", "about.html"};
  spec.required_html_files = spec.required_files;
  spec.require_multi_page = true;
  turn::GuardedPathSet failed;
  state.on_send(QStringLiteral("site"), spec, failed);

  turn::CompletionServices& completion = services->completion();
  EXPECT_FALSE(completion.get_request_spec_write_block_reason("data.json", "{\"a\": ").isEmpty());
  EXPECT_EQ(completion.should_block_partial_web_recovery("a.html", "<style>x"),
            "Partial web recovery blocked: <style> block is incomplete");
  EXPECT_EQ(completion.missing_required_validation_files(), (QStringList{"about.html", "index.html"}));
  completion.run_request_spec_validation();
  EXPECT_TRUE(completion.has_blocking_request_validation_issues());
  EXPECT_FALSE(completion.build_multi_page_phase_guidance().isEmpty());

  // The gate asks the same findings.
  services->todo().update_todo_list_from_ai("Site", {{"Create index.html", false}});
  const auto gate = services->todo()._can_accept_completion_signal();
  EXPECT_FALSE(gate.ok);
  EXPECT_TRUE(gate.blockers.join("\n").contains("Required file is missing")) << gate.blockers.join("\n").toStdString();
}

// The recovery section of a refused write carries the structured repair
// context, and the repair prompts carry the recovery section: each is built
// from the shared state, so asking either ends (a chain of the two through
// each other once ran until the stack gave out).
TEST_F(TurnServicesTest, ARefusedWriteGivesTheRecoverySectionAndTheRepairPromptWithoutRecursion) {
  turn::GuardedPathSet failed;
  state.on_send(QStringLiteral("Write app.py and index.html"), requirements::RequestSpec{}, failed);
  project.write("index.html", "<html><body><nav class=\"top\" id=\"menu\"></nav></body></html>");
  turn::CompletionServices& completion = services->completion();
  const QString reason = completion.get_request_spec_write_block_reason("app.py", "def broken(:\n    pass\n");
  ASSERT_FALSE(reason.isEmpty());
  completion.remember_blocked_write_request("app.py", reason);

  const QString hint = completion.build_blocked_write_recovery_hint();
  EXPECT_TRUE(hint.startsWith("\nBLOCKED WRITE RECOVERY:\n- Son engellenen dosya: app.py\n")) << hint.toStdString();
  EXPECT_TRUE(hint.contains("STRUCTURED REPAIR CONTEXT:\n- Repair working set: app.py")) << hint.toStdString();
  EXPECT_TRUE(completion.build_blocked_write_correction().startsWith("- Son engellenen dosya: app.py"));

  const QString prompt = services->validation_repair()._build_validation_repair_prompt();
  EXPECT_TRUE(prompt.contains(hint)) << prompt.toStdString();
  EXPECT_TRUE(services->validation_repair()._build_structured_repair_context({"index.html"})
                  .contains("- [index.html] HTML class'lar: top"));
}

// A completion claim the gate refuses counts in the reply's quality record:
// the gate reaches the counters, which are built before it, and the report
// reads the same record.
TEST_F(TurnServicesTest, AClaimTheGateRefusesCountsInTheRepliesQuality) {
  turn::GuardedPathSet failed;
  state.on_send(QStringLiteral("site"), requirements::RequestSpec{}, failed);
  services->quality()._reset_turn_quality_metrics();
  services->todo().update_todo_list_from_ai("Site", {{"Create index.html", false}});
  services->completion().process_task_completions_from_ai({{QStringLiteral("Deploy to the moon"), std::nullopt}});
  ASSERT_TRUE(services->quality().metrics());
  EXPECT_EQ(services->quality().metrics()->task_completions_ignored, 1);
  services->quality()._report_turn_quality_metrics();
  EXPECT_TRUE(ui.lines().join("\n").contains("ignored-completion=1")) << ui.lines().join("\n").toStdString();
}

}  // namespace
}  // namespace zelo::agent
