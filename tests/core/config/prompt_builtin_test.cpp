// The built-in prompt set: exact texts, metadata, and the bash variant used
// outside Windows.
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <set>

#include "core/common/ids.h"
#include "core/common/regex_factory.h"
#include "core/config/builtin_prompts.h"
#include "core/config/prompt_manager.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

using namespace zelo::config;
using zelo::common::sha256_hex;

namespace {

// One row of expected values for a built-in prompt. A row is compared with the set entry at the
// same index, so it carries no key other than its place in the table.
struct ExpectedPrompt {
  const char* id;
  const char* name;
  const char* category;
  int length;  // characters (code points); all are in the BMP, so also UTF-16 units
  std::set<QString> placeholders;
  const char* sha256;  // of the UTF-8 text, Windows variant
};

// Row order is part of the expectation: entry i of the set is checked against row i. Any edit to a
// Windows prompt text needs a new hash here, and a new length if the character count changes.
const std::vector<ExpectedPrompt>& expected_set() {
  static const std::vector<ExpectedPrompt> table = {
      {"main_system", "Main System Prompt", "System", 14376, {"file_list", "read_files_info", "message"},
       "94c1f8e706e41636f550d0459ae0fa3f8025cfb706384061deb9d40fdcf13ec2"},
      {"continuation_execution", "Continuation Execution Mode", "Execution", 861, {"context"},
       "dcbcc9adb4eea7d0d19e2fc6339b3db721ec63a870582c6dd715c11d9f0de7b3"},
      {"chat_system", "Chat System Prompt", "System", 516, {},
       "f312377d1a2f4eea3c2cd1bf27db6641c8ba46fb0044f76738411e1082fdfd7b"},
      {"continuation", "Continuation Prompt", "Continuation", 1843, {},
       "dcf7feb7a9641dd22dca9282c7027b4c84b7863f483d1a946162406709b391c8"},
      {"context_system", "Context Manager System Prompt", "System", 499, {},
       "eb8b8b5ed54bbfb333584eb9f6466c39bacfd7604c3619391fa062c28beabdc2"},
      {"terminal_instructions", "Terminal Instructions", "Terminal", 4107, {},
       "54d93b15d106d702b7ce48ba67d936ad47aa23896b97a334cc87ff6aafa25e2a"},
      {"search_replace", "Search/Replace Instructions", "Tools", 955, {},
       "100840fdfaafd744e8cab76d056e475826043f7690cf109494f4dd80cc87044c"},
      {"file_creation", "File Creation Instructions", "Tools", 278, {},
       "47e21bc0925b72e6d30d82097533193daf5bcabc06ad6ab3a40c66cef9770d1b"},
  };
  return table;
}

// Returns the distinct names in capture group 1, so a placeholder that occurs twice in a text
// counts once. The static pattern is built on the first call and reused.
std::set<QString> placeholders_in(const QString& text) {
  static const QRegularExpression re = zelo::common::make_regex(PROMPT_PLACEHOLDER_PATTERN);
  std::set<QString> out;
  auto it = re.globalMatch(text);
  while (it.hasNext()) out.insert(it.next().captured(1));
  return out;
}

// The reference points into `set`, so the caller has to keep that vector alive while using it. An
// unknown id throws, which gtest reports as a failed test.
const PromptConfig& find(const std::vector<BuiltinPrompt>& set, const QString& id) {
  for (const auto& [pid, p] : set)
    if (pid == id) return p;
  throw std::runtime_error("no prompt " + id.toStdString());
}

// Runs a command line in bash inside `dir`; returns (exit code, stdout).
std::pair<int, QString> run_bash(const QString& command, const QString& dir) {
  QProcess p;
  p.setWorkingDirectory(dir);
  // The command is one element of the argument list, so QProcess does no word splitting and bash
  // alone interprets quotes, pipes and globs.
  p.start("bash", {"-c", command});
  // The exit code and the output are read only after this wait, which the hang guard limits so
  // that a stuck command cannot block the test run.
  p.waitForFinished(static_cast<int>(std::chrono::milliseconds(zelo::test::kHangGuard).count()));
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

// The command on the line after the n-th "USE:" that follows a heading line.
QString use_command_after(const QStringList& lines, const QString& heading, int n) {
  // The heading has to equal a whole line, indentation included. indexOf gives -1 when there is
  // none, and the caller then gets an empty string.
  qsizetype i = lines.indexOf(heading);
  if (i < 0) return {};
  // The bound leaves room for lines[i + 1]. The scan does not stop at the next heading, so an `n`
  // larger than the section's count would pick a command from a later section.
  for (++i; i + 1 < lines.size(); ++i) {
    const QString t = lines[i].trimmed();
    // `--n` runs only for marker lines because && stops early on others. With n = 3 the first two
    // markers leave 2 and 1, and the third reaches 0 and returns its following line.
    if ((t.endsWith("USE:") || t.endsWith("ONLY:")) && --n == 0) return lines[i + 1].trimmed();
  }
  return {};
}

// Both the marker line and the result are compared or returned trimmed, so indentation does not
// matter. The first match wins; a missing marker, or one on the last line, gives an empty string.
QString line_after(const QString& text, const QString& marker) {
  const QStringList lines = text.split('\n');
  for (qsizetype i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].trimmed() == marker) return lines[i + 1].trimmed();
  return {};
}

}  // namespace

