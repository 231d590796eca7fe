// What the text of later replies says they created.
#include "core/session/created_paths.h"

#include <gtest/gtest.h>

namespace zelo::session {
namespace {

TEST(CreatedPaths, TerminalCommandsNameTheFilesTheyWrite) {
  struct Case {
    const char* command;
    QStringList targets;
  };
  // Each row pins one form of write: only the destination of cp counts, and a download counts by
  // its output option, not its address. The backslash in dir\n.txt comes back as a forward slash,
  // and the 2>&1 row must give nothing, since that redirect joins two streams and names no file.
  const Case cases[] = {
      {"Set-Content -Path 'a.txt' -Value 'x'", {"a.txt"}},
      {"Set-Content \"v\" -Path \"c.txt\"", {"c.txt"}},
      {"echo hi > b.md", {"b.md"}},
      {"printf 'x' >> logs/out.log", {"logs/out.log"}},
      {"cp src.txt dst.txt", {"dst.txt"}},
      {"curl https://example.test/x -o page.html", {"page.html"}},
      {"wget -O data.json https://example.test/d", {"data.json"}},
      {"touch notes", {"notes"}},
      {"New-Item -Path 'dir\\n.txt' -ItemType File", {"dir/n.txt"}},
      {"npm run build 2>&1", {}},
      {"ls -la", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_command_targets(c.command), c.targets) << c.command;
}

TEST(CreatedPaths, MkdirGivesEveryOperandWithoutItsOptions) {
  // The operands end at && or ;, so the folder of the later cd is not reported; a quoted name
  // keeps its space.
  EXPECT_EQ(terminal_command_folders("mkdir -p a/b && cd a"), QStringList{"a/b"});
  EXPECT_EQ(terminal_command_folders("mkdir \"out 2\" logs; ls"), QStringList({"out 2", "logs"}));
  EXPECT_EQ(terminal_command_folders("md build"), QStringList{"build"});
  // A longer word that merely begins with mkdir must not match.
  EXPECT_TRUE(terminal_command_folders("echo mkdirs").isEmpty());
}

TEST(CreatedPaths, RepliesInTheRangeNameWritesAndTerminalTargets) {
  // The user turn carries the same call markup as a reply, so user.txt would show up if the
  // speaker were ignored.
  const std::vector<ChatMessage> chat = {
      ChatMessage::assistant_reply(R"(<call name="WRITE_FILE"><parameter name="file_path">before.txt</parameter></call>)", 1),
      ChatMessage::user_turn("q", "builder", "", {}, {}, 2),
      ChatMessage::assistant_reply(
          R"(<invoke name="write_file"><parameter name="file_path"> src/./app.js </parameter><parameter name="content">x</parameter></invoke>
<call name="TERMINAL"><parameter name="command">mkdir -p web/css && echo hi > web/index.html</parameter></call>
WRITE_FILE: old/plain.py
`notes.md`
```
text
```)",
          3),
      ChatMessage::user_turn("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">user.txt</parameter></call>", "b", "",
                             {}, {}, 4),
  };
  // The padded " src/./app.js " is trimmed and cleaned to src/app.js, while before.txt falls
  // outside the range.
  EXPECT_EQ(collect_created_files_between(chat, 1, 99),
            (std::set<QString>{"src/app.js", "web/index.html", "old/plain.py", "notes.md"}));
  EXPECT_EQ(collect_created_dirs_between(chat, 1, 99), (std::set<QString>{"web/css"}));
  // A range whose start lies past its end yields an empty set.
  EXPECT_TRUE(collect_created_files_between(chat, 3, 1).empty());
}

}  // namespace
}  // namespace zelo::session
