/*
 * Judges whether a JavaScript text parses by writing it to a temporary copy, running node over it
 * and turning the exit code and error output into a ScriptCheckResult. reading_of() takes the
 * kinds that script_kinds_for() gives for the path and calls check() with one after the other
 * until the question is settled; check() finds the program, makes the copy and leaves the reading
 * of node's answer to script_check_verdict(). Failures on the way, from a missing program to a
 * timeout, come back as Unavailable with a message, so a caller can tell "refused" from "not
 * asked".
 */
#include "core/assist/quality/script_syntax_checker.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <spdlog/spdlog.h>

#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/diagnostics/checker_process.h"
#include "core/logging/qstring_format.h"

namespace zelo::assist::quality {

namespace {

// Only so much of node's error output is kept; its verdict is at the top.
constexpr size_t kMaxCheckOutput = 1u << 20;

// The path is cut at its last slash first, so a dot in a folder name is not taken for an
// extension: "v1.2/run" gives an empty string and "lib/a.test.MJS" gives "mjs".
QString script_path_extension(const QString& file_path) {
  const QString name = file_path.section(QLatin1Char('/'), -1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

}  // namespace

ScriptSyntaxChecker::ScriptSyntaxChecker(QString node_command, std::chrono::milliseconds timeout)
    : node_command_(std::move(node_command)), timeout_(timeout) {}

std::optional<QString> ScriptSyntaxChecker::node_program() const {
  QString command = node_command_;
  if (command.isEmpty()) command = config::get_setting_string("node_command", QStringLiteral("node")).trimmed();
  if (command.isEmpty()) return std::nullopt;
  // A command with a slash is tested as a file and not looked up on the search path; a relative
  // one counts from the process's current folder.
  if (command.contains(QLatin1Char('/'))) {
    const QFileInfo info(command);
    if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
    return std::nullopt;
  }
  const QString found = QStandardPaths::findExecutable(command);
  if (found.isEmpty()) return std::nullopt;
  return found;
}

ScriptCheckResult ScriptSyntaxChecker::check(const QString& source, ScriptKind kind) const {
  ScriptCheckResult unavailable;
  const auto program = node_program();
  if (!program) {
    unavailable.message = QStringLiteral("node not found");
    return unavailable;
  }
  // The extension fixes how node reads the copy, whatever package.json
  // files lie around the temporary folder.
  QTemporaryFile copy(QDir::tempPath() + (kind == ScriptKind::Module ? QStringLiteral("/zeloai_XXXXXX.mjs")
                                                                      : QStringLiteral("/zeloai_XXXXXX.cjs")));
  if (!copy.open()) {
    unavailable.message = QStringLiteral("temporary copy not written: %1").arg(copy.errorString());
    return unavailable;
  }
  copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray bytes = source.toUtf8();
  // A short write or a failed flush has to end here: node would otherwise judge a cut-off text and
  // its verdict would be about something else.
  if (copy.write(bytes) != bytes.size() || !copy.flush()) {
    unavailable.message = QStringLiteral("temporary copy not written: %1").arg(copy.errorString());
    return unavailable;
  }
  // Closing keeps the file on disk; it goes when `copy` is destroyed, so `copy` has to live until
  // node has finished.
  copy.close();

  diagnostics::CheckerCommand command;
  command.argv = {common::to_utf8(*program), "--check", common::to_utf8(copy.fileName())};
  command.timeout = timeout_;
  command.max_output_bytes = kMaxCheckOutput;
  const diagnostics::CheckerRun run = diagnostics::run_checker_command(command);
  if (run.status != diagnostics::CheckerRun::Status::Finished) {
    unavailable.message = run.status == diagnostics::CheckerRun::Status::NotStarted
                              ? QStringLiteral("node could not be started")
                              : QStringLiteral("node gave no answer in time");
    spdlog::warn("JavaScript syntax check unavailable: {}", unavailable.message);
    return unavailable;
  }
  // The copy's name means nothing to the user.
  QString err = run.err;
  err.replace(copy.fileName(), QStringLiteral("<text>"));
  return script_check_verdict(run.exit_code, err);
}

ScriptSyntaxChecker::Reading ScriptSyntaxChecker::reading_of(const QString& source, const QString& file_path) const {
  // For "a.js" holding an `import`, the script reading is refused and the module reading parses,
  // so Module is returned. If both are refused, the script's message is the one given.
  std::optional<Reading> first_refusal;
  for (const ScriptKind kind : script_kinds_for(file_path)) {
    Reading r{check(source, kind), kind};
    if (r.result.parsed() || r.result.status == ScriptCheckResult::Status::Unavailable) return r;
    if (!first_refusal) first_refusal = std::move(r);
  }
  // script_kinds_for() gives at least one kind, so a loop that ends without returning has stored a
  // refusal.
  return *first_refusal;
}

bool checkable_as_javascript(const QString& file_path) {
  static const QStringList unchecked{"ts", "mts", "cts", "tsx", "jsx"};
  return !unchecked.contains(script_path_extension(file_path));
}

std::vector<ScriptKind> script_kinds_for(const QString& file_path) {
  const QString extension = script_path_extension(file_path);
  if (extension == QLatin1String("mjs")) return {ScriptKind::Module};
  if (extension == QLatin1String("cjs")) return {ScriptKind::CommonJs};
  return {ScriptKind::CommonJs, ScriptKind::Module};
}

ScriptCheckResult script_check_verdict(int exit_code, const QString& error_output) {
  ScriptCheckResult r;
  if (exit_code == 0) {
    r.status = ScriptCheckResult::Status::Parsed;
    return r;
  }
  const QStringList lines = error_output.split(QLatin1Char('\n'));
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (!line.startsWith(QLatin1String("SyntaxError:"))) continue;
    r.status = ScriptCheckResult::Status::SyntaxError;
    // 12 is the length of "SyntaxError:".
    r.message = line.mid(12).trimmed();
    break;
  }
  if (r.status != ScriptCheckResult::Status::SyntaxError) {
    r.message = QStringLiteral("node --check failed (exit code %1)").arg(exit_code);
    return r;
  }
  // The first line names the copy and the line of the fault: "<file>:3".
  for (const QString& raw : lines) {
    // The first line with a colon decides, number or not: "<text>:3" gives 3, while a tail that is
    // no positive number leaves `line` empty instead of picking up a number from a later line.
    const qsizetype colon = raw.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    bool ok = false;
    const int number = raw.mid(colon + 1).trimmed().toInt(&ok);
    if (ok && number > 0) r.line = number;
    break;
  }
  return r;
}

}  // namespace zelo::assist::quality
