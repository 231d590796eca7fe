// The repair loop end to end: a scripted model, the real turn, reply
// executor, follow-up slot and request-spec validator on a temporary
// project. The post-reply scheduler and the validation answers are the
// small stand-ins below (the validator run as the validation step does).
#include <gtest/gtest.h>

#include <condition_variable>

#include "core/agent/atomic_reply_executor.h"
#include "core/agent/cutoff_continuations.h"
#include "core/agent/truncation_recovery.h"
#include "core/turn/path_keys.h"
#include "core/agent/read_tool_steps.h"
#include "core/agent/search_replace_fallback.h"
#include "core/agent/terminal_tool_steps.h"
#include "core/agent/turn_quality.h"
#include "core/completion/validation_repair.h"
#include "core/completion/validation_repair_sources.h"
#include "core/engine/chat_context_policy.h"
#include "core/requirements/requested_work_compiler.h"
#include "core/requirements/workspace_validator.h"
#include "core/session/created_files_log.h"
#include "core/workspace/file_manager.h"
#include "core/agent/recording_agent_ui.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "support/turn_harness.h"

namespace zelo::completion {
namespace {

using requirements::SpecValidationIssue;

// The validation step: the request-spec validator over the project after
// every reply; the completion gate opens when nothing blocks.
class ValidatingCompletion final : public turn::NullCompletionServices {
 public:
  explicit ValidatingCompletion(workspace::FileManager& files) : files_(files) {}
  // Has to be called before the turn starts, as send() does, because the validation reads spec_
  // without taking the lock.
  void set_spec(std::shared_ptr<const requirements::RequestSpec> spec) { spec_ = std::move(spec); }

  void run_request_spec_validation() override {
    requirements::WorkspaceSpecValidator validator;
    // A file that cannot be read is reported to the validator as nullopt, which keeps it distinct
    // from an empty file.
    const auto report = validator.validate(spec_.get(), [this](const QString& path) -> std::optional<QString> {
      auto text = files_.read_file(path);
      if (!text) return std::nullopt;
      return *text;
    });
    // Taken after the validation, so threads asking for blockers do not wait while project files
    // are read.
    std::lock_guard lock(mutex_);
    // Each run replaces the whole list, so a repaired page drops out without any separate
    // clearing.
    blocking_ = report.blocking_issues();
  }
  QString finalize_all_tasks_completed_signal(const QString& message) override {
    {
      std::lock_guard lock(mutex_);
      // Stores whether the last validation was clean at the moment of the claim. The value is kept
      // per claim because a later validation overwrites blocking_.
      finalized.push_back(blocking_.empty());
      (void)message;
    }
    cv_.notify_all();
    return {};
  }
  // This and the next two queries go through blocking(), which takes the lock itself. They must
  // not be called with mutex_ held, since std::mutex is not recursive.
  bool has_blocking_request_validation_issues() const override { return !blocking().empty(); }
  bool can_accept_completion_signal() override { return blocking().empty(); }
  QStringList validation_blocker_file_paths() const override {
    QStringList out;
    for (const auto& issue : blocking()) out << issue.file_path;
    return out;
  }
  // Returns a copy made under the lock, so callers can iterate while another thread stores a new
  // report.
  std::vector<SpecValidationIssue> blocking() const {
    std::lock_guard lock(mutex_);
    return blocking_;
  }
  // Waits for the `count`th completion claim (true: it found nothing blocking).
  std::optional<bool> wait_for_claim(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate looks at the stored claims, so one that arrived before the wait is found as
    // well. A timeout gives nullopt, which a test can tell from a claim that found blockers.
    if (!cv_.wait_for(lock, test::kHangGuard, [&] { return finalized.size() >= count; })) return std::nullopt;
    return finalized[count - 1];
  }

 private:
  workspace::FileManager& files_;
  std::shared_ptr<const requirements::RequestSpec> spec_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SpecValidationIssue> blocking_;
  std::vector<bool> finalized;
};

// Hands the repair the same blocker list the completion gate uses, so the two cannot disagree
// about what still blocks.
class ValidatorSources final : public NullValidationRepairSources {
 public:
  explicit ValidatorSources(const ValidatingCompletion& checks) : checks_(checks) {}
  std::vector<SpecValidationIssue> blocking_request_validation_issues() const override { return checks_.blocking(); }
  QStringList blocker_strings_for_file(const QString& path) const override {
    QStringList out;
    for (const auto& issue : checks_.blocking()) {
      // Both paths go through the same key function, so they are compared in its form and not as
      // spelled.
      if (requirements::followup_file_key(issue.file_path) == requirements::followup_file_key(path))
        out << issue.to_display_string();
    }
    return out;
  }

