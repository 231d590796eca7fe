#pragma once
// The window's close as a stop signal (SIGTERM, SIGINT) drives it: which
// step comes next, from one named state. The window carries the steps out
// (asks, keeps the unsaved text, runs its close road, ends the process)
// and tells the sequence how each went; the sequence never touches a
// widget or a file.
//
//   Running ── signal ──> (a dialog open? WaitingForDialog) ──> AskingToStop
//   AskingToStop ── Save/Discard ──> Closing;  no answer ──> keep, Closing
//   AskingToStop ── Cancel ──> StopCancelled ── signal ──> keep, Closing
//   any open question or dialog ── signal ──> EndingAtOnce (keep, end)
//   Closing ── signal ──> the process ends at once
//
// Text the window cannot keep anywhere (a full disk) keeps the window:
// the state becomes StopCancelled, so the next signal tries again without
// asking.
//
// UI thread only; plain state, no clock (the window's timed question and
// its retries carry the time).
#include <optional>

namespace zelo::session {

enum class CloseState {
  Running,                 // no close under way
  WaitingForDialog,        // a signal cancelled an open dialog; the stop's question follows once it has closed
  WaitingForDialogToKeep,  // as above after a cancelled stop: the text is kept without asking
  AskingToStop,            // the stop's timed question is open
  EndingAtOnce,            // a further signal came while a question or dialog was open: keep the text, end
  StopCancelled,           // the user cancelled a stop: the next signal keeps the text and closes
  Closing,                 // the close road has begun; nothing unsaved is left
};

// What the user answered the stop's question; none: nobody did in time.
enum class StopAnswer { Save, Discard, Cancel };

class CloseSequence {
 public:
  CloseState state() const { return state_; }
  bool closing() const { return state_ == CloseState::Closing; }
  // A stop is being settled: its question, or a dialog it cancelled, is
  // still open (offers of recovered text wait).
  bool stop_in_progress() const;
  // Input the user gave before the signal is taken first (keys typed are
  // part of the text a stop keeps) unless a question is open or the close
  // has begun.
  bool takes_pending_input() const { return !closing() && !stop_in_progress(); }

  enum class OnSignal {
    EndProcess,             // closing already: end at once
    CancelQuestion,         // close the open question or dialog; its step keeps the text and ends
    CloseKeepingText,       // after a cancelled stop: keep the text and close, no question
    CancelDialogThenClose,  // cancel the open dialog; stop_close() follows once it has closed
    Close,                  // stop_close() now
  };
  OnSignal signal(bool dialog_open);

  enum class StopClose {
    Nothing,           // closing already
    WaitForDialog,     // the cancelled dialog is still closing: look again shortly
    CloseKeepingText,  // after a cancelled stop: keep the text and close
    CloseRoad,         // nothing unsaved: close
    Ask,               // ask the timed question now (the state is AskingToStop)
    KeepTextAndEnd,    // a further signal came: keep the text and end at once
  };
  StopClose stop_close(bool dialog_open, bool unsaved);

  enum class AfterAnswer {
    KeepTextAndEnd,    // a further signal came while it was open
    CloseKeepingText,  // nobody answered: keep the text and close
    SaveThenClose,     // save; close when the save happened (else save_failed())
    CloseRoad,         // discarded by the user: close
    Cancelled,         // the window stays (the state is StopCancelled)
  };
  AfterAnswer answered(std::optional<StopAnswer> answer);

  // A save or a keep of the text the window tried did not happen: the
  // window stays, and the next signal keeps the text and closes.
  void stop_cancelled() { state_ = CloseState::StopCancelled; }
  // The close road begins (from any road: a signal, the close button,
  // File > Exit, a restart).
  void close_begins() { state_ = CloseState::Closing; }

 private:
  CloseState state_ = CloseState::Running;
};

}  // namespace zelo::session
