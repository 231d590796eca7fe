/*
 * Decides the next step when a stop signal has to close the window and returns it as a value; no
 * step is carried out here. signal() comes first, stop_close() then settles whether to wait, ask
 * or close, and answered() takes the reply to the question. Closing is never set here but by
 * close_begins(), so a returned close step can still be followed by stop_cancelled() when the text
 * could not be kept.
 */
#include "core/session/close_sequence.h"

namespace zelo::session {

bool CloseSequence::stop_in_progress() const {
  switch (state_) {
    case CloseState::WaitingForDialog:
    case CloseState::WaitingForDialogToKeep:
    case CloseState::AskingToStop:
    case CloseState::EndingAtOnce:
      return true;
    case CloseState::Running:
    case CloseState::StopCancelled:
    case CloseState::Closing:
      break;
  }
  return false;
}

CloseSequence::OnSignal CloseSequence::signal(bool dialog_open) {
  switch (state_) {
    case CloseState::Closing:
      return OnSignal::EndProcess;
    case CloseState::WaitingForDialog:
    case CloseState::WaitingForDialogToKeep:
    case CloseState::AskingToStop:
    case CloseState::EndingAtOnce:
      // Whoever was meant to answer, the text is kept and the process ends.
      state_ = CloseState::EndingAtOnce;
      return OnSignal::CancelQuestion;
    case CloseState::StopCancelled:
      // The state stays StopCancelled, so if keeping the text fails, the next signal lands here
      // and tries again.
      if (!dialog_open) return OnSignal::CloseKeepingText;
      state_ = CloseState::WaitingForDialogToKeep;
      return OnSignal::CancelDialogThenClose;
    case CloseState::Running:
      break;
  }
  if (!dialog_open) return OnSignal::Close;
  state_ = CloseState::WaitingForDialog;
  return OnSignal::CancelDialogThenClose;
}

CloseSequence::StopClose CloseSequence::stop_close(bool dialog_open, bool unsaved) {
  switch (state_) {
    case CloseState::Closing:
    case CloseState::AskingToStop:
      return StopClose::Nothing;
    case CloseState::EndingAtOnce:
      return StopClose::KeepTextAndEnd;
    case CloseState::WaitingForDialogToKeep:
      if (dialog_open) return StopClose::WaitForDialog;
      state_ = CloseState::StopCancelled;
      return StopClose::CloseKeepingText;
    case CloseState::StopCancelled:
      return StopClose::CloseKeepingText;
    case CloseState::WaitingForDialog:
      if (dialog_open) return StopClose::WaitForDialog;
      // The dialog is gone: go on to the unsaved check below, as after a signal that found none
      // open.
      break;
    case CloseState::Running:
      break;
  }
  if (!unsaved) {
    state_ = CloseState::Running;
    return StopClose::CloseRoad;
  }
  state_ = CloseState::AskingToStop;
  return StopClose::Ask;
}

CloseSequence::AfterAnswer CloseSequence::answered(std::optional<StopAnswer> answer) {
  // Tested before the answer is read: a further signal outranks even Cancel, and setting Running
  // first would lose it.
  if (state_ == CloseState::EndingAtOnce) return AfterAnswer::KeepTextAndEnd;
  state_ = CloseState::Running;
  if (!answer) return AfterAnswer::CloseKeepingText;
  switch (*answer) {
    case StopAnswer::Save:
      return AfterAnswer::SaveThenClose;
    case StopAnswer::Discard:
      return AfterAnswer::CloseRoad;
    case StopAnswer::Cancel:
      break;
  }
  state_ = CloseState::StopCancelled;
  return AfterAnswer::Cancelled;
}

}  // namespace zelo::session