 private:
  const ValidatingCompletion& checks_;
};

// The post-reply schedulers as the read follow-ups will run them.
class RepairSchedulerSteps final : public agent::ReadToolSteps {
 public:
  // Set by the fixture's constructor: the executor needs these steps before the repair object
  // exists. It must be set before the first reply is executed.
  ValidationRepair* repair = nullptr;
  bool should_ignore_followup_todo_lists() override { return false; }
  void run_read_stage(const agent::ReplyCollections&) override {}
  void handle_verification_driven_followup(const QString&) override {}
  void run_post_operation_followup_schedulers(const QString& reply) override {
    repair->_schedule_validation_repair_followup(reply);
  }
  void note_read_backed_search_replace_support(const QString&, const QString&) override {}
};

// Without navigation the header is exactly "<header>", a line break and "</header>". The scripted
// repair searches for that text, so a change here has to be made there too.
QString site_page(const QString& title, bool with_nav) {
  const QString nav = with_nav ? QStringLiteral("<nav><a href=\"index.html\">Ana Sayfa</a> <a href=\"about.html\">"
                                                "Hakkında</a> <a href=\"contact.html\">İletişim</a></nav>\n")
                               : QString();
  return QStringLiteral("<!DOCTYPE html>\n<html lang=\"tr\">\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n"
                        "</head>\n<body>\n<header>\n%2</header>\n<main><h1>%1</h1><p>İçerik</p></main>\n"
                        "<footer><p>2026</p></footer>\n</body>\n</html>\n")
      .arg(title, nav);
}

// The two-argument arg() replaces both places in one pass, so a percent sign with a digit inside
// the content is not taken for a placeholder.
QString write_call(const QString& path, const QString& content) {
  return QStringLiteral("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">%1</parameter>"
                        "<parameter name=\"content\">%2</parameter></call>\n")
      .arg(path, content);
}

// Most members hold pointers or references to members declared above them, so the declaration
// order is the construction order and cannot be shuffled freely.
class ValidationRepairFlowTest : public test::TempProjectTest {
 protected:
  ValidationRepairFlowTest() {
    // The turn takes the follow-up controller as a dependency, so the link back can be made only
    // after both exist.
    followups.attach_turn(turn.get());
    steps.repair = &repair;
  }
  // Stops the workers while the members are still alive, because the repair turn runs on a worker
  // thread and uses them.
  ~ValidationRepairFlowTest() override { workers.stop_all(); }

  // Carries a prompt through the steps before a turn and then runs the turn's task directly. The
  // validator and the agent state get the same compiled specification, so the gate judges what the
  // state holds as the request. The prompt must be in the history before the turn starts.
  void send(const QString& prompt) {
    auto spec = std::make_shared<requirements::RequestSpec>(requirements::RequestSpecCompiler().compile(prompt));
    completion.set_spec(spec);
    turn::GuardedPathSet failed;
    state.on_send(prompt, *spec, failed);
    state.on_send_prompt();
    history.append_numbered(
        session::ChatMessage::user_turn(prompt, "builder", QString(), std::nullopt, std::nullopt, 1));
    state.on_request_turn_start();
    turn->_ai_chat_task(agent::TurnEntry{prompt, "builder", std::nullopt, std::nullopt}, shutdown);
  }

