/*
 * Starts the child, polls both output streams in short slices until they close, then waits for the
 * exit status in the same slices. Cancel and deadline are looked at between slices, so they take
 * effect shortly after they occur, not at once. An empty argument list or a failed start returns
 * the default NotStarted.
 */
#include "core/diagnostics/checker_process.h"

#include <spdlog/spdlog.h>

#include "core/common/child_process.h"
#include "core/common/stop_event.h"
#include "core/common/text_utils.h"
#include "core/logging/qstring_format.h"

namespace zelo::diagnostics {

namespace {

using Clock = std::chrono::steady_clock;
using common::ChildProcess;

constexpr std::chrono::milliseconds kReadSlice{10};
constexpr std::chrono::milliseconds kKillGrace{200};

}  // namespace

CheckerRun run_checker_command(const CheckerCommand& command, const common::StopEvent* cancel) {
  CheckerRun run;
  if (command.argv.empty()) return run;
  common::ChildProcessOptions options;
  options.argv = command.argv;
  options.working_dir = common::to_utf8(command.working_dir);
  options.stdin_mode = common::ChildProcessOptions::Redirect::Null;
  options.new_session = true;
  ChildProcess process;
  if (const auto started = process.start(options); !started) {
    spdlog::debug("Checker not started ({}): {}", command.argv.front(), started.error());
    return run;
  }
  // Set once the child has started; this one deadline covers reading and waiting together.
  const auto deadline = Clock::now() + command.timeout;
  // Common exit for each early end: run.out and run.err stay empty, as partial output remains in
  // the local buffers.
  const auto stop = [&](const char* why) {
    spdlog::debug("Checker {} ended: {}", command.argv.front(), why);
    process.terminate(kKillGrace);
    run.status = CheckerRun::Status::Stopped;
    return run;
  };
  std::string out;
  std::string err;
  bool out_done = false;
  bool err_done = false;
  while (!out_done || !err_done) {
    if (cancel && cancel->is_set()) return stop("cancelled");
    if (Clock::now() >= deadline) return stop("time-out");
    for (auto [stream, buffer, done] : {std::tuple{ChildProcess::Stream::Stdout, &out, &out_done},
                                        std::tuple{ChildProcess::Stream::Stderr, &err, &err_done}}) {
      if (*done) continue;
      ChildProcess::ReadResult r = process.read_some(stream, kReadSlice);
      // Timeout only means no data in this slice; any other status finishes this stream while the
      // other is still read.
      if (r.ok()) buffer->append(r.data);
      else if (r.status != ChildProcess::ReadStatus::Timeout) *done = true;
    }
    // Tested after appending, so a buffer can pass the limit by one read.
    if (out.size() > command.max_output_bytes || err.size() > command.max_output_bytes) return stop("output too large");
  }
  // Both streams closed: the checker is ending; wait for its status within
  // the time left.
  std::optional<int> code;
  while (!(code = process.wait(kReadSlice))) {
    if (cancel && cancel->is_set()) return stop("cancelled");
    if (Clock::now() >= deadline) return stop("time-out");
  }
  run.status = CheckerRun::Status::Finished;
  // Decoded only when complete, so a UTF-8 character split between two reads stays whole.
  run.out = common::py_strip(common::from_utf8(out));
  run.err = common::py_strip(common::from_utf8(err));
  run.exit_code = *code;
  return run;
}

}  // namespace zelo::diagnostics
