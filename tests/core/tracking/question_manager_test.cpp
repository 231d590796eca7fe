/*
 * Exercises a blocking exchange in which one thread sits in an ask call while the response comes
 * from another thread or from inside the UI callback. The question id links the two sides: tests
 * take it from the pending list or from the request given to the callback, then pass it to
 * submit_response. An ask ends with an answer or, at its time-out, with an empty optional, and
 * either way the question must be gone from the pending list afterwards. Some tests wait on the
 * real clock, others use a fake clock that they advance by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <QSet>

#include "core/tracking/interactive_options_manager.h"
#include "support/fake_clock.h"
#include "support/hang_guard.h"
#include "support/wait_until.h"
#include "support/pending_question.h"
#include "support/named_log_capture.h"

using namespace zelo;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using tracking::InteractiveOptionsManager;
using tracking::OptionType;
using tracking::QuestionRequest;
using test::wait_for_pending;

namespace {

// The second entry has no description or emoji, so a request built from this list also shows that
// both fields fall back to empty strings.
const ordered_json kColours = ordered_json::array({
    {{"id", "red"}, {"label", "Kırmızı"}, {"description", "Sıcak"}, {"emoji", "🔴"}},
    {{"id", "blue"}, {"label", "Mavi"}},
});

// Runs `ask` on a worker thread and hands back its answer.
template <typename Ask>
auto ask_on_worker(Ask ask) {
  using Result = decltype(ask());
  // The worker outlives this call, so the lambda and the caller share ownership of the result. It
  // is written without a lock and may be read only after the worker has been joined. The outer
  // optional says that the ask returned; for ask_user the inner one says whether it was answered.
  auto result = std::make_shared<std::optional<Result>>();
  std::thread worker([ask, result] { *result = ask(); });
  return std::make_pair(std::move(worker), result);
}

}  // namespace

TEST(QuestionManager, WithoutCallbackTheAskTimesOutAndLeavesNothingPending) {
  test::NamedLogCapture log("interactive_options");
  InteractiveOptionsManager manager;
  const auto started = std::chrono::steady_clock::now();
  // The capture has to surround the ask, because the notice about the missing callback is printed
  // during that call.
  testing::internal::CaptureStdout();
  const auto answer = manager.ask_user("Devam edilsin mi?", kColours, OptionType::SINGLE, 1);
  const std::string console = testing::internal::GetCapturedStdout();
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_NE(console.find("[DEBUG] No UI callback set!\n"), std::string::npos);
  EXPECT_FALSE(answer.has_value());
  // The lower bound shows that the ask really sat out its 1 s limit instead of returning at once
  // for want of a callback.
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, test::kHangGuard) << "ended by its time-out";
  EXPECT_TRUE(manager.get_pending_questions().empty());
  EXPECT_TRUE(log.contains("warning|[SECURITY] Question timeout: q_"));
}

TEST(QuestionManager, AnswerFromAnotherThreadEndsTheWait) {
  test::NamedLogCapture log("interactive_options");
  InteractiveOptionsManager manager;
  std::vector<QuestionRequest> shown;
  // The vector has no lock, so it is inspected only after the worker has been joined.
  manager.set_ui_callback([&](const QuestionRequest& request) { shown.push_back(request); });
  auto [worker, result] = ask_on_worker([&] { return manager.ask_user("Renk?", kColours); });

  const auto pending = wait_for_pending(manager);
  ASSERT_TRUE(pending.has_value());
  const auto submitted = std::chrono::steady_clock::now();
  manager.submit_response(pending->question_id, "blue");
  worker.join();
  // The question's own time-out (300 s) is longer than the hang guard.
  EXPECT_LT(std::chrono::steady_clock::now() - submitted, test::kHangGuard);

  ASSERT_TRUE(result->has_value());
  ASSERT_TRUE(result->value().has_value());
  EXPECT_EQ(*result->value(), "blue");
  EXPECT_TRUE(manager.get_pending_questions().empty());
  EXPECT_TRUE(log.contains("info|[SECURITY] User response received: " + pending->question_id.toStdString() + " = blue"));

  // The callback saw the registered request, options in order with their defaults.
  ASSERT_EQ(shown.size(), 1u);
  const QuestionRequest& request = shown[0];
  EXPECT_EQ(request.question_id, pending->question_id);
  EXPECT_TRUE(request.question_id.startsWith("q_"));
  EXPECT_EQ(request.question, QString("Renk?"));
  EXPECT_EQ(request.option_type, OptionType::SINGLE);
  EXPECT_FALSE(request.allow_multiple);
  EXPECT_EQ(request.timeout_seconds, 300);
  ASSERT_EQ(request.options.size(), 2u);
  EXPECT_EQ(request.options[0], (tracking::UserOption{"red", "Kırmızı", "Sıcak", "🔴"}));
  EXPECT_EQ(request.options[1], (tracking::UserOption{"blue", "Mavi", "", ""}));
}

TEST(QuestionManager, FakeClockTimeOutAndIgnoredAnswers) {
  test::FakeClock clock;
  InteractiveOptionsManager manager(clock);
  auto [worker, result] = ask_on_worker([&] { return manager.ask_user("Soru?", ordered_json::array(), OptionType::TEXT, 60); });
  const auto pending = wait_for_pending(manager);
  ASSERT_TRUE(pending.has_value());
  // The number in the id comes from the fake clock, which is why the exact text can be expected
  // here.
  EXPECT_EQ(pending->question_id, QString("q_1767225600000"));

  test::NamedLogCapture log("interactive_options");
  manager.submit_response("q_unknown", "x");       // not pending: ignored, not logged
  manager.submit_response(pending->question_id, nullptr);  // no answer: still waiting
  EXPECT_FALSE(log.contains("q_unknown"));
  // Real time passes while the fake clock stands still. A worker wrongly woken by the null answer
  // would finish in this pause and remove its question, which the size check would reveal.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(manager.get_pending_questions().size(), 1u);

  // One second past the 60 s limit. The ask measures its time-out by the fake clock, so this step,
  // not real waiting, lets the worker return.
  clock.advance(61s);
  worker.join();
  EXPECT_FALSE(result->value().has_value());
  EXPECT_TRUE(manager.get_pending_questions().empty());
  // A late answer for the timed-out id is dropped.
  manager.submit_response(pending->question_id, "late");
  EXPECT_TRUE(manager.get_pending_questions().empty());
}

TEST(QuestionManager, RequestShapePerOptionType) {
  InteractiveOptionsManager manager;
  std::vector<QuestionRequest> shown;
  // Answering from the callback: the answer is there before the wait starts.
  manager.set_ui_callback([&](const QuestionRequest& request) {
    shown.push_back(request);
    // The answer is submitted while the ask that raised the question is still running, so the
    // manager must not hold a lock during the callback that submit_response also needs.
    manager.submit_response(request.question_id, ordered_json::array({"red", "blue"}));
  });
  EXPECT_EQ(*manager.ask_multiple_choice("Hangileri?", kColours, 5), ordered_json::array({"red", "blue"}));
  // Only the request is of interest here. The callback answers with the same array as before, and
  // the returned value is not looked at.
  manager.ask_text_input("Adınız?", 5);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].option_type, OptionType::MULTIPLE);
  EXPECT_TRUE(shown[0].allow_multiple);
  EXPECT_EQ(shown[0].timeout_seconds, 5);
  EXPECT_EQ(shown[1].option_type, OptionType::TEXT);
  EXPECT_FALSE(shown[1].allow_multiple);
  EXPECT_TRUE(shown[1].options.empty());
  EXPECT_STREQ(tracking::option_type_value(OptionType::CONFIRM), "confirm");
}

TEST(QuestionManager, MalformedOptionsRegisterNothing) {
  InteractiveOptionsManager manager;
  int shown = 0;
  manager.set_ui_callback([&](const QuestionRequest&) { ++shown; });
  // In order: an entry that is a plain string, an entry without a label, an entry without an id,
  // and an object where the list should be.
  const ordered_json bad[] = {
      ordered_json::array({"red"}),
      ordered_json::array({{{"id", "red"}}}),
      ordered_json::array({{{"label", "Kırmızı"}}}),
      ordered_json{{"id", "red"}, {"label", "x"}},
  };
  // A question that did get registered would time out after 5 s, as the callback never answers,
  // and give the same empty optional. The call counter below is what tells a refusal from a
  // time-out.
  for (const auto& options : bad) EXPECT_FALSE(manager.ask_user("?", options, OptionType::SINGLE, 5).has_value());
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(manager.get_pending_questions().empty());
}

TEST(QuestionManager, LaterCallbackReplacesTheEarlierOne) {
  InteractiveOptionsManager manager;
  int first = 0, second = 0;
  manager.set_ui_callback([&](const QuestionRequest&) { ++first; });
  // Only this callback submits an answer, so the ask can return "red" only if it was the one
  // called.
  manager.set_ui_callback([&](const QuestionRequest& r) {
    ++second;
    manager.submit_response(r.question_id, "red");
  });
  EXPECT_EQ(*manager.ask_single_choice("Renk?", kColours, 5), "red");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(QuestionManager, ConfirmMapsAnswers) {
  struct Case {
    ordered_json answer;  // null: no answer (time-out)
    // There are three outcomes: "yes" gives true, "no" and the unrelated "belki" give false, and
    // an empty text or no answer gives no value. Callers must not read a missing value as a
    // refusal.
    std::optional<bool> expected;
  } cases[] = {
      {"yes", true}, {"no", false}, {"belki", false}, {"", std::nullopt}, {nullptr, std::nullopt},
  };
  // ask_confirm takes no manager argument and asks through this shared instance, so the callback
  // has to be set here.
  auto& manager = tracking::get_interactive_manager();
  for (const auto& c : cases) {
    std::vector<QuestionRequest> shown;
    manager.set_ui_callback([&](const QuestionRequest& request) {
      shown.push_back(request);
      // For the null case this call does not count as an answer, so the ask goes on to its 1 s
      // time-out.
      manager.submit_response(request.question_id, c.answer);
    });
    const auto started = std::chrono::steady_clock::now();
    // An answer ends the wait, long before the question's time-out of
    // 300 s, which is longer than the hang guard; no answer waits for the
    // time-out of 1 s.
    EXPECT_EQ(tracking::ask_confirm("Silinsin mi?", c.answer.is_null() ? 1 : 300), c.expected) << c.answer.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - started, test::kHangGuard);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].option_type, OptionType::CONFIRM);
    ASSERT_EQ(shown[0].options.size(), 2u);
    EXPECT_EQ(shown[0].options[0], (tracking::UserOption{"yes", "Evet", "Onayla", "✅"}));
    EXPECT_EQ(shown[0].options[1], (tracking::UserOption{"no", "Hayır", "Reddet", "❌"}));
  }
  // The shared manager outlives this test, while the last callback refers to loop locals that are
  // gone by now. It is removed so that no later question can call it.
  manager.set_ui_callback({});
}

TEST(QuestionManagerConcurrent, QuestionsInTheSameMillisecondGetTheirOwnAnswers) {
  test::FakeClock clock;  // frozen: every question is registered in the same millisecond
  InteractiveOptionsManager manager(clock);
  constexpr int kAskers = 8;
  std::vector<std::thread> askers;
  // Sized before the threads start, so the elements never move and each thread writes only its own
  // one. They are read after the joins.
  std::vector<std::optional<ordered_json>> answers(kAskers);
  for (int i = 0; i < kAskers; ++i) {
    // The index is captured by value because the loop variable changes while the threads are
    // starting.
    askers.emplace_back([&, i] {
      answers[i] = manager.ask_user(QString("Soru %1").arg(i), ordered_json::array(), OptionType::TEXT, 30);
    });
  }
  // Answer each question with its own text once all are pending.
  std::vector<QuestionRequest> pending;
  // The condition also stores the list it measured, so the checks and the answering loop below
  // work on the same snapshot.
  test::wait_until([&] { return static_cast<int>((pending = manager.get_pending_questions()).size()) >= kAskers; });
  ASSERT_EQ(static_cast<int>(pending.size()), kAskers);
  QSet<QString> ids;
  for (const auto& request : pending) {
    ids.insert(request.question_id);
    // Each question is answered with its own text, so a mix-up shows: asker 3 must get "Soru 3"
    // back and nothing else.
    manager.submit_response(request.question_id, request.question.toStdString());
  }
  // The set drops duplicates, so a size of 8 proves that no two questions share an id although the
  // clock never moved.
  EXPECT_EQ(ids.size(), kAskers);
  for (auto& t : askers) t.join();
  for (int i = 0; i < kAskers; ++i) {
    ASSERT_TRUE(answers[i].has_value());
    EXPECT_EQ(*answers[i], QString("Soru %1").arg(i).toStdString());
  }
  EXPECT_TRUE(manager.get_pending_questions().empty());
}
