#pragma once
// The sound that ends a reply.
//
// On Windows the sound file is played through the multimedia command
// strings under one fixed alias, so a new sound closes one still playing;
// elsewhere a short WAV of our own is handed to the desktop's sound player
// (paplay, else aplay) as a detached process. The rules are pure functions
// with an explicit platform, so both are tested here; the running system
// takes the Linux branch. Every failure is silent: no player, no file, a
// player that cannot start.
#include <QString>
#include <QStringList>
#include <functional>

namespace zelo::agent {

enum class SoundPlatform { Windows, Linux };

// "notification2.mp3" on Windows, "notification2.wav" elsewhere.
QString notification_sound_file_name(SoundPlatform platform);

// The places looked at, in order: the file in "assets" of the resource
// folder, in "assets" of the application folder, directly in the
// application folder.
QStringList notification_sound_candidates(const QString& resource_dir, const QString& app_dir,
                                          SoundPlatform platform);

// The three multimedia command strings that play `path` from its start
// under the alias "zelo_notify".
QStringList windows_notification_commands(const QString& path);

// The player command line for `path`: paplay, else aplay (quiet); empty when
// `find_program` (a PATH look-up giving the executable or empty text) finds
// neither.
QStringList linux_notification_player(const QString& path, const std::function<QString(const QString&)>& find_program);

// Plays the sound once: nothing when the setting sound_enabled is off or
// unreadable, no file exists or no player is found. The compiled-in sound
// is copied to "<app_dir>/.cache/" the first time, since players read
// files, not resources.
void play_notification_sound(const QString& app_dir);

}  // namespace zelo::agent