  workspace::FileManager files{project.path()};
  turn::AgentState state;
  session::ChatHistory history;
  test::RecordingAgentUi ui;
  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  agent::WorkerThreads workers;
  agent::WindowMirror mirror;
  test::ScriptedChatEngine model;
  ValidatingCompletion completion{files};
  ValidatorSources sources{completion};
  // The request text is fetched from the state at each use, so it follows what send() stored after
  // construction.
  turn::PathKeys keys{{&state, &files, &history, [this] { return state.original_user_request(); }}};
  agent::TurnQuality quality{{&state, &completion, &keys, &history, &ui}};
  agent::FollowupController followups{{&state, &completion, &keys, &workers, &scheduler}};
  agent::NullSearchReplaceFallback fallback;
  agent::NullTerminalToolSteps terminal;
  RepairSchedulerSteps steps;
  session::CreatedFilesLog created;
  agent::AtomicReplyExecutor executor{agent::ExecutorServices{&state, &history, &ui, &files, &completion, &quality,
                                                              &followups, &keys, &fallback, &terminal, &steps,
                                                              &created}};
  test::FakeTurnContext context;
  agent::TruncationRecovery recovery{
      agent::ExecutorServices{&state, &history, &ui, &files, &completion, &quality, &followups}, agent::CutoffPorts{}};
  agent::CutoffContinuationTurns cutoffs{
      agent::CutoffContinuationDeps{&state, &model, &completion, &followups, &recovery, {}}};
  common::StopEvent shutdown;
  // Built by a lambda run at this point of the member order, when the model, executor and cutoffs
  // it points to already exist. The project snapshot is answered with nullopt.
  std::unique_ptr<agent::TurnEngine> turn = [this] {
    agent::TurnEngineDeps deps;
    deps.engine = &model;
    deps.state = &state;
    deps.history = &history;
    deps.ui = &ui;
    deps.workers = &workers;
    deps.mirror = &mirror;
    deps.completion = &completion;
    deps.executor = &executor;
    deps.cutoffs = &cutoffs;
    deps.context = &context;
    deps.followups = &followups;
    deps.quality = &quality;
    deps.clock = &clock;
    deps.store_project_snapshot = [] { return std::optional<QString>(); };
    return std::make_unique<agent::TurnEngine>(std::move(deps));
  }();
  // Comes after everything it points to. The executor still reaches it, through the pointer in
  // steps, when the post-reply schedulers run.
  ValidationRepair repair{{&state, &completion, &sources, &followups, &ui, &keys, &model.stop_event(),
                           project_file_reader(&files),
                           [](const QString& type) { return engine::get_prompt_budget_chars(type, 16000); }}};
};

TEST_F(ValidationRepairFlowTest, AClaimWithAPageWithoutNavigationGetsOneRepairTurnAndTheNextClaimEndsTheRequest) {
  // The first reply writes all three pages, leaves the navigation out of about.html and claims
  // completion in the same breath, so the claim meets a blocker the validator has just found.
  model.script(test::ScriptedTurn::reply(
      {write_call("index.html", site_page("Ana Sayfa", true)), write_call("about.html", site_page("Hakkında", false)),
       write_call("contact.html", site_page("İletişim", true)), "<ALL_TASKS_COMPLETED>Site hazır</ALL_TASKS_COMPLETED>"}));
  // The search text is the empty header that site_page writes without navigation. The reply claims
  // completion again, which gives the second claim to wait for.
  const QString fix = QStringLiteral(
      "<call name=\"SEARCH_REPLACE\"><parameter name=\"file_path\">about.html</parameter>"
      "<parameter name=\"search\"><header>\n</header></parameter><parameter name=\"replace\"><header>\n"
      "<nav><a href=\"index.html\">Ana Sayfa</a> <a href=\"about.html\">Hakkında</a> <a href=\"contact.html\">"
      "İletişim</a></nav>\n</header></parameter></call>\n<ALL_TASKS_COMPLETED>Düzeltildi</ALL_TASKS_COMPLETED>");
  // Two replies are scripted, one for the user's turn and one for the repair turn.
  model.script(test::ScriptedTurn::reply({fix}));

  send("index.html, about.html ve contact.html sayfalarından oluşan çok sayfalı bir site yap; sayfalar birbirine "
       "navigation ile bağlansın.");
  ASSERT_EQ(completion.wait_for_claim(1), std::optional(false));
  const auto blockers = completion.blocking();
  // Fatal, because blockers.front() is used below.
  ASSERT_FALSE(blockers.empty());
  for (const auto& b : blockers) EXPECT_EQ(b.file_path, "about.html") << b.to_display_string().toStdString();
  // The expected line says one blocker, so a second problem on the page would fail here too.
  ASSERT_TRUE(ui.wait_for("update|🔍 Validation repair mode: 1 blocker bulundu. İlk blocker: " +
                          blockers.front().to_display_string() + "\n|system"));
  // The repair turn waits on the fake scheduler, so nothing runs until the clock is moved and the
  // first claim can be examined undisturbed.
  EXPECT_EQ(scheduler.pending(), 1u);

  // Moving the clock by 1000 ms makes the pending follow-up due, and its turn then runs on a
  // worker thread.
  scheduler.advance(std::chrono::milliseconds(1000));
  ASSERT_EQ(completion.wait_for_claim(2), std::optional(true));
  workers.stop_all();  // the repair turn's thread has ended
  EXPECT_TRUE(completion.blocking().empty());
  // One call for the request and one for the repair. Together with the empty scheduler below, this
  // shows that the clean second claim started no further round.
  EXPECT_EQ(model.calls().size(), 2u);
  EXPECT_EQ(scheduler.pending(), 0u);
  EXPECT_TRUE(files.read_file("about.html").value().contains("<nav>"));
  // The last message of the second call is the prompt the repair built, not the user's text.
  const auto last = model.calls().back().messages.back();
  EXPECT_TRUE(last.content.startsWith("Validation blockers remain.")) << last.content.toStdString();
}

}  // namespace
}  // namespace zelo::completion
