/*
 * Plays a sound by handing a file to a command-line player in a process of its own.
 * play_notification_sound takes the first usable candidate, copies it to disk when it is compiled
 * in, and starts the player detached without waiting for it. A failed step ends the attempt
 * quietly, with a debug line at most.
 */
#include "core/agent/notification_sound.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <spdlog/spdlog.h>

#include "core/common/child_process.h"
#include "core/config/app_paths.h"
#include "core/config/settings_access.h"
#include "core/logging/qstring_format.h"

namespace zelo::agent {
namespace {

constexpr const char* kAlias = "zelo_notify";

// The compiled-in sound as a file a player can read; empty when it cannot
// be written.
QString materialised_resource(const QString& resource, const QString& app_dir) {
  // Only the file name is kept, so `:/assets/notification2.wav` becomes `.cache/notification2.wav`
  // under `app_dir`.
  const QString target = QDir(app_dir).filePath(QStringLiteral(".cache/") + QFileInfo(resource).fileName());
  const QFileInfo existing(target);
  QFile source(resource);
  // Equal size counts as up to date and spares a copy on each call; the contents are not compared.
  if (existing.isFile() && existing.size() == source.size()) return target;
  if (!QDir().mkpath(existing.absolutePath())) return QString();
  // QFile::copy does not overwrite, so an old file must go first.
  QFile::remove(target);
  return source.copy(target) ? target : QString();
}

}  // namespace

QString notification_sound_file_name(SoundPlatform platform) {
  return platform == SoundPlatform::Windows ? QStringLiteral("notification2.mp3")
                                            : QStringLiteral("notification2.wav");
}

QStringList notification_sound_candidates(const QString& resource_dir, const QString& app_dir,
                                          SoundPlatform platform) {
  const QString name = notification_sound_file_name(platform);
  return {QDir(resource_dir).filePath(QStringLiteral("assets/") + name),
          QDir(app_dir).filePath(QStringLiteral("assets/") + name), QDir(app_dir).filePath(name)};
}

// The order matters: an alias still open from an earlier sound would make the `open` fail. The
// quotes keep a path with blanks in one piece.
QStringList windows_notification_commands(const QString& path) {
  const QString alias = QString::fromLatin1(kAlias);
  return {QStringLiteral("close %1").arg(alias),
          QStringLiteral("open \"%1\" type mpegvideo alias %2").arg(path, alias),
          QStringLiteral("play %1 from 0").arg(alias)};
}

// paplay is preferred, and an empty list means that neither player was found.
QStringList linux_notification_player(const QString& path, const std::function<QString(const QString&)>& find_program) {
  if (const QString paplay = find_program(QStringLiteral("paplay")); !paplay.isEmpty()) return {paplay, path};
  if (const QString aplay = find_program(QStringLiteral("aplay")); !aplay.isEmpty())
    return {aplay, QStringLiteral("-q"), path};
  return {};
}

void play_notification_sound(const QString& app_dir) {
  try {
    if (!config::get_setting_bool("sound_enabled", true)) return;
    config::ensure_resources_registered();
    QString file;
    for (const QString& candidate :
         notification_sound_candidates(config::get_resource_dir(), app_dir, SoundPlatform::Linux)) {
      if (!QFileInfo::exists(candidate)) continue;
      // A leading `:` marks a Qt resource, which another process cannot open. If copying it out
      // fails, `file` stays empty and the next candidate is tried.
      file = candidate.startsWith(QLatin1Char(':')) ? materialised_resource(candidate, app_dir) : candidate;
      if (!file.isEmpty()) break;
    }
    if (file.isEmpty()) return;
    const QStringList argv = linux_notification_player(
        file, [](const QString& name) { return QStandardPaths::findExecutable(name); });
    if (argv.isEmpty()) return;
    common::ChildProcessOptions options;
    for (const QString& arg : argv) options.argv.push_back(arg.toStdString());
    // Keeps the player's messages out of the application's own streams.
    options.stdin_mode = options.stdout_mode = options.stderr_mode = common::ChildProcessOptions::Redirect::Null;
    const auto started = common::ChildProcess::launch_detached(options);
    if (!started) spdlog::debug("Notification sound not played: {}", started.error());
  } catch (...) {
    spdlog::debug("Notification sound not played");
  }
}

}  // namespace zelo::agent
