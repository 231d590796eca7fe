// Recognising the system's own follow-up prompts, and the files a follow-up
// may touch.
#include <gtest/gtest.h>

#include "core/requirements/followup_classification.h"
#include "core/requirements/followup_prompts.h"
#include "core/requirements/requested_work_compiler.h"
#include "support/qt_text.h"

using namespace zelo::requirements;
using zelo::config::HostPlatform;

namespace {

using zelo::test::u;

}  // namespace

// Recognition works in two ways. Some prompts match by their opening, so "Continue. Then write
// app.js" counts; others must match in full, so "File read. Continue. More" does not. Nothing is
// trimmed or case folded first, which is why " Continue." and "continue." are ordinary prompts.
// The missing file error passes as a bare sentence or with a colon and a path, but not with a full
// stop followed by a path.
TEST(FollowupClassification, PromptOpeningsAndExactPrompts) {
  struct Case {
    const char* prompt;
    bool system;
    bool repair;
  } cases[] = {
      {"Continue.", true, false},
      {"Continue. Then write app.js", true, false},
      {"continue.", false, false},
      {" Continue.", false, false},
      {"Validation repair needs fresh file context before patching.", true, true},
      {"Validation review found unresolved blockers.\n- index.html", true, true},
      {"Validation blockers remain.", true, true},
      {"Validation repair requires a full rewrite of about.html", true, true},
      {"Validation repair mode", true, true},
      {"Error: File not found.", true, false},
      {"Error: File not found: index.html", true, false},
      {"Error: File not found. index.html", false, false},
      {"File read. Continue.", true, false},
      // The re-read recovery is a system follow-up like the other read ones.
      {"Repeated file already read.\n\nRE-READ RECOVERY MODE:", true, false},
      {"File read. Continue. More", false, false},
      {"Hata: Dosya bulunamadı.", true, false},
      {"Dosyayı okudun, devam et.", true, false},
      {"Sıradaki göreve geç. Şimdi", true, false},
      {"Dosya yazımı başarılı oldu: x", true, false},
      {"⚠️ VERIFICATION FAILED: exit 1", true, false},
      {"Your previous response was cut off at", true, false},
      {"Terminal blocked by analyze intent.", true, false},
      {"Please build a site", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const auto result = classify_followup_prompt(u(c.prompt));
    EXPECT_EQ(result.is_system_followup, c.system) << c.prompt;
    // A system follow-up that is no repair must leave the type empty, not carry some default. The
    // std::optional wrapper gives both branches of the conditional a common type with
    // std::nullopt.
    EXPECT_EQ(result.followup_type, c.repair ? std::optional(FollowupType::VALIDATION_REPAIR) : std::nullopt) << c.prompt;
  }
  EXPECT_FALSE(classify_followup_prompt(std::nullopt).is_system_followup);
  // Every repair opening is also a system opening.
  for (QStringView opening : VALIDATION_REPAIR_PREFIXES) {
    // The lists are compared directly, so an opening added to the repair list alone fails even if
    // no row above uses it. The entry must be identical; a shorter system opening that covers it
    // is not enough.
    EXPECT_NE(std::find(SYSTEM_FOLLOWUP_PREFIXES.begin(), SYSTEM_FOLLOWUP_PREFIXES.end(), opening),
              SYSTEM_FOLLOWUP_PREFIXES.end());
  }
}

TEST(FollowupRepairScope, SharedFilesOfTheSpecification) {
  // The mixed case is deliberate input: paths come back in lower case. They also keep the order of
  // the request, index.html before about.html, where sorting would swap them.
  const RequestSpec spec = RequestSpecCompiler().compile(u("Index.HTML, about.html, css/Style.css, js/app.js"));
  const auto shared = get_request_spec_shared_files(&spec);
  EXPECT_EQ(shared.html_files, QStringList({"index.html", "about.html"}));
  EXPECT_EQ(shared.css_files, QStringList({"css/style.css"}));
  EXPECT_EQ(shared.js_files, QStringList({"js/app.js"}));
  // A default-constructed specification and a null pointer both give empty lists, so callers need
  // no check of their own.
  const RequestSpec inactive;
  const auto none = get_request_spec_shared_files(&inactive);
  EXPECT_TRUE(none.html_files.isEmpty() && none.css_files.isEmpty() && none.js_files.isEmpty());
  EXPECT_TRUE(get_request_spec_shared_files(nullptr).html_files.isEmpty());
}

// A script or stylesheet target brings in the shared files of the other two kinds, while a page
// brings in stylesheets and scripts but not its sibling pages. With the placeholder flag set,
// about.html pulls in index.html as well. A target of another kind, such as data.json, gets no
// shared files.
TEST(FollowupRepairScope, WorkingSet) {
  const QStringList html = {"index.html"}, css = {"css/style.css"}, js = {"js/app.js"};
  using Set = std::set<QString>;
  struct Case {
    const char* name;
    // The values are positional: target, shared pages, stylesheets, scripts, two lists of extra
    // files, then the placeholder flag. Both extra lists join the set whatever the target is;
    // entries are trimmed and lowercased, and blank ones dropped.
    RepairWorkingSetArgs args;
    Set expected;
  } cases[] = {
      {"script target", {"js/app.js", html, css, js, {}, {}, false}, Set{"js/app.js", "index.html", "css/style.css"}},
      {"stylesheet target", {" CSS/Style.css ", html, css, js, {}, {}, false},
       Set{"css/style.css", "index.html", "js/app.js"}},
      {"page target", {"About.HTM", html, css, js, {}, {}, false}, Set{"about.htm", "css/style.css", "js/app.js"}},
      {"other target", {"data.json", html, css, js, {"Blocker.html"}, {"missing.md", " "}, false},
       Set{"data.json", "blocker.html", "missing.md"}},
      {"placeholder page", {"about.html", html, css, js, {}, {}, true},
       Set{"about.html", "index.html", "css/style.css", "js/app.js"}},
      {"placeholder script", {"js/app.js", html, {}, js, {}, {}, true}, Set{"js/app.js", "index.html"}},
      {"inactive specification", {"js/app.js", {}, {}, {}, {"a.html"}, {"b.css"}, false},
       Set{"js/app.js", "a.html", "b.css"}},
      {"no target", {"", html, css, js, {}, {}, false}, Set{}},
  };
  for (const auto& c : cases) EXPECT_EQ(get_repair_working_set_files(c.args), c.expected) << c.name;
}

// Outside repair the last target is the only file allowed. In repair a filled list replaces that
// target instead of adding to it, so about.html disappears once A.css is listed; an empty list
// falls back to the target.
TEST(FollowupRepairScope, AllowedTargets) {
  using Set = std::set<QString>;
  EXPECT_EQ(get_followup_allowed_target_files({true, "About.HTML", "build", {"x.css"}}), Set{"about.html"});
  EXPECT_EQ(get_followup_allowed_target_files({true, "About.HTML", " Repair ", {}}), Set{"about.html"});
  EXPECT_EQ(get_followup_allowed_target_files({true, "About.HTML", "repair", {"A.css", " "}}), Set{"a.css"});
  // The flag and the target are both preconditions: with the flag off, or a blank target as in the
  // next check, the list is ignored and nothing is allowed.
  EXPECT_EQ(get_followup_allowed_target_files({false, "About.HTML", "repair", {"a.css"}}), Set{});
  EXPECT_EQ(get_followup_allowed_target_files({true, "  ", "repair", {"a.css"}}), Set{});
}

// A full path match is enough however many files are allowed. A match on file name alone counts
// only when one distinct file is allowed: style.css fits site/css/style.css until index.html joins
// the list. Entries are normalised before counting, so "SITE/css/style.css " repeats the first one
// and the count stays at one.
TEST(FollowupRepairScope, ScopeTest) {
  struct Case {
    const char* path;
    QStringList allowed;
    // Decides whether a backslash separates folders. On Linux site\css\style.css is one long file
    // name and matches nothing; on Windows it equals site/css/style.css.
    HostPlatform platform;
    bool in_scope;
  } cases[] = {
      {"style.css", {"site/css/style.css"}, HostPlatform::linux, true},
      {"other/Style.CSS", {"site/css/style.css"}, HostPlatform::linux, true},
      {"main.css", {"site/css/style.css"}, HostPlatform::linux, false},
      {"site\\css\\style.css", {"site/css/style.css"}, HostPlatform::linux, false},
      {"site\\css\\style.css", {"site/css/style.css"}, HostPlatform::windows, true},
      {"style.css", {"site/css/style.css", "SITE/css/style.css "}, HostPlatform::linux, true},
      {"style.css", {"site/css/style.css", "index.html"}, HostPlatform::linux, false},
      {"INDEX.html", {"site/css/style.css", "index.html"}, HostPlatform::linux, true},
      {"style.css", {}, HostPlatform::linux, false},
      {" ", {"x"}, HostPlatform::linux, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_followup_file_in_allowed_scope(u(c.path), c.allowed, c.platform), c.in_scope) << c.path;
  }
  EXPECT_TRUE(is_followup_file_in_allowed_scope("b.js", std::set<QString>{"a/b.js"}));
}

// With the first flag off the mode is fill, whatever else is set. Otherwise the second flag or a
// refused read leads to repair. The last two texts work only as a pair: the first must name the
// file before the placeholder, as in "app.js: JS_PLACEHOLDER_1", and the second must not be blank.
TEST(FollowupRepairScope, PlaceholderFollowupMode) {
  struct Case {
    PlaceholderFollowupArgs args;
    const char* mode;
  } cases[] = {
      {{false, true, "x", "", "", "", ""}, "fill"},
      {{true, false, "", "", "", "", ""}, "fill"},
      {{true, true, "", "", "", "", ""}, "repair"},
      {{true, false, "  ", "", "refused read", "", ""}, "repair"},
      {{true, false, "", "", "", "app.js: JS_PLACEHOLDER_1", "blocked"}, "repair"},
      {{true, false, "", "", "", "JS_PLACEHOLDER: app.js", "blocked"}, "fill"},
      {{true, false, "", "", "", "app.js: JS_PLACEHOLDER_1", " "}, "fill"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zelo::common::name_of(determine_placeholder_followup_mode(c.args)), c.mode)
        << c.args.next_placeholder.toStdString();
  }
}
