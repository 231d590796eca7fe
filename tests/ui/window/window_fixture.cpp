#include "window_fixture.h"

#include <QTextBrowser>
#include <algorithm>
#include <chrono>

#include "core/diagnostics/python_static_analysis.h"
#include "core/engine/ai_engine.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/ollama_client.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/session/chat_history.h"
#include "core/workspace/file_manager.h"
#include "support/hang_guard.h"
#include "support/process_table.h"
#include "support/temp_dir.h"


namespace zelo::test::window {

// Tests `done` before the deadline, so even a zero time-out gets one pass of due work. The zero
// advance leaves fake time where it is. An idle 250 ms wait sleeps about 100, 100 and 50 ms.
bool WindowTest::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    scheduler->advance(std::chrono::milliseconds(0));
    poster->run_all();
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Something new is scheduled by a worker (or the time is up).
    scheduler->wait_for_pending(scheduler->pending() + 1, std::min(left, std::chrono::milliseconds(100)));
  }
}

void CountingSessionHooks::save_session() {
  ++saves;
  if (!window) return;
  Write write{window->file_manager()->root_path(), window->chat_messages()->snapshot()};
  // Must precede the move below, which empties `write`; a save without a project reaches only
  // `writes`.
  if (write.project) stored_chats[*write.project] = write.chat;
  writes.push_back(std::move(write));
}

namespace {

// The real ruff under the sanitizers on a busy machine can outlast the
// product's 15 s time-out, after which it fails by design; the tests wait for
// its rows, so its time-out here only stops a hung run.
const diagnostics::CheckerOptions kRuffInTests{std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard),
                                               diagnostics::kRuffDefaults.max_items};

}  // namespace

bool real_ruff_available() {
  static const bool available = [] {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("probe.py"), "print(missing_name)\n");
    const common::Result<diagnostics::ProblemList> rows = diagnostics::ruff_diagnostics(
        path, QStringLiteral("print(missing_name)\n"), kRuffInTests, diagnostics::default_checker_tools());
    // A failed run yields no rows to search and counts as ruff being absent.
    return rows && std::any_of(rows->begin(), rows->end(), [](const diagnostics::ProblemEntry& r) {
             return r.line == 1 && r.message.startsWith(QLatin1String("F821"));
           });
  }();
  return available;
}

diagnostics::DiagnosticsChecks checks_with_real_ruff(lsp::LSPManager* lsp) {
  diagnostics::DiagnosticsChecks checks = diagnostics::standard_diagnostics_checks(lsp);
  checks.pyright = nullptr;
  auto tools = std::make_shared<const diagnostics::CheckerTools>(diagnostics::default_checker_tools());
  checks.ruff = [tools](const QString& file, const QString& text, const common::StopEvent& cancel) {
    // Copied for each call, because `cancel` points at that call's own stop event.
    diagnostics::CheckerOptions options = kRuffInTests;
    options.cancel = &cancel;
    return diagnostics::ruff_diagnostics(file, text, options, *tools);
  };
  return checks;
}

agent::EngineBuilder loopback_model_engine(std::string base_url) {
  // Captured by value, since the builder outlives this call's parameter.
  return [base_url](const QString& model, workspace::FileManager* files) -> std::unique_ptr<engine::AIEngine> {
    engine::EngineDependencies deps;
    deps.ollama =
        std::make_shared<engine::OllamaClient>(engine::http::default_http_transport(), QString::fromStdString(base_url));
    deps.model_limits = [](const QString&, int64_t, int64_t) { return std::pair<int64_t, int64_t>{8192, 1024}; };
    return engine::create_optimized_engine(model, files, nullptr, deps);
  };
}

QString WindowTest::transcript() const { return window ? window->chat_history->toPlainText() : QString(); }

QList<pid_t> child_processes_named(const QString& name) {
  QList<pid_t> found;
  const pid_t self = ::getpid();
  // Grandchildren don't match, and a zombie has already ended, merely waiting to be reaped.
  for (const auto& [pid, entry] : process_table())
    if (entry.name == name && entry.parent == self && entry.state != QLatin1Char('Z')) found << pid;
  return found;
}

}  // namespace zelo::test::window
