// The names of the per-project session files.
#include "core/session/session_naming.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelo::session {
namespace {

// Checks the name a project's session file gets: the folder's last component, twelve hex digits of
// a hash of its real path, and a fixed ending, with the hash left out in the legacy form. The
// table passes paths as plain strings, while the next test uses a real folder and a link to it.
TEST(SessionNaming, ProjectFilesAreNamedAfterTheFolderAndAHashOfItsRealPath) {
  struct Case {
    const char* root;
    const char* real;
    bool legacy;
    bool windows;
    const char* name;
  };
  const Case cases[] = {
      // sha1("/home/user/demo") begins bf1ca5734342 (checked with sha1sum).
      {"/home/user/demo", "/home/user/demo", false, false, "demo_bf1ca5734342_session.json"},
      {"/home/user/demo/", "/home/user/demo", false, false, "demo_bf1ca5734342_session.json"},
      {"/home/user/demo", "/home/user/demo", true, false, "demo_session.json"},
      // The Windows hash is over c:\users\me\demo; the name keeps its case.
      {"C:\\Users\\me\\Demo", "C:\\Users\\me\\Demo", false, true, "Demo_941bf32c4501_session.json"},
      {"C:/Users/me/Demo", "C:/Users/me/Demo", false, true, "Demo_941bf32c4501_session.json"},
      {"C:\\", "C:\\", true, true, "project_session.json"},
      {"/", "/", true, false, "project_session.json"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(project_session_file_name(c.root, c.real, c.legacy, c.windows), QString::fromUtf8(c.name)) << c.root;
  // A root folder has no last component, so `project` stands in; this checks just that prefix, not
  // what follows.
  EXPECT_TRUE(project_session_file_name("/", "/", false, false).startsWith("project_"));
}

TEST(SessionNaming, TheHashFollowsLinksSoTwoNamesOfOneFolderShareAFile) {
  test::TempDir dir;
  dir.write("real/demo/a.txt", "x");
  dir.link(dir.file("real/demo"), "demo");
  const QString app = dir.file("app");
  // section('_', -2) keeps the last two underscore-separated fields, here the hash and
  // `session.json`, so the differing folder paths can't affect the comparison.
  EXPECT_EQ(project_session_file_path(app, dir.file("demo")).section('_', -2),
            project_session_file_path(app, dir.file("real/demo")).section('_', -2));
  EXPECT_TRUE(project_session_file_path(app, dir.file("real/demo")).startsWith(app + "/sessions/demo_"));
}

}  // namespace
}  // namespace zelo::session
