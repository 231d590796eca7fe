/*
 * Runs one language server as a child process and exchanges JSON messages with it, each framed by
 * a header block that gives the body's size. Until start() succeeds, and again after dispose(),
 * there is no process and the other methods fail or do nothing. A failed read can leave the output
 * stopped in the middle of a message, so the next read would not begin at a header; the owner has
 * to dispose the server instead of reading on.
 */
#include "core/lsp/lsp_server_process.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "core/common/text_utils.h"

namespace zelo::lsp {

using Clock = std::chrono::steady_clock;
using common::ChildProcess;

namespace {

// A deadline that has passed gives 0, never a negative wait.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// A header line as ASCII text: other bytes dropped, white space trimmed.
std::string ascii_trimmed(const std::string& line) {
  std::string out;
  // The unsigned type matters: as a signed char, a byte such as 0xC3 would be negative and pass
  // the test below.
  for (unsigned char c : line) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const auto first = out.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(" \t\r\n\v\f");
  return out.substr(first, last - first + 1);
}

}  // namespace

LspServerProcess::LspServerProcess(std::chrono::milliseconds io_timeout) : _io_timeout(io_timeout) {}

LspServerProcess::~LspServerProcess() { dispose(); }

common::Result<void> LspServerProcess::start(const QStringList& argv, const QString& working_dir) {
  common::ChildProcessOptions options;
  for (const QString& arg : argv) options.argv.push_back(common::to_utf8(arg));
  options.working_dir = common::to_utf8(working_dir);
  options.stdin_mode = common::ChildProcessOptions::Redirect::Pipe;
  options.stdout_mode = common::ChildProcessOptions::Redirect::Pipe;
  // Nothing reads the server's error output, and an unread pipe would fill up and block the
  // server.
  options.stderr_mode = common::ChildProcessOptions::Redirect::Null;
  _process = std::make_unique<ChildProcess>();
  if (const auto started = _process->start(options); !started) {
    _process.reset();
    return common::Err(started.error());
  }
  return common::Ok();
}

bool LspServerProcess::running() const { return _process && _process->running(); }

std::string LspServerProcess::encode(const json& message) {
  // Invalid UTF-8 in a string is replaced instead of making dump() throw. The length is counted in
  // bytes, not characters: {"a":"é"} has 9 characters but is announced as 10.
  const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

common::Result<void> LspServerProcess::write_message(const json& message) {
  if (!_process) return common::Err("LSP server stdin is unavailable");
  if (!_process->write_stdin(encode(message), _io_timeout)) {
    return common::Err("writing to the LSP server failed or timed out");
  }
  return common::Ok();
}

std::optional<LspServerProcess::json> LspServerProcess::read_message() {
  if (!_process) return std::nullopt;
  // One deadline covers the header lines and the body together, so a server that sends its lines
  // slowly cannot stretch the limit with each one.
  const Clock::time_point deadline = Clock::now() + _io_timeout;
  std::map<std::string, std::string> headers;
  for (;;) {
    ChildProcess::ReadResult line = _process->read_line(ChildProcess::Stream::Stdout, remaining(deadline));
    if (!line.ok()) return std::nullopt;  // end of output or time-out
    // A blank line ends the block once a header has been read; blank lines before that are
    // skipped.
    if (line.data.empty() || line.data == "\r") {
      if (!headers.empty()) break;
      continue;
    }
    const std::string text = ascii_trimmed(line.data);
    const auto colon = text.find(':');
    // A line without a colon, such as a log line printed to standard output, discards the headers
    // gathered so far and the search for a block goes on.
    if (colon == std::string::npos) {
      headers.clear();
      continue;
    }
    std::string name = ascii_trimmed(text.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[name] = ascii_trimmed(text.substr(colon + 1));
  }
  long long length = 0;
  if (auto it = headers.find("content-length"); it != headers.end()) {
    try {
      size_t used = 0;
      length = std::stoll(it->second, &used);
      // std::stoll accepts "12abc" as 12, so the whole value must have been used. A malformed,
      // overflowing or missing length ends up as 0 and is refused below.
      if (used != it->second.size()) length = 0;
    } catch (const std::exception&) {
      length = 0;
    }
  }
  if (length <= 0) return std::nullopt;
  ChildProcess::ReadResult body =
      _process->read_exact(ChildProcess::Stream::Stdout, static_cast<size_t>(length), remaining(deadline));
  if (!body.ok()) return std::nullopt;
  try {
    return json::parse(body.data);
  } catch (const std::exception& e) {
    spdlog::debug("LSP response decode failed: {}", e.what());
    return std::nullopt;
  }
}

void LspServerProcess::dispose(std::chrono::milliseconds grace) {
  // Makes a second call harmless, such as the destructor's after an explicit dispose().
  if (!_process) return;
  try {
    _process->close_stdin();
    // A server that sees its input end (or was told to exit) usually ends by
    // itself at once; give it that chance before the signals.
    if (!_process->wait(grace)) _process->terminate(std::chrono::seconds(1));
  } catch (const std::exception&) {
  }
  _process.reset();
}

}  // namespace zelo::lsp
