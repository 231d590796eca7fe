#pragma once
// SIGTERM and SIGINT as requests to stop the application, at any moment of
// its life. The handler only counts the signal and writes one byte to a
// close-on-exec pipe; the UI thread reads the pipe through a notifier and
// decides (start-up stops at its next step, the window runs its close
// road). Once the application has nothing left that a stop would keep (no
// unsaved text, or it is kept), `end_process_on_next_stop_signal` lets the
// next signal end the process from the handler itself with status 0, so a
// second signal ends it at once even while the UI thread is busy closing.
//
// Process-wide; install once, as early as possible. The count and the flag
// are lock-free atomics, safe from the handler and from any thread.
#include <functional>

class QObject;

namespace zelo::common {

// Installs the handlers (again: nothing more). False when the pipe could not
// be made; the signals then end the process as they do by default.
bool install_stop_signal_handlers();
// How many stop signals arrived so far.
int stop_signals_received();
// Calls `on_signal` on the thread of `context` once for each stop signal
// (also for those that came before this call and were not delivered yet),
// until `context` is destroyed.
void deliver_stop_signals(QObject* context, std::function<void()> on_signal);
// Counts every signal so far as delivered (their pending calls are
// dropped), for a caller that acts on them itself.
void take_stop_signals();
// From now on a stop signal ends the process at once with status 0.
void end_process_on_next_stop_signal();
// Ends the process at once with status 0, from any thread, without running
// the exit handlers (after the log has been written out).
[[noreturn]] void end_process_now();

}  // namespace zelo::common