TEST(BuiltinPrompts, WindowsTextsAreExact) {
  const auto set = builtin_prompt_set(HostPlatform::windows);
  // This has to stop the test on a mismatch, because the loop uses the index of `set` to read the
  // expected table.
  ASSERT_EQ(set.size(), expected_set().size());
  for (size_t i = 0; i < set.size(); ++i) {
    const ExpectedPrompt& e = expected_set()[i];
    const auto& [id, p] = set[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(id, e.id);
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.category, e.category);
    EXPECT_EQ(p.content.size(), e.length);
    // The hash covers the UTF-8 bytes, while the length above counts UTF-16 units. The two can
    // disagree on size for non-ASCII text, so both are checked in their own unit.
    EXPECT_EQ(sha256_hex(p.content.toStdString()), e.sha256);
    EXPECT_EQ(placeholders_in(p.content), e.placeholders);
    EXPECT_TRUE(p.is_active);
    EXPECT_TRUE(p.is_editable);
    EXPECT_FALSE(p.content.endsWith('\n'));
  }
  const PromptConfig& main = find(set, "main_system");
  EXPECT_EQ(main.description, "English deterministic code editor with task management");
  EXPECT_EQ(main.tags, QStringList({"system", "main", "english", "deterministic", "task-management", "practical"}));
  // Descriptions and tags are not in the table; these two prompts are checked by hand because one
  // is the main text and the other changes with the shell.
  const PromptConfig& terminal = find(set, "terminal_instructions");
  EXPECT_EQ(terminal.description, "Instructions for PowerShell terminal commands");
  EXPECT_TRUE(terminal.tags.contains("powershell"));
  // The example file given in the CDATA section is valid Python: a body, two
  // empty lines, then the main guard.
  EXPECT_TRUE(main.content.contains(
      "<![CDATA[def main():\n        print(\"Hello\")\n\n\nif __name__ == \"__main__\":\n        main()\n]]>"));
}

TEST(BuiltinPrompts, EveryLoadGivesFreshCopies) {
  auto first = builtin_prompt_set(HostPlatform::windows);
  first[0].second.content = "changed";
  first[0].second.tags.append("x");
  const auto second = builtin_prompt_set(HostPlatform::windows);
  // 14376 is the length of main_system in the expected table. Had the edit above reached shared
  // data, the size would be 7, the length of "changed".
  EXPECT_EQ(second[0].second.content.size(), 14376);
  EXPECT_FALSE(second[0].second.tags.contains("x"));
}

