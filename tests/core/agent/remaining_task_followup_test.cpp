// The remaining-task follow-up: when it is scheduled, the guidance its
// prompt carries for what the reply did, and its body on virtual time.
#include <gtest/gtest.h>

#include "core/agent/cutoff_texts.h"
#include "core/agent/remaining_task_followup.h"
#include "core/tracking/turn_state_host.h"
#include "recording_agent_ui.h"
#include "recording_turn_entry.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/turn_harness.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;

// A fixed discovery pattern; records what it was built from.
class PatternKeys final : public turn::RequestKeys {
 public:
  // Trims and lower-cases, so " X.css " and "x.css" give the same key.
  QString normalize_request_file_key(const QString& path) const override { return path.trimmed().toLower(); }
  // Returns the preset pattern whatever the arguments are and keeps three of them for the test to
  // check. The method is const, hence the mutable fields; each call overwrites what the previous
  // one left.
  QString build_discovery_keyword_pattern(const QString& task_text, const QStringList& extra, int,
                                          bool prioritize) const override {
    asked_task = task_text;
    asked_extra = extra;
    asked_prioritize = prioritize;
    return pattern;
  }
  // Empty by default, and an empty pattern makes miss_discovery_hint return no text, so a test
  // that expects the hint has to set this first.
  QString pattern;
  mutable QString asked_task;
  mutable QStringList asked_extra;
  mutable bool asked_prioritize = false;
};


// One project's follow-up with its collaborators.
struct Scene {
  // Baseline for the tests: a sent request, two open items and a progress text, but no change,
  // skip or miss recorded. Scheduling from this state alone is refused, so each test adds the
  // condition it is about.
  Scene() {
    turn::GuardedPathSet failed;
    h.state.on_send(QStringLiteral("build the site"), requirements::RequestSpec{}, failed);
    h.followups->attach_turn(&entry);
    h.completion.todo_items = std::vector<tracking::TodoItem>{open_item("index.html yaz"), open_item("style.css yaz")};
    h.completion.progress = QStringLiteral("\n\n📊 1/2");
    make(config::HostPlatform::linux);
  }
  // Runs before the members are destroyed. They go in reverse order of declaration, so followup
  // and entry would disappear before h; stopping the workers here keeps a body thread from using
  // them afterwards.
  ~Scene() { h.workers.stop_all(); }

  // Builds the follow-up anew over the same state. A test that changes ports or needs another
  // platform calls this again, while changes to keys, h or ui are seen through the pointers
  // without a rebuild.
  void make(config::HostPlatform platform) {
    RemainingTaskFollowupDeps deps{&h.state, &h.completion, h.followups.get(), &keys, &ui, &h.engine, ports, platform};
    followup = std::make_unique<RemainingTaskFollowup>(std::move(deps));
  }
  // The text doubles as the id, so items in one list need different texts.
  static tracking::TodoItem open_item(const QString& text) {
    tracking::TodoItem item;
    item.id = text;
    item.content = text;
    return item;
  }
  // Schedules for `reply`; when scheduled, runs the timer and answers the
  // prompt the body entered its turn with.
  std::optional<QString> schedule(const QString& reply = QStringLiteral("done with index")) {
    // Three outcomes: nullopt when scheduling is refused, an empty string when it was accepted but
    // no prompt came before the hang guard, otherwise the newest prompt.
    if (!followup->_schedule_remaining_task_followup(reply)) return std::nullopt;
    // Counted before the timer fires, because the body runs on its own thread and may record its
    // prompt at once. With 0 prompts before, the wait is for the first; counting after the advance
    // could wait for a second that never comes.
    const qsizetype before = entry.prompts().size();
    scheduler.advance(1000ms);
    if (!entry.wait_for(before + 1)) return QString();
    return entry.prompts().back();
  }

  // Declaration order matters from here on: the scheduler is built from the clock, and the harness
  // from ui, scheduler and clock.
  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  test::RecordingAgentUi ui;
  test::TurnHarness h{ui, scheduler, clock};
  PatternKeys keys;
  CutoffPorts ports;
  test::RecordingTurnEntry entry;
  std::unique_ptr<RemainingTaskFollowup> followup;
};

class RemainingTaskFollowupTest : public ::testing::Test, public Scene {};

