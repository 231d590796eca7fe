// The end-of-reply sound: where the file is looked for, the Windows command
// strings and the player chosen elsewhere.
#include <gtest/gtest.h>

#include "core/agent/notification_sound.h"

namespace zelo::agent {
namespace {

// The order matters as much as the paths: resource root, then the assets folder beside the
// application, then the application folder itself. The platform changes only the extension, mp3 or
// wav.
TEST(NotificationSound, LooksInResourcesThenTheAppFolderOnEitherPlatform) {
  EXPECT_EQ(notification_sound_candidates(":/", "/app", SoundPlatform::Windows),
            (QStringList{":/assets/notification2.mp3", "/app/assets/notification2.mp3", "/app/notification2.mp3"}));
  EXPECT_EQ(notification_sound_candidates(":/", "/app", SoundPlatform::Linux),
            (QStringList{":/assets/notification2.wav", "/app/assets/notification2.wav", "/app/notification2.wav"}));
}

// An alias that is still open makes a second `open` under the same name fail, so the close has to
// come first for a repeated sound. The path is quoted because it may hold spaces, which would
// otherwise end the file name early.
TEST(NotificationSound, WindowsClosesTheAliasBeforePlayingFromTheStart) {
  EXPECT_EQ(windows_notification_commands(R"(C:\Apps\Zelo\assets\notification2.mp3)"),
            (QStringList{"close zelo_notify",
                         R"(open "C:\Apps\Zelo\assets\notification2.mp3" type mpegvideo alias zelo_notify)",
                         "play zelo_notify from 0"}));
}

TEST(NotificationSound, LinuxPrefersPaplayThenAplayElseNothing) {
  struct Row {
    const char* why;
    QStringList installed;
    QStringList argv;
  };
  const std::vector<Row> rows = {
      {"both: the desktop's sound server", {"paplay", "aplay"}, {"/usr/bin/paplay", "/s.wav"}},
      {"alsa only, quiet", {"aplay"}, {"/usr/bin/aplay", "-q", "/s.wav"}},
      {"neither: silent", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The fake lookup returns an empty string for a player that is not installed, so the rows do
    // not depend on the machine running them. An empty argv in the result means nothing is
    // started.
    const auto find = [&](const QString& name) {
      return row.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
    };
    EXPECT_EQ(linux_notification_player("/s.wav", find), row.argv);
  }
}

}  // namespace
}  // namespace zelo::agent
