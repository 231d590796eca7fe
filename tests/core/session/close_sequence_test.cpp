// The close as stop signals drive it, step by step from named states: a
// signal never drops unsaved text without the user's answer, a further
// signal while anything is open keeps the text and ends, and a close under
// way ends at once.
#include "core/session/close_sequence.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelo::session {
namespace {

using Seq = CloseSequence;

// Feeds events to a CloseSequence and compares the step it answers with the expected one, as text.
// The usual path is signal, then stop_close, then answered if the step was to ask; the caller
// reports back with close_begins when a close starts, or stop_cancelled when it could not go
// through. The sequence decides and remembers a state but does not save or close anything itself,
// so the tests need no window. What a call answers depends on the events before it, so their order
// is part of each case. The three name overloads turn the three result types into one type that a
// single table can hold.
std::string name(Seq::OnSignal step) {
  switch (step) {
    case Seq::OnSignal::EndProcess: return "end process";
    case Seq::OnSignal::CancelQuestion: return "cancel question";
    case Seq::OnSignal::CloseKeepingText: return "close keeping text";
    case Seq::OnSignal::CancelDialogThenClose: return "cancel dialog, then close";
    case Seq::OnSignal::Close: return "close";
  }
  // Reached by a value the switch does not name. "?" matches no expected step, so such a value
  // fails the comparison. Leaving out a default also lets a compiler warn when an enumerator is
  // added and not handled.
  return "?";
}
// Some texts also occur in the other overloads, such as "close keeping text". They cannot be
// confused, because each event calls one known method.
std::string name(Seq::StopClose step) {
  switch (step) {
    case Seq::StopClose::Nothing: return "nothing";
    case Seq::StopClose::WaitForDialog: return "wait for dialog";
    case Seq::StopClose::CloseKeepingText: return "close keeping text";
    case Seq::StopClose::CloseRoad: return "close road";
    case Seq::StopClose::Ask: return "ask";
    case Seq::StopClose::KeepTextAndEnd: return "keep text and end";
  }
  return "?";
}
std::string name(Seq::AfterAnswer step) {
  switch (step) {
    case Seq::AfterAnswer::KeepTextAndEnd: return "keep text and end";
    case Seq::AfterAnswer::CloseKeepingText: return "close keeping text";
    case Seq::AfterAnswer::SaveThenClose: return "save, then close";
    case Seq::AfterAnswer::CloseRoad: return "close road";
    case Seq::AfterAnswer::Cancelled: return "cancelled";
  }
  return "?";
}

// One event given to the sequence and the step it answers ("" when the
// event answers nothing).
struct Event {
  // Takes the sequence by reference, since each event must act on the state the earlier ones left
  // behind.
  std::function<std::string(Seq&)> act;
  std::string step;
};
Event signal(bool dialog_open, std::string step) {
  // dialog_open is captured by value: the event is run long after this helper has returned, when a
  // reference would dangle.
  return {[dialog_open](Seq& s) { return name(s.signal(dialog_open)); }, std::move(step)};
}
Event stop_close(bool dialog_open, bool unsaved, std::string step) {
  return {[=](Seq& s) { return name(s.stop_close(dialog_open, unsaved)); }, std::move(step)};
}
Event answered(std::optional<StopAnswer> answer, std::string step) {
  // nullopt means that the question ended without an answer. It is not the same as
  // StopAnswer::Cancel: asked in the ordinary way, nullopt closes keeping the text, while Cancel
  // keeps the window open.
  return {[answer](Seq& s) { return name(s.answered(answer)); }, std::move(step)};
}
// The method answers nothing, so the lambda returns an empty string to fit the common type, and
// the comparison holds trivially. The event matters for the steps after it.
Event stop_cancelled() {
  return {[](Seq& s) {
            s.stop_cancelled();
            return std::string();
          },
          ""};
}
// Marks the point from which a close is under way. After it a signal answers "end process" and
// stop_close answers "nothing", even with unsaved text.
Event close_begins() {
  return {[](Seq& s) {
            s.close_begins();
            return std::string();
          },
          ""};
}

TEST(CloseSequence, EachRoadOfAStopTakesItsSteps) {
  // Names for the bare bool arguments, so that the table can be read. "Nothing unsaved" is written
  // !kUnsaved.
  constexpr bool kDialog = true;
  constexpr bool kNoDialog = false;
  constexpr bool kUnsaved = true;
  struct Case {
    const char* road;
    std::vector<Event> events;
    CloseState end;
  };
  // The same call gets different steps by state: signal without a dialog answers "close" at first,
  // but "close keeping text" once a stop was cancelled. Save and Discard end in Running, because
  // an answer alone does not start the close; that takes close_begins.
  const Case cases[] = {
      {"nothing unsaved: the signal closes, a further one ends at once",
       {signal(kNoDialog, "close"), stop_close(kNoDialog, !kUnsaved, "close road"), close_begins(),
        signal(kNoDialog, "end process"), stop_close(kNoDialog, kUnsaved, "nothing")},
       CloseState::Closing},
      {"unsaved, nobody answers: the text is kept",
       {signal(kNoDialog, "close"), stop_close(kNoDialog, kUnsaved, "ask"),
        answered(std::nullopt, "close keeping text")},
       CloseState::Running},
      {"unsaved, Save", {signal(kNoDialog, "close"), stop_close(kNoDialog, kUnsaved, "ask"),
                         answered(StopAnswer::Save, "save, then close")},
       CloseState::Running},
      {"unsaved, Discard", {signal(kNoDialog, "close"), stop_close(kNoDialog, kUnsaved, "ask"),
                            answered(StopAnswer::Discard, "close road")},
       CloseState::Running},
      {"a save that did not happen keeps the window; the next signal keeps the text",
       {signal(kNoDialog, "close"), stop_close(kNoDialog, kUnsaved, "ask"),
        answered(StopAnswer::Save, "save, then close"), stop_cancelled(), signal(kNoDialog, "close keeping text")},
       CloseState::StopCancelled},
      {"Cancel keeps the window; the next signal keeps the text without asking",
       {signal(kNoDialog, "close"), stop_close(kNoDialog, kUnsaved, "ask"),
        answered(StopAnswer::Cancel, "cancelled"), signal(kNoDialog, "close keeping text")},
       CloseState::StopCancelled},
      {"a further signal while the question is open keeps the text and ends",
       {signal(kNoDialog, "close"), stop_close(kNoDialog, kUnsaved, "ask"), signal(kDialog, "cancel question"),
        answered(StopAnswer::Cancel, "keep text and end")},
       CloseState::EndingAtOnce},
      {"a dialog open: cancelled, then the question once it has closed",
       {signal(kDialog, "cancel dialog, then close"), stop_close(kDialog, kUnsaved, "wait for dialog"),
        stop_close(kNoDialog, kUnsaved, "ask")},
       CloseState::AskingToStop},
      {"a further signal while the dialog closes ends at once",
       {signal(kDialog, "cancel dialog, then close"), signal(kDialog, "cancel question"),
        stop_close(kDialog, kUnsaved, "keep text and end")},
       CloseState::EndingAtOnce},
      {"after a cancelled stop a dialog is open: the text is kept once it has closed",
       {signal(kNoDialog, "close"), stop_close(kNoDialog, kUnsaved, "ask"),
        answered(StopAnswer::Cancel, "cancelled"), signal(kDialog, "cancel dialog, then close"),
        stop_close(kDialog, kUnsaved, "wait for dialog"), stop_close(kNoDialog, kUnsaved, "close keeping text")},
       CloseState::StopCancelled},
      {"text that cannot be kept keeps the window; the next signal tries again",
       {signal(kNoDialog, "close"), stop_close(kNoDialog, kUnsaved, "ask"), signal(kDialog, "cancel question"),
        answered(std::nullopt, "keep text and end"), stop_cancelled(), signal(kNoDialog, "close keeping text")},
       CloseState::StopCancelled},
      {"the close button's close is under way: a signal ends at once",
       {close_begins(), signal(kDialog, "end process"), stop_close(kNoDialog, kUnsaved, "nothing")},
       CloseState::Closing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    // A new sequence for each case, because a state such as StopCancelled would change the answers
    // of the next one.
    Seq sequence;
    for (size_t i = 0; i < c.events.size(); ++i) {
      // A wrong step does not stop the case, so a later mismatch may merely follow from the first
      // one reported.
      EXPECT_EQ(c.events[i].act(sequence), c.events[i].step) << "event " << i;
    }
    EXPECT_EQ(sequence.state(), c.end);
  }
}

// While a stop's question or the dialog it waits for is open, nothing else
// is offered and no pending input is taken; otherwise input typed before
// the signal is taken first.
TEST(CloseSequence, AStopInProgressHoldsOtherOffersBack) {
  Seq sequence;
  EXPECT_TRUE(sequence.takes_pending_input());
  EXPECT_FALSE(sequence.stop_in_progress());
  // The steps returned are ignored in this test; the calls serve to move the state that the two
  // queries read.
  sequence.signal(true);
  EXPECT_TRUE(sequence.stop_in_progress()) << "waiting for the dialog";
  EXPECT_FALSE(sequence.takes_pending_input());
  // The dialog has closed and there is unsaved text, so the sequence goes from waiting to asking.
  // For the two queries both count as a stop in progress.
  sequence.stop_close(false, true);
  EXPECT_TRUE(sequence.stop_in_progress()) << "asking";
  sequence.answered(StopAnswer::Cancel);
  // The state is now StopCancelled and not Running, yet offers and pending input are allowed
  // again, since the user goes on working.
  EXPECT_FALSE(sequence.stop_in_progress());
  EXPECT_TRUE(sequence.takes_pending_input());
  sequence.close_begins();
  // Pending input is refused here for another reason: no question is open, but the close has
  // begun.
  EXPECT_FALSE(sequence.takes_pending_input());
}

}  // namespace
}  // namespace zelo::session