TEST_F(RemainingTaskFollowupTest, TheGuidanceFollowsWhatTheReplyDid) {
  struct Case {
    const char* why;
    std::function<void(Scene&)> setup;
    // Only has to occur somewhere in the prompt, which also holds other text.
    QString guidance;
  };
  const std::vector<Case> cases = {
      {"a stale duplicate of a system follow-up",
       [](Scene& t) {
         // Both a duplicate and a no-op are recorded under a running system follow-up; the
         // duplicate text is the one expected, with the files sorted: b.html, a.html become
         // "a.html, b.html".
         t.h.followups->set_followup_runtime_state(true, QStringLiteral("continuation"));
         t.h.state.update_turn([](turn::TurnScope& s) {
           s.duplicate_write_skips_this_turn = {"b.html", "a.html"};
           s.no_op_skip_files_this_turn = {"x.css"};
         });
       },
       "Önceki turda şu dosya(lar) gereksiz tekrar edildi ve atlandı: a.html, b.html. Bunları tekrar yazma; "
       "doğrudan sıradaki eksik görevi uygula."},
      {"a no-op edit outside a system follow-up",
       [](Scene& t) {
         // Names are trimmed, blanks dropped and the rest sorted: " x.css ", "", "a.css" become
         // "a.css, x.css".
         t.h.state.update_turn([](turn::TurnScope& s) { s.no_op_skip_files_this_turn = {" x.css ", "", "a.css"}; });
       },
       "Önceki turda şu dosya(lar) için no-op bir güncelleme denendi çünkü hedef içerik zaten mevcut: a.css, x.css. "
       "Aynı değişikliği tekrar etme."},
      {"a missed anchor, with the discovery pattern",
       [](Scene& t) {
         // The fake does not derive this from the anchor below; the case checks that the returned
         // pattern ends up quoted in the guidance.
         t.keys.pattern = QStringLiteral("startGame|app");
         t.h.state.update_turn([](turn::TurnScope& s) {
           s.search_replace_miss_files_this_turn = {"app.js"};
           s.search_replace_miss_anchor_texts["app.js"] = QStringList{"function   startGame()\n{", "  "};
         });
       },
       "Önceki turda şu dosya(lar) için SEARCH_REPLACE anchor'ı bulunamadı: app.js. Bu yüzden durma. Aynı büyük "
       "bloğu tekrar arama. Gerekirse yalnız hedef dosyayı bir kez READ_FILE ile aç; sonra okunan satırlardan "
       "birebir kopyalanmış 1-5 satırlık kısa bir anchor ile SEARCH_REPLACE yap. Hedef dosya yeniden "
       "belirsizleştiyse önce TERMINAL discovery kullan ve grep pattern'ini \"startGame|app\" olarak kur. "
       "Pattern'i kaçan anchor metnindeki gerçek literal'lardan türet. Görev zaten karşılandıysa tamamlandı say ve "
       "doğrudan sıradaki eksik görevi uygula."},
      {"a task accepted from the files by the pre-sync",
       [](Scene& t) {
         // No change is recorded here: one accepted task is enough to schedule.
         t.ports.accept_current_task_from_files = [] { return 1; };
         t.make(config::HostPlatform::linux);
       },
       "Önceki turda yeniden yazılmaya çalışılan mevcut dosya tamamlandı sayıldı. Şimdi doğrudan sıradaki eksik "
       "görevi uygula."},
      {"plain progress",
       [](Scene& t) { t.h.state.add_actual_changes(1); },
       "Önceki turda ilerleme kaydedildi. Şimdi doğrudan hedef görevi uygula."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh scene for each case, so marks and the continuation slot of one case can't affect the
    // next.
    Scene t;
    c.setup(t);
    const std::optional<QString> prompt = t.schedule();
    ASSERT_TRUE(prompt.has_value());
    EXPECT_TRUE(prompt->startsWith("Proceed to the next task.")) << prompt->toStdString();
    EXPECT_TRUE(prompt->contains(c.guidance)) << prompt->toStdString();
  }
}

TEST_F(RemainingTaskFollowupTest, TheMissHintBuildsItsPatternFromTheAnchorsThenTheFiles) {
  keys.pattern = QStringLiteral("x");
  h.state.update_turn([](turn::TurnScope& s) {
    // Whitespace runs collapse, duplicates merge and blanks go, so these three anchors leave a
    // single "one two". Anchors follow the order of the files passed in, hence "three" from a.js
    // comes first, and the file names come last.
    s.search_replace_miss_anchor_texts["b.js"] = QStringList{"  one\t two ", "one two", ""};
    s.search_replace_miss_anchor_texts["a.js"] = QStringList{"three"};
  });
  // The text of this next task is what the pattern builder receives as its task text.
  h.completion.next_task = turn::NextTaskInfo{2, "style.css yaz", "style.css", false};
  EXPECT_EQ(followup->miss_discovery_hint({"a.js", "b.js"}),
            " Hedef dosya yeniden belirsizleştiyse önce TERMINAL discovery kullan ve grep pattern'ini \"x\" olarak "
            "kur. Pattern'i kaçan anchor metnindeki gerçek literal'lardan türet.");
  EXPECT_EQ(keys.asked_extra, (QStringList{"three", "one two", "a.js", "b.js"}));
  EXPECT_TRUE(keys.asked_prioritize);
  EXPECT_EQ(keys.asked_task, "style.css yaz");

  // Only the follow-up is rebuilt, so the recorded anchors remain; c.js simply has none among
  // them.
  make(config::HostPlatform::windows);
  EXPECT_TRUE(followup->miss_discovery_hint({"c.js"}).contains("Select-String pattern'ini \"x\""));
  EXPECT_FALSE(keys.asked_prioritize) << "no anchors: the files are not preferred";
  keys.pattern.clear();
  EXPECT_EQ(followup->miss_discovery_hint({"c.js"}), "");
}

TEST_F(RemainingTaskFollowupTest, NothingIsScheduledWithoutProgressOrOpenTasks) {
  EXPECT_FALSE(schedule()) << "no change, duplicate, no-op, miss or accepted task";
  // A refusal must leave no timer behind.
  EXPECT_EQ(scheduler.pending(), 0u);

  // Satisfies the progress condition for the rest of the test, so each check below fails for the
  // one condition it breaks.
  h.state.add_actual_changes(1);
  h.completion.todo_items = std::vector<tracking::TodoItem>{};
  EXPECT_FALSE(schedule()) << "no open task";
  h.completion.todo_items = std::vector<tracking::TodoItem>{open_item("a")};
  h.completion.progress.clear();
  EXPECT_FALSE(schedule()) << "no progress text";
  h.completion.progress = QStringLiteral("p");
  EXPECT_FALSE(schedule("<ALL_TASKS_COMPLETED>")) << "the reply says it is done and nothing refused it";
  h.state.set_continuation_stop_requested(true);
  EXPECT_FALSE(schedule()) << "a stop was requested";
  h.state.set_continuation_stop_requested(false);
  // Comes last because the claimed slot stays taken and would refuse every later attempt.
  ASSERT_TRUE(h.state.try_claim_continuation_slot());
  EXPECT_FALSE(followup->_schedule_remaining_task_followup("x")) << "the slot is taken";
}

TEST_F(RemainingTaskFollowupTest, ARefusedCompletionSignalSchedulesOnce) {
  h.state.add_actual_changes(1);
  // Without this mark the same reply schedules nothing, as the previous test shows.
  h.state.turn_state()._completion_turn_state()->mark_blocked();
  const std::optional<QString> prompt = schedule("<ALL_TASKS_COMPLETED>");
  ASSERT_TRUE(prompt);
  EXPECT_FALSE(h.state.turn_state()._completion_turn_state()->blocked_remaining_tasks()) << "the mark is consumed";
  h.state.on_turn_start();  // the follow-up's turn frees the slot
  EXPECT_FALSE(schedule("<ALL_TASKS_COMPLETED>")) << "the same refusal does not schedule again";
}

TEST_F(RemainingTaskFollowupTest, TheUnblockedModeContinuesWhileAnItemIsOpen) {
  // No change is recorded: in this mode an open item is enough.
  h.completion.unblocked = true;
  const std::optional<QString> prompt = schedule();
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->startsWith("Continue."));
  EXPECT_TRUE(prompt->contains(cutoff_texts::kUnblockedGuidance.toString()));
  // Frees the slot the first follow-up took, so the refusal below comes from the empty list.
  h.state.on_turn_start();
  h.completion.todo_items = std::vector<tracking::TodoItem>{};
  EXPECT_FALSE(schedule());
}

