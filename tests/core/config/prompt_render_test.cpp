// Placeholder rendering and the runtime form of the bundled prompts.
#include <gtest/gtest.h>

#include "core/common/ids.h"
#include "core/config/prompt_manager.h"

using namespace zelo::config;

namespace {

// The overrides path points at nothing, so each test starts from the bundled prompts alone. Every
// call returns a separate manager, which lets one test edit prompts in place without another
// seeing it. Windows is the default because the sizes, the hash and the PowerShell texts expected
// below belong to that variant.
PromptManager defaults_only(HostPlatform platform = HostPlatform::windows) {
  return PromptManager(QString("/nonexistent/prompt_overrides.json"), false, std::nullopt, platform);
}

// What the chat engine passes for its system prompt.
PromptValues engine_values() {
  // More names are passed than main_system uses: only file_list, read_files_info and message are
  // filled there, and the rest have no effect. The values hold no braces, which the brace count
  // further down relies on.
  return {{"file_list", "Project files:\n- app.py\n- site\\index.php"},
          {"read_files_info", "\nAlready read: app.py"},
          {"message", ""},
          {"failed_reads_info", ""},
          {"tools_description", "READ_FILE, WRITE_FILE"},
          {"enabled_tools", "all"},
          {"mode", "builder"}};
}

}  // namespace

