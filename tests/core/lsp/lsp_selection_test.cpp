/*
 * Checks how a language server is chosen and located, and what the client can answer without one.
 * A selection text becomes a command with arguments, the command is resolved to a program through
 * PATH and tool folders, and a file's path decides its language, id and URI. Two further tests
 * pass editor text straight in: one has a Python interpreter parse it and compares the reported
 * errors, the other asks for keywords at a cursor offset. Programs to be found are stub scripts in
 * temporary folders, so most lookups do not depend on what the machine has installed.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

#include "core/lsp/lsp_language.h"
#include "core/analysis/python_syntax_service.h"
#include "core/lsp/lsp_manager.h"
#include "core/lsp/simple_lsp_fallback.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using zelo::lsp::LSPManager;
using zelo::lsp::LspServerStatus;
using zelo::lsp::resolve_executable;
using zelo::lsp::SimpleLSPFallback;

namespace {

// Sets the permissions outright instead of adding to those the file was created with, so the
// process umask cannot decide whether the stub counts as executable. Returns the absolute path
// that the searches are compared with.
QString make_program(const zelo::test::TempDir& dir, const QString& rel, bool executable = true) {
  const QString path = dir.write(rel, "#!/bin/sh\n");
  QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner;
  if (executable) perms |= QFile::ExeOwner;
  QFile::setPermissions(path, perms);
  return path;
}

TEST(LspSelection, DescribesPresetsTypedCommandsAndPaths) {
  zelo::test::TempDir dir;
  const QString program = make_program(dir, "bin/my-js-server");
  struct Case {
    QString language, selection, want_selection, want_command;
    QStringList want_args;
  };
  // An empty selection takes the language's preset, or the language name itself where there is
  // none, as for rust. Surrounding blanks are dropped but the typed spelling is kept. The
  // arguments follow from both parts: "anything" under css still gets "--stdio", while rust gets
  // it only in the row naming a known server, which matches despite its capitals.
  const Case cases[] = {
      {"python", "", "pylsp", "pylsp", {}},
      {"python", "  jedi-language-server \t", "jedi-language-server", "jedi-language-server", {}},
      {"python", "pylsp-ms", "pylsp-ms", "pylsp-ms", {}},
      {"python", "my-lsp", "my-lsp", "my-lsp", {}},
      {"javascript", "", "typescript-language-server", "typescript-language-server", {"--stdio"}},
      {"javascript", program, program, program, {"--stdio"}},
      {"html", "", "vscode-html-language-server", "vscode-html-language-server", {"--stdio"}},
      {"css", "anything", "anything", "anything", {"--stdio"}},
      {"rust", "", "rust", "rust", {}},
      {"rust", "Typescript-Language-Server", "Typescript-Language-Server", "Typescript-Language-Server", {"--stdio"}},
  };
  for (const Case& c : cases) {
    const LspServerStatus s = LSPManager::describe_server_selection(c.language, c.selection);
    EXPECT_EQ(s.selection, c.want_selection) << c.language.toStdString() << "/" << c.selection.toStdString();
    EXPECT_EQ(s.command, c.want_command) << c.selection.toStdString();
    EXPECT_EQ(s.args, c.want_args) << c.selection.toStdString();
  }
  const LspServerStatus typed = zelo::lsp::get_lsp_server_status("javascript", program);
  EXPECT_TRUE(typed.available);
  EXPECT_EQ(typed.resolved_path, program);
  // A command that cannot be found is still described; it is just not available and has no
  // resolved path.
  const LspServerStatus missing = LSPManager::describe_server_selection("python", "no-such-server-zz");
  EXPECT_FALSE(missing.available);
  EXPECT_FALSE(missing.resolved_path.has_value());
  EXPECT_FALSE(LSPManager::describe_server_selection("python", dir.file("bin/absent")).available);
  EXPECT_EQ(LSPManager::SERVER_OPTIONS().size(), 4u);
}

// The last argument picks the platform's rules, so both sets are tested on whichever system runs
// this.
TEST(LspSelection, ExecutableSearchFollowsEachPlatformsRules) {
  zelo::test::TempDir dir;
  make_program(dir, "a/tool");
  make_program(dir, "b/tool");
  make_program(dir, "a/plain", false);
  // Written without the execute bit: under the Windows rules the extension decides, not the
  // permission.
  make_program(dir, "w/winsrv.CMD", false);
  const QString unix_path = dir.file("a") + ":" + dir.file("b");
  EXPECT_EQ(resolve_executable("tool", unix_path, "", false), dir.file("a/tool")) << "first match wins";
  EXPECT_EQ(resolve_executable("plain", unix_path, "", false), std::nullopt) << "not executable";
  EXPECT_EQ(resolve_executable("", unix_path, "", false), std::nullopt);
  // The same file that the PATH search passed over a moment ago is accepted when named by its
  // absolute path, where existing is enough.
  EXPECT_EQ(resolve_executable(dir.file("a/plain"), "", "", false), dir.file("a/plain")) << "absolute: exists";
  // Windows: PATH split at ";", PATHEXT tried in order, case-insensitively.
  const QString win_path = dir.file("x") + ";" + dir.file("w");
  // No winsrv.EXE exists, so the search goes on to ".CMD" and finds the file; with ".EXE" alone,
  // as in the next check, it ends empty.
  EXPECT_EQ(resolve_executable("winsrv", win_path, ".EXE;.CMD", true), dir.file("w/winsrv.CMD"));
  EXPECT_EQ(resolve_executable("winsrv", win_path, ".EXE", true), std::nullopt);
  EXPECT_EQ(resolve_executable("C:\\nowhere\\srv.exe", win_path, "", true), std::nullopt);
}

// The install script puts the npm language servers under the source tree's
// .deps/node; a command name is found there after PATH, so the running
// application finds what the install put there, as the tests do.
TEST(LspSelection, ServersAreFoundInTheInstallationsToolFolders) {
  zelo::test::TempDir root;
  const QStringList folders = zelo::lsp::lsp_tool_folders(root.path());
  EXPECT_EQ(folders, (QStringList{root.file(".deps/node/bin"), root.file(".deps/node/node_modules/.bin")}));
  // Without a root there are no folders to offer, not folders relative to an empty path.
  EXPECT_TRUE(zelo::lsp::lsp_tool_folders("").isEmpty());
  // The folder the application searches is the one the tests are given.
  EXPECT_EQ(zelo::lsp::installed_lsp_tool_folders().value(0),
            QDir::cleanPath(QStringLiteral(ZELO_NODE_BIN_DIR)));

  const QString global = make_program(root, ".deps/node/bin/npm-global-srv");
  const QString local = make_program(root, ".deps/node/node_modules/.bin/npm-local-srv");
  // Shares its name with the stub in the tool folder, so the third row below can tell which of the
  // two places is searched first.
  const QString on_path = make_program(root, "usr/bin/npm-global-srv");
  const QString path_env = root.file("usr/bin");
  struct Case {
    const char* command;
    QString path_env;
    std::optional<QString> expected;
  } cases[] = {
      {"npm-global-srv", "", global},              // only in the tool folder
      {"npm-local-srv", "/nonexistent", local},    // the local install's folder
      {"npm-global-srv", path_env, on_path},       // PATH comes first
      {"no-such-srv", path_env, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_executable(c.command, c.path_env, "", false, folders), c.expected) << c.command;
  }
}

// The language is the coarse group and the id the finer name within it: .ts and .tsx are both
// javascript but have their own ids. Unknown, missing and empty names fall back to python, and the
// dot in "dir.v2/Makefile" belongs to the folder, so it gives no extension.
TEST(LspRules, LanguagesIdsAndUris) {
  const struct {
    const char* path;
    const char* language;
    const char* id;
  } cases[] = {
      {"a.py", "python", "python"},        {"src/A.JSX", "javascript", "javascriptreact"},
      {"x.ts", "javascript", "typescript"}, {"x.tsx", "javascript", "typescriptreact"},
      {"i.htm", "html", "html"},            {"s.scss", "css", "scss"},
      {"s.less", "css", "less"},            {"notes.md", "python", "python"},
      {"", "python", "python"},             {"dir.v2/Makefile", "python", "python"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zelo::lsp::lsp_language_name(zelo::lsp::detect_language_from_file(c.path)), c.language) << c.path;
    EXPECT_EQ(zelo::lsp::language_id_for(c.path), c.id) << c.path;
  }
  for (const auto language : zelo::lsp::kLspLanguages) {
    EXPECT_EQ(zelo::lsp::lsp_language_from_name(zelo::lsp::lsp_language_name(language)), language);
  }
  EXPECT_FALSE(zelo::lsp::lsp_language_from_name("cobol").has_value());

  zelo::test::TempDir dir;
  const QString file = dir.write(QString::fromUtf8("klasör/a b#.py"), "");
  // The temporary folder's own path is encoded too, as it may hold characters that need it. "ö"
  // becomes its two UTF-8 bytes, and a bare "#" would begin a URI fragment and cut the file name
  // short.
  EXPECT_EQ(LSPManager::document_uri(file),
            "file://" + QString::fromLatin1(QUrl::toPercentEncoding(dir.path(), "/")) + "/klas%C3%B6r/a%20b%23.py");
  // The flag asks for Windows rules: backslashes turn into slashes, the drive colon stays as it
  // is, and a third slash precedes the drive.
  EXPECT_EQ(LSPManager::document_uri("C:\\Proje\\ana dosya.py", true), "file:///C:/Proje/ana%20dosya.py");
}

TEST(LspDiagnostics, PythonSyntaxCheckOnly) {
  zelo::test::TempDir dir;
  // The system interpreter when there is one: version-manager shims on PATH
  // can take seconds per start.
  const QString python =
      QFileInfo("/usr/bin/python3").isExecutable() ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
  // The options take this service by pointer, so it is declared before the manager and outlives
  // it.
  zelo::analysis::PythonSyntaxService parser({python, {}});
  zelo::lsp::LSPManagerOptions options;
  options.python_syntax = &parser;
  LSPManager lsp(options);
  const auto errors = lsp.get_diagnostics_sync(dir.file("x.py"), "x = 1\nprint((x\n");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].severity, 1);
  EXPECT_EQ(errors[0].source, "python");
  // Lines and columns count from zero. In "print((x" the brackets stand at columns 5 and 6, and
  // the error marks the inner one, from 6 up to 7.
  EXPECT_EQ(errors[0].range, (zelo::lsp::LspRange{{1, 6}, {1, 7}}));
  EXPECT_TRUE(errors[0].message.contains("never closed")) << errors[0].message.toStdString();

  // The asynchronous form returns a future; get() waits for the parse to finish.
  const auto indent = lsp.get_diagnostics("y.py", "def f():\nreturn 1\n").get();
  ASSERT_EQ(indent.size(), 1u);
  EXPECT_EQ(indent[0].range.start.line, 1);

  // Windowed scripts are Python too, in any case of the extension; other
  // files are never compiled as Python.
  EXPECT_EQ(lsp.get_diagnostics_sync("gui.pyw", "print((").size(), 1u);
  EXPECT_EQ(lsp.get_diagnostics_sync("GUI.PYW", "print((").size(), 1u);
  EXPECT_TRUE(lsp.get_diagnostics_sync("ok.py", "import os\nprint(os.sep)\n").empty());
  // Language detection falls back to python for .md files and names without an extension, but the
  // syntax check must not follow that fallback.
  EXPECT_TRUE(lsp.get_diagnostics_sync("notes.md", "print((").empty());
  EXPECT_TRUE(lsp.get_diagnostics_sync("x.js", "print((").empty());
  EXPECT_TRUE(lsp.get_diagnostics_sync("noext", "print((").empty());

  // The code is only parsed, never run, and local modules are not imported.
  const QString marker = dir.file("ran");
  // Named after a standard library module and placed in the current directory, where an import of
  // json could pick it up; running it would create the marker file.
  dir.write("json.py", QStringLiteral("open('%1', 'w').close()\n").arg(marker).toUtf8());
  const QString previous = QDir::currentPath();
  QDir::setCurrent(dir.path());
  const auto planted = lsp.get_diagnostics_sync(dir.file("z.py"), QStringLiteral("open('%1', 'w')\n(").arg(marker));
  // The current directory belongs to the whole process, so it is put back before the checks and
  // later tests do not inherit a temporary folder.
  QDir::setCurrent(previous);
  EXPECT_EQ(planted.size(), 1u);
  EXPECT_FALSE(QFile::exists(marker));

  // No interpreter: no rows, never a failure.
  zelo::analysis::PythonSyntaxService missing({QStringLiteral("/no/such/python"), {}});
  zelo::lsp::LSPManagerOptions no_python;
  no_python.python_syntax = &missing;
  EXPECT_TRUE(LSPManager(no_python).get_diagnostics_sync("x.py", "print((").empty());
}

TEST(LspFallback, KeywordsBeginningWithTheWordBeforeTheCursor) {
  SimpleLSPFallback fallback;
  // The offset counts from the start of the text: "x = 1" and its line break take 6, so 8 is just
  // after "re".
  const auto re = fallback.get_completions("x = 1\nre", 8, "a.py");
  ASSERT_EQ(re.size(), 1u);
  EXPECT_EQ(re[0].label, "return");
  EXPECT_EQ(re[0].insert_text, "return");
  EXPECT_EQ(re[0].detail, "Keyword: return");
  EXPECT_EQ(re[0].documentation, "Python keyword: return");

  const auto js = fallback.get_completions("if (x) { ty", 11, "a.js");
  ASSERT_EQ(js.size(), 1u);
  EXPECT_EQ(js[0].documentation, "JavaScript keyword: typeof");
  // The word is cut at the cursor; letters of any script count.
  EXPECT_EQ(fallback.get_completions("in", 1, "a.js").size(), 3u);  // "if", "instanceof", "in"
  // The word here is "çre", which no keyword begins with. Were "ç" taken as a separator, "re"
  // would remain and "return" would be offered.
  EXPECT_TRUE(fallback.get_completions(QString::fromUtf8("çre"), 3, "a.py").empty());
  // With no word before the cursor nothing is filtered out, so the size is that of the whole
  // Python list; the next check does the same for JavaScript.
  EXPECT_EQ(fallback.get_completions("x = ", 4, "a.py").size(), 31u);
  EXPECT_EQ(fallback.get_completions("", 0, "a.jsx").size(), 33u);
  EXPECT_TRUE(fallback.get_completions("re", 2, "a.css").empty());
  EXPECT_TRUE(fallback.get_completions("re", 2, "a.html").empty());
}

}  // namespace