TEST(BuiltinPrompts, ManagerKeepsSetOrderAndCategories) {
  // The false argument skips loading, so the manager holds just the built-in prompts in their
  // original order.
  PromptManager m(QString("/nonexistent/overrides.json"), false, std::nullopt, HostPlatform::windows);
  std::vector<QString> ids;
  for (const auto& [id, p] : m.get_all_prompts()) ids.push_back(id);
  EXPECT_EQ(ids, builtin_prompt_ids());
  // A category is listed where it first occurs. "System" is used by three prompts and "Tools" by
  // two, so eight prompts give five categories.
  EXPECT_EQ(m.categories, QStringList({"System", "Execution", "Continuation", "Terminal", "Tools"}));
}

TEST(BuiltinPrompts, BashVariantKeepsStructureAndDropsPowerShell) {
  const auto windows = builtin_prompt_set(HostPlatform::windows);
  const auto linux_set = builtin_prompt_set(HostPlatform::linux);
  ASSERT_EQ(windows.size(), linux_set.size());
  // In this raw string the last alternative matches one backslash, which catches Windows paths as
  // well as the named commands.
  static const QRegularExpression powershell_words = zelo::common::make_regex(
      R"(PowerShell|Windows|cmdlet|Get-ChildItem|Select-String|Select-Object|Test-Path|Write-Output|ErrorAction|\\)");
  for (size_t i = 0; i < windows.size(); ++i) {
    const PromptConfig& w = windows[i].second;
    const PromptConfig& l = linux_set[i].second;
    SCOPED_TRACE(windows[i].first.toStdString());
    EXPECT_EQ(linux_set[i].first, windows[i].first);
    EXPECT_EQ(l.name, w.name);
    EXPECT_EQ(l.category, w.category);
    // Both variants need the same placeholders, since whoever fills them in should not have to
    // know the platform.
    EXPECT_EQ(placeholders_in(l.content), placeholders_in(w.content));
    const QStringList wl = w.content.split('\n');
    const QStringList ll = l.content.split('\n');
    // A mismatch is reported but does not end the test, so the line loops below run to the shorter
    // of the two lists.
    EXPECT_EQ(ll.size(), wl.size()) << "same line structure";
    if (windows[i].first == "terminal_instructions") {
      // The whole block is about the shell: every numbered rule stays, with bash commands.
      for (qsizetype k = 0; k < std::min(wl.size(), ll.size()); ++k) {
        static const QRegularExpression heading = zelo::common::make_regex(R"(^(\d+)\. )");
        const auto wm = heading.match(wl[k]);
        if (wm.hasMatch()) {
          // captured(0) is just the number, the dot and the space, such as "3. ", so the rule's
          // wording may differ while its number and line position may not.
          EXPECT_TRUE(ll[k].startsWith(wm.captured(0))) << wl[k].toStdString();
        }
      }
      // The rule section names the Windows forms it forbids, nothing else does.
      const QString body = l.content.section("1. SHELL LOCK", 1).section("5. CONDITIONAL LOGIC", 1);
      // section(separator, 1) returns what follows the first separator, so `body` is the text
      // after heading 5. Rules before that may still name the forbidden command.
      EXPECT_FALSE(body.contains("Remove-Item"));
      EXPECT_EQ(l.description, "Instructions for bash terminal commands");
      EXPECT_TRUE(l.tags.contains("bash"));
      EXPECT_FALSE(l.tags.contains("powershell"));
      // The checks below demand equal descriptions and tags and no PowerShell words, which cannot
      // hold for the shell prompt, so it leaves the loop here.
      continue;
    }
    EXPECT_EQ(l.description, w.description);
    EXPECT_EQ(l.tags, w.tags);
    EXPECT_FALSE(powershell_words.match(l.content).hasMatch())
        << powershell_words.match(l.content).captured(0).toStdString();
    // Only platform lines differ.
    for (qsizetype k = 0; k < std::min(wl.size(), ll.size()); ++k) {
      if (wl[k] != ll[k]) {
        // The Windows line has to contain a platform word to justify the difference; any other
        // changed line means the two variants drifted apart.
        EXPECT_TRUE(powershell_words.match(wl[k]).hasMatch()) << wl[k].toStdString();
      }
    }
  }
  EXPECT_TRUE(find(linux_set, "main_system").content.contains("ENVIRONMENT:\n- Linux + bash\n- Use \"/\" in file paths"));
}

