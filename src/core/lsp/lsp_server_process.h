#pragma once
// One running language server and the framing of its messages.
//
// Messages are JSON bodies behind a "Content-Length" header, in both
// directions. Every read and write is bounded by the time limit given at
// construction; a server that does not answer in time fails the exchange.
// The object is not locked: its owner serialises exchanges with one server.
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/common/child_process.h"
#include "core/common/result.h"

namespace zelo::lsp {

class LspServerProcess {
 public:
  using json = nlohmann::ordered_json;

  explicit LspServerProcess(std::chrono::milliseconds io_timeout);
  ~LspServerProcess();
  LspServerProcess(const LspServerProcess&) = delete;
  LspServerProcess& operator=(const LspServerProcess&) = delete;

  // Starts the program (argv[0]) with stdin and stdout piped and stderr
  // discarded.
  common::Result<void> start(const QStringList& argv, const QString& working_dir);
  bool running() const;

  // The framed form of a message: "Content-Length: n\r\n\r\n" + compact
  // UTF-8 JSON (non-ASCII characters written as themselves).
  static std::string encode(const json& message);
  common::Result<void> write_message(const json& message);
  // The next message, or nothing when the output ended, the time limit
  // passed, the header block was unusable or the body was not JSON.
  std::optional<json> read_message();

  // Closes its input, waits up to `grace` for it to end, then terminates it
  // (killing it after 1 s) and reaps it.
  void dispose(std::chrono::milliseconds grace = kDisposeGrace);
  static constexpr std::chrono::milliseconds kDisposeGrace{200};

 private:
  std::chrono::milliseconds _io_timeout;
  std::unique_ptr<common::ChildProcess> _process;
};

}  // namespace zelo::lsp