TEST_F(RemainingTaskFollowupTest, AValidationNoOpStopEndsTheWork) {
  h.state.add_actual_changes(1);
  // The returned text is the reason shown to the user, and returning one ends the work despite the
  // recorded change.
  ports.should_stop_validation_noop_followup = [] { return std::optional<QString>("no change in 3 repairs"); };
  make(config::HostPlatform::linux);
  EXPECT_FALSE(schedule());
  EXPECT_TRUE(h.state.continuation_stop_requested());
  EXPECT_TRUE(ui.lines().contains("update|⛔ no change in 3 repairs\n|warning"));
  EXPECT_TRUE(ui.lines().contains("enable"));
}

TEST_F(RemainingTaskFollowupTest, TheBodyGivesUpOnAStopAndOtherwiseFreesTheLockedTarget) {
  h.state.add_actual_changes(1);
  h.followups->set_followup_locked_target_file("index.html");
  ASSERT_TRUE(followup->_schedule_remaining_task_followup("r"));
  // The stop falls between scheduling and the timer, so it is the launch that has to notice it.
  h.state.on_stop();
  // The launch on the timer drops it; the body never enters a turn.
  scheduler.advance(1000ms);
  EXPECT_EQ(h.workers.count(), 0u) << "no thread was started";
  EXPECT_TRUE(entry.prompts().isEmpty());

  // A new request and a free slot undo the stop above, so the second half can schedule again.
  h.state.on_request_turn_start();
  h.state.release_continuation_slot();
  // Left set on purpose: the follow-up must still enter its turn and clear the event.
  h.engine.stop_event().set();
  ASSERT_TRUE(schedule("r"));
  // schedule() returns as soon as the prompt is recorded, so these checks need the target freed
  // and the event cleared before the body enters its turn.
  EXPECT_EQ(h.followups->get_explicit_followup_locked_target_file(), "");
  EXPECT_FALSE(h.engine.stop_event().is_set());
}

}  // namespace
}  // namespace zelo::agent