TEST(BuiltinPrompts, BashDiscoveryCommandsFindTheFilesTheyName) {
  zelo::test::TempDir dir;
  dir.write("site/header.php", "<div class=\"night-mode\"></div>\n");
  dir.write("site/app.py", "THEME = 'night-mode'\n");
  dir.write("notes.txt", "night-mode\n");
  dir.write("theme-toggle.php", "<?php // theme-toggle ?>\n");
  const auto linux_set = builtin_prompt_set(HostPlatform::linux);

  for (const char* id : {"main_system", "terminal_instructions"}) {
    SCOPED_TRACE(id);
    const QString content = find(linux_set, id).content;
    QString command = line_after(content, id == QString("main_system") ? "- Preferred discovery pattern:"
                                                                        : "* Preferred command shape:");
    ASSERT_TRUE(command.contains("<keywords from the current task>")) << command.toStdString();
    // Only night-mode occurs in the files, so a hit also shows that the bar works as an
    // alternation and not as literal text.
    command.replace("<keywords from the current task>", "night-mode|day-mode");
    const auto [code, out] = run_bash(command, dir.path());
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(out.contains("site/header.php:1:")) << out.toStdString();
    EXPECT_TRUE(out.contains("site/app.py:1:")) << out.toStdString();
    EXPECT_FALSE(out.contains("notes.txt")) << out.toStdString();
  }

  // Every command shown after "USE:" in the terminal rules is valid bash, and
  // the two conditionals behave as they say.
  const QStringList lines = find(linux_set, "terminal_instructions").content.split('\n');
  int checked = 0;
  for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].trimmed().endsWith("USE:")) continue;
    // A block of commands ends at an empty line or at the next "*" bullet. Each line in it is
    // checked as a command of its own.
    for (qsizetype k = i + 1; k < lines.size() && !lines[k].trimmed().isEmpty() && !lines[k].trimmed().startsWith("*");
         ++k) {
      // `bash -n` parses without running anything. The line is wrapped in single quotes, so each
      // quote inside becomes '\'' (close, escaped quote, reopen). replace() edits in place, hence
      // the copy of the const list's element.
      const auto [code, out] = run_bash("bash -n -c " + QString("'%1'").arg(QString(lines[k]).replace("'", "'\\''")),
                                        dir.path());
      EXPECT_EQ(code, 0) << lines[k].toStdString();
      ++checked;
    }
  }
  // Without a minimum, a changed marker would let the loop above find no commands and still pass.
  EXPECT_GE(checked, 6);
  EXPECT_EQ(run_bash(use_command_after(lines, "3. ERROR HANDLING (EXPLICIT TESTS)", 1), dir.path()).second,
            "not found\n");
  EXPECT_EQ(run_bash(use_command_after(lines, "5. CONDITIONAL LOGIC", 1), dir.path()).second, "yok\n");
  // The third translation: a match is printed, a miss says so.
  const QString search = use_command_after(lines, "6. COMMON TRANSLATIONS", 3);
  EXPECT_TRUE(run_bash(search, dir.path()).second.contains("theme-toggle")) << search.toStdString();
  // The same search runs in a folder without files to reach its other branch, which the filled
  // folder cannot show.
  zelo::test::TempDir empty;
  EXPECT_EQ(run_bash(search, empty.path()).second, "Not found\n");
}