// A placeholder is an ASCII identifier directly between one pair of braces. If its name is not
// among the values, it stays as written; if the name is there with no value, it becomes empty
// text.
TEST(PromptRender, PlaceholderTable) {
  struct Case {
    const char* label;
    QString text;
    PromptValues values;
    QString expected;
  };
  // Replacement is a single pass over the template. With a = "{b}" and b = "B", "{a}-{b}" gives
  // "{b}-B", where replacing one name after the other would give "B-B". In "{{name}}" only the
  // inner pair belongs to the placeholder, so the result is "{x}".
  const std::vector<Case> cases = {
      {"only given names are filled", "Hi {name}, {other} {1abc} {line\nbreak} {}", {{"name", "Ada"}},
       "Hi Ada, {other} {1abc} {line\nbreak} {}"},
      {"no value renders empty", "[{name}]", {{"name", std::nullopt}}, "[]"},
      {"inserted values are not scanned again", "{a}-{b}", {{"a", "{b}"}, {"b", "B"}}, "{b}-B"},
      {"doubled braces keep the outer pair", "{{name}}", {{"name", "x"}}, "{x}"},
      {"code and JSON braces are untouched", "if (x) { y(); } {\"k\": 1} {a-b} { name }", {{"name", "N"}},
       "if (x) { y(); } {\"k\": 1} {a-b} { name }"},
      {"identifiers are ASCII only", "{çay} {_ok9}", {{"çay", "tea"}, {"_ok9", "fine"}}, "{çay} fine"},
      {"repeated placeholder", "{n}{n}{n}", {{"n", "1"}}, "111"},
      {"empty template", "", {{"n", "1"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PromptManager::render_prompt_template(c.text, c.values), c.expected) << c.label;
  }
}

// Pins the assembled text to the byte, so editing any of the four bundled prompts means updating
// the sizes and the hash here too.
TEST(PromptRender, MainSystemRuntimeFormIsExact) {
  PromptManager m = defaults_only();
  const auto runtime = m.build_runtime_prompt_content("main_system");
  ASSERT_TRUE(runtime.has_value());
  // The main prompt comes first, then its three bundled sections in this order, with one blank
  // line between neighbours.
  const QString expected = m.get_prompt("main_system")->content + "\n\n" +
                           m.get_prompt("terminal_instructions")->content + "\n\n" +
                           m.get_prompt("search_replace")->content + "\n\n" +
                           m.get_prompt("file_creation")->content;
  EXPECT_EQ(*runtime, expected);
  // The last 6 is the three separators of two line feeds each; the other numbers are the four
  // sections, 19722 in all. QString counts UTF-16 units, while the hash below is taken over the
  // UTF-8 bytes.
  EXPECT_EQ(runtime->size(), 14376 + 4107 + 955 + 278 + 6);
  EXPECT_EQ(zelo::common::sha256_hex(runtime->toStdString()),
            "a9dbd4654b0ea6153f3d3be957eebd9339c8bda2b707ba38b64f279bcbdf9bc8");

  // With the engine's values: the file list and read-files line fill the
  // system context, the request line becomes empty, and every other brace
  // (PowerShell script blocks, the JSON example) reaches the model unchanged.
  const auto rendered = m.render_runtime_prompt("main_system", engine_values());
  ASSERT_TRUE(rendered.has_value());
  // Chained replacement is a fair cross-check here because no inserted value contains a
  // placeholder.
  QString by_hand = *runtime;
  by_hand.replace("{file_list}", "Project files:\n- app.py\n- site\\index.php")
      .replace("{read_files_info}", "\nAlready read: app.py")
      .replace("{message}", "");
  EXPECT_EQ(*rendered, by_hand);
  EXPECT_TRUE(rendered->contains("SYSTEM CONTEXT:\nProject files:\n- app.py\n- site\\index.php\nAlready read: app.py\n\n"));
  EXPECT_TRUE(rendered->contains("USER REQUEST:\n\n\nTERMINAL COMMAND RULES (STRICT - POWERSHELL ONLY):"));
  EXPECT_TRUE(rendered->contains("if (!(Test-Path \"file\")) { Write-Output \"not found\" }"));
  EXPECT_TRUE(rendered->contains("<![CDATA[{\n    \"mode\": \"balanced\",\n    \"enabled\": true\n}]]>"));
  // Exactly three opening braces disappear, one for each filled placeholder. A fourth would mean
  // that code or JSON in the prompt had been taken for a placeholder.
  EXPECT_EQ(rendered->count('{'), runtime->count('{') - 3);
}

// These prompts go through the same renderer as the others, so a brace in their text must not
// match a name that callers pass.
TEST(PromptRender, PromptsWithoutPlaceholdersRenderUnchanged) {
  PromptManager m = defaults_only();
  for (const char* id : {"chat_system", "continuation", "context_system", "terminal_instructions", "search_replace",
                         "file_creation"}) {
    const QString& content = m.get_prompt(id)->content;
    EXPECT_EQ(PromptManager::render_prompt_template(content, engine_values()), content) << id;
    EXPECT_EQ(PromptManager::render_prompt_template(content, {{"context", "X"}}), content) << id;
  }
  // Unlike the prompts above, this one does use context. The terminal rules that follow show that
  // the bundle is appended to it as well.
  const auto continuation = m.render_runtime_prompt("continuation_execution", {{"context", "3 files written"}});
  ASSERT_TRUE(continuation.has_value());
  EXPECT_TRUE(continuation->contains("PREVIOUS STATE: 3 files written\n\nNEXT ACTION:\n\nTERMINAL COMMAND RULES"));
}

// The steps build on each other: each edit below stays in force for the rest of the test, so their
// order matters.
TEST(PromptRender, BundlesFollowActiveFlagsAndTrimming) {
  PromptManager m = defaults_only();
  // chat_system has no bundle.
  EXPECT_EQ(*m.build_runtime_prompt_content("chat_system"), m.get_prompt("chat_system")->content);
  EXPECT_FALSE(m.build_runtime_prompt_content("nope").has_value());

  // get_prompt gives access to the live prompt, so changing it here affects the next build.
  m.get_prompt("search_replace")->is_active = false;
  const QString without = *m.build_runtime_prompt_content("context_system");
  EXPECT_FALSE(without.contains("SEARCH_REPLACE USAGE RULES"));
  EXPECT_EQ(without, m.get_prompt("context_system")->content + "\n\n" +
                         m.get_prompt("terminal_instructions")->content + "\n\n" +
                         m.get_prompt("file_creation")->content);

  // Sections are trimmed; empty ones vanish with their separator.
  m.get_prompt("file_creation")->content = "  \n\t ";
  m.get_prompt("terminal_instructions")->content = "\n  TERMINAL\n\n";
  m.get_prompt("context_system")->content = "  CONTEXT  ";
  // Two sections remain: search_replace is still inactive, and file_creation is only blanks. "
  // CONTEXT  " and "\n  TERMINAL\n\n" lose their outer blanks and are joined by one blank line.
  EXPECT_EQ(*m.build_runtime_prompt_content("context_system"), "CONTEXT\n\nTERMINAL");

  // An empty main prompt still carries its bundle; all empty gives nothing.
  m.get_prompt("context_system")->content = "";
  EXPECT_EQ(*m.build_runtime_prompt_content("context_system"), "TERMINAL");
  m.get_prompt("terminal_instructions")->is_active = false;
  EXPECT_FALSE(m.build_runtime_prompt_content("context_system").has_value());

  // An inactive main prompt gives nothing, so callers use their own fallback.
  m.get_prompt("main_system")->is_active = false;
  // main_system still has its text, so the missing result comes from the flag alone.
  EXPECT_FALSE(m.build_runtime_prompt_content("main_system").has_value());
  EXPECT_FALSE(m.render_runtime_prompt("main_system", engine_values()).has_value());
}

TEST(PromptRender, BashVariantRuntimeForm) {
  PromptManager m = defaults_only(HostPlatform::linux);
  const QString runtime = *m.render_runtime_prompt("main_system", engine_values());
  EXPECT_TRUE(runtime.contains("ENVIRONMENT:\n- Linux + bash\n"));
  EXPECT_TRUE(runtime.contains("TERMINAL COMMAND RULES (STRICT - BASH ONLY):"));
  EXPECT_FALSE(runtime.contains("POWERSHELL ONLY"));
}
