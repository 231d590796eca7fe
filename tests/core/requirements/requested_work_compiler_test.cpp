// The request compiler: which files a request names (with folder scopes and
// path hygiene), how they are classified, and which rule phrases it holds.
#include <gtest/gtest.h>

#include "core/requirements/requested_work_compiler.h"
#include "core/requirements/work_paths.h"
#include "support/qt_text.h"

using namespace zelo::requirements;

namespace {

using zelo::test::u;

// Decodes the literals as UTF-8, so an expected name such as "iletişim.html" holds the same
// characters as the name the compiler cuts out of a request decoded by u().
QStringList u8list(std::initializer_list<const char*> items) {
  QStringList out;
  for (const char* item : items) out.append(QString::fromUtf8(item));
  return out;
}

// One request and the lists it must compile to. The html, css and js lists hold the classified
// part of required. A file may belong to none of them: "a.mjs" and "src/main.py" are required but
// left unclassified.
struct FilesCase {
  const char* name;
  const char* request;
  QStringList required;
  QStringList html;
  QStringList css;
  QStringList js;
};

}  // namespace

// QStringList equality looks at order, so a row fixes the position of a file as well as its
// presence. A bare name gives way to a folder-qualified path with the same base name, whichever
// comes first, and the qualified path takes its own place: "a.html, b.html and x/a.html" gives
// b.html, x/a.html. Two qualified paths, such as src/components/App.jsx and src/App.jsx, both
// stay.
TEST(RequestSpecCompiler, FileListsOfExampleRequests) {
  const FilesCase cases[] = {
      {"five-file Turkish request",
       "index.html, about.html ve contact.html sayfalarını yap. style.css ve script.js ortak olsun.",
       u8list({"index.html", "about.html", "contact.html", "style.css", "script.js"}),
       u8list({"index.html", "about.html", "contact.html"}), u8list({"style.css"}), u8list({"script.js"})},
      {"bare then qualified", "style.css then css/style.css", u8list({"css/style.css"}), {}, u8list({"css/style.css"}), {}},
      {"qualified then bare", "css/style.css then style.css", u8list({"css/style.css"}), {}, u8list({"css/style.css"}), {}},
      {"qualified page displaces bare", "index.html and admin/index.html", u8list({"admin/index.html"}),
       u8list({"admin/index.html"}), {}, {}},
      {"displaced name moves to the end", "a.html, b.html and x/a.html", u8list({"b.html", "x/a.html"}),
       u8list({"b.html", "x/a.html"}), {}, {}},
      {"tree listing", "css/\n  - style.css\njs/\n  - app.js\n- index.html\n- about.html",
       u8list({"css/style.css", "js/app.js", "js/index.html", "js/about.html"}),
       u8list({"js/index.html", "js/about.html"}), u8list({"css/style.css"}), u8list({"js/app.js"})},
      {"prose resets the sticky folder", "Files:\nassets/\nstyle.css\napp.js\nSome prose here\nmain.js",
       u8list({"assets/style.css", "assets/app.js", "main.js"}), {}, u8list({"assets/style.css"}),
       u8list({"assets/app.js", "main.js"})},
      {"rule line ends the folder scope", "assets/\n- a.css\n---\n- b.css", u8list({"assets/a.css", "b.css"}), {},
       u8list({"assets/a.css", "b.css"}), {}},
      {"numbered items under an indented folder", "src/\n  1. main.py\n  2) util.py",
       u8list({"src/main.py", "src/util.py"}), {}, {}, {}},
      {"folder phrase", "pages klasöründe about.html ve contact.html oluştur",
       u8list({"pages/about.html", "pages/contact.html"}), u8list({"pages/about.html", "pages/contact.html"}), {}, {}},
      {"folder phrase with a file-type word", "css klasöründe style.css olsun", u8list({"style.css"}), {},
       u8list({"style.css"}), {}},
      {"file name before içinde", "index.html içinde nav olsun", u8list({"index.html"}), u8list({"index.html"}), {}, {}},
      {"dizininde", "lib DİZİNİNDE util.js yaz", u8list({"lib/util.js"}), {}, {}, u8list({"lib/util.js"})},
      {"paths leaving the project", "../secret.txt ve ./a/../b.md", u8list({"b.md"}), {}, {}, {}},
      {"web address", "Load https://cdn.example.com/lib/app.js in index.html", u8list({"index.html"}),
       u8list({"index.html"}), {}, {}},
      {"dotless i", "hakkımızda.html sayfası", u8list({"hakkımızda.html"}), u8list({"hakkımızda.html"}), {}, {}},
      {"Turkish letters in a name", "iletişim.html ve ürünler.php oluştur, görsel/şema.css",
       u8list({"iletişim.html", "ürünler.php", "görsel/şema.css"}), u8list({"iletişim.html", "ürünler.php"}),
       u8list({"görsel/şema.css"}), {}},
      {"folder named at the end of a sentence", "Dosyalar şu klasörde: src/\n- index.html\n- app.js",
       u8list({"src/index.html", "src/app.js"}), u8list({"src/index.html"}), {}, u8list({"src/app.js"})},
      {"reference boundaries", "index.html.bak, main.pyc, site.old/index.html",
       u8list({"site.old/index.html"}), u8list({"site.old/index.html"}), {}, {}},
      {"drive path keeps its tail", "C:\\proj\\index.html", u8list({"proj/index.html"}),
       u8list({"proj/index.html"}), {}, {}},
      {"module scripts are no shared scripts", "a.mjs b.cjs c.JS d.CSS", u8list({"a.mjs", "b.cjs", "c.JS", "d.CSS"}),
       {}, u8list({"d.CSS"}), u8list({"c.JS"})},
      {"page classification",
       "src\\components\\App.jsx src/App.jsx includes/db.php functions.php header.php header.html admin/login.php "
       "logout.php lib/x.vue",
       u8list({"src/components/App.jsx", "src/App.jsx", "includes/db.php", "functions.php", "header.php",
               "header.html", "admin/login.php", "logout.php", "lib/x.vue"}),
       u8list({"src/App.jsx", "header.html", "admin/login.php"}), {}, {}},
      {"empty request", "", {}, {}, {}, {}},
  };
  // A single compiler serves the whole table, so files or a folder scope left over from one row
  // would show up in the next. The empty request at the end must give four empty lists even after
  // the long rows before it.
  RequestSpecCompiler compiler;
  for (const auto& c : cases) {
    const RequestSpec spec = compiler.compile(u(c.request));
    // The checks are EXPECT, not ASSERT, so a failing row doesn't hide the later ones. The
    // streamed name tells which row failed, since the line number is shared by the whole table.
    EXPECT_EQ(spec.required_files, c.required) << c.name;
    // Being a page depends on the name and folder as well as the extension: header.html is a page
    // but header.php is not, and src/App.jsx is one while src/components/App.jsx is not.
    EXPECT_EQ(spec.required_html_files, c.html) << c.name;
    EXPECT_EQ(spec.shared_css_files, c.css) << c.name;
    EXPECT_EQ(spec.shared_js_files, c.js) << c.name;
    // The request text is kept as given. Path clean-up, such as turning backslashes into slashes,
    // must show in the file lists and never in this field.
    EXPECT_EQ(spec.original_request, u(c.request)) << c.name;
  }
}

// A row looks at one flag and says nothing about the others its request may set. Tolerance for
// spacing differs by phrase: "meta   açıklama" and "çok  sayfalı" match with extra blanks, while
// "aktif  sayfa vurgulanmalı" with two blanks does not. A single-file request also outweighs
// "shared css", so require_shared_assets stays false there.
TEST(RequestSpecCompiler, PhraseFlags) {
  using Flag = bool RequestSpec::*;
  struct Case {
    const char* request;
    // A pointer to a bool member lets a row choose its flag as data, so a new phrase needs one
    // more row and no new check.
    Flag flag;
    bool expected;
  } cases[] = {
      {"Tüm kodu tek HTML dosyasında ver", &RequestSpec::single_file_html_requested, true},
      {"TEK SAYFALIK bir site", &RequestSpec::single_file_html_requested, true},
      {"Google Fonts kullan", &RequestSpec::allow_google_fonts, true},
      {"index.html ve about.html, shared css", &RequestSpec::require_shared_assets, true},
      {"Tüm kodu tek HTML dosyasında ver, shared css", &RequestSpec::require_shared_assets, false},
      {"ortak header/footer olsun", &RequestSpec::require_shared_layout_usage, true},
      {"tekrar eden kodları functions.php'ye al", &RequestSpec::require_centralized_data_access, true},
      {"Her sayfada benzersiz <title>", &RequestSpec::require_unique_titles, true},
      {"meta   açıklama ekle", &RequestSpec::require_meta_description, true},
      {"Semantik HTML kullan", &RequestSpec::require_semantic_html, true},
      {"add <meta name=\"viewport\" content=...>", &RequestSpec::require_responsive_viewport, true},
      {"Navigasyon menüsü tüm sayfalarda aynı olmalı", &RequestSpec::require_consistent_navigation, true},
      {"Aktif sayfa vurgulanmalı", &RequestSpec::require_single_active_nav, true},
      {"aktif  sayfa vurgulanmalı", &RequestSpec::require_single_active_nav, false},
      {"Sayfada yalnızca bir h1 olsun", &RequestSpec::require_single_h1, true},
      {"çok  sayfalı site", &RequestSpec::require_multi_page, true},
      {"Tek sayfa (SPA) olmayacak", &RequestSpec::require_multi_page, true},
      // A capital dotted İ lowers to i plus a combining dot, which the folding keeps.
      {"SEMANTİK HTML", &RequestSpec::require_semantic_html, false},
      {"nothing to see", &RequestSpec::require_multi_page, false},
  };
  RequestSpecCompiler compiler;
  for (const auto& c : cases) {
    // The pointer is applied to the temporary specification, which lives until the end of the full
    // expression, so the flag is read before the object goes away.
    EXPECT_EQ(compiler.compile(u(c.request)).*(c.flag), c.expected) << c.request;
  }
}

// A specification can be active without naming a file: the single-file phrase is enough on its
// own, and required_files stays empty.
TEST(RequestSpecCompiler, ActivityAndNeverSetFlags) {
  RequestSpecCompiler compiler;
  const RequestSpec single = compiler.compile(u("Tüm kodu tek HTML dosyasında ver"));
  EXPECT_TRUE(single.is_active());
  EXPECT_TRUE(single.required_files.isEmpty());

  // An absent request must compile without error into an inactive specification with empty text.
  const RequestSpec none = compiler.compile(std::optional<QString>());
  EXPECT_FALSE(none.is_active());
  EXPECT_TRUE(none.original_request.isEmpty());

  // The request says "inline assets" and "no external resources" in so many words, yet the two
  // matching flags must stay false. The other phrases and index.html make the specification
  // active.
  const RequestSpec all = compiler.compile(
      u("index.html, inline assets, no external resources, multi-page, shared css, unique title, meta description"));
  EXPECT_TRUE(all.is_active());
  EXPECT_FALSE(all.inline_assets_required);
  EXPECT_FALSE(all.forbid_external_resources);
}

// An empty result means the path is refused. Dot segments are resolved first and refused if they
// climb above the root: "a/b/../c.md" stays inside, but in "a/../../x.txt" the first ".." uses up
// "a" and the second leaves the project. A single leading slash is dropped, while a double one is
// refused like a web address. The trailing slash of "dir/" survives, so a folder can still be told
// from a file.
TEST(RequestSpecCompiler, PathSanitising) {
  const std::pair<const char*, const char*> cases[] = {
      {" `./a//b.html` ", "a/b.html"},
      {"a\\b.css", "a/b.css"},
      {"a/./b/../c.md", "a/c.md"},
      {"/etc/x.txt", "etc/x.txt"},
      {"dir/", "dir/"},
      {"../x.txt", ""},
      {"a/../../x.txt", ""},
      {"a/..", ""},
      {".", ""},
      {"", ""},
      {"//cdn.example.com/x.js", ""},
      {"https://example.com/x.js", ""},
      {"C:/proj/x.html", ""},
      {"C:\\proj\\x.html", ""},
  };
  for (const auto& [in, out] : cases) {
    // Drive paths are refused here as a whole, whereas the same kind of path inside a request
    // keeps its tail: "C:\proj\index.html" compiles to proj/index.html in the file list table.
    EXPECT_EQ(RequestSpecCompiler::_sanitize_required_file_path(u(in)), u(out)) << in;
  }
  // Normalising only rewrites the spelling and refuses nothing here: the address keeps its double
  // slashes, and the drive letter stays in front of the path.
  EXPECT_EQ(RequestSpecCompiler::_normalize_file_path(u("https://a.b//c.js")), u("https://a.b//c.js"));
  EXPECT_EQ(RequestSpecCompiler::_normalize_file_path(u("C:\\x\\\\y.js")), u("C:/x/y.js"));
  EXPECT_EQ(RequestSpecCompiler::_normalize_file_path(u("././/a.js")), u("a.js"));
}

// Climbing is kept for a relative path and swallowed at the root: "a/../../b" becomes "../b", but
// "/../a" becomes "/a". Exactly two leading slashes are preserved and three collapse into one. An
// empty path becomes ".", so callers must not expect an empty result.
TEST(SpecPaths, PosixNormpath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {"a/b/../c", "a/c"}, {"../a", "../a"},   {"a/../../b", "../b"}, {"/../a", "/a"},
      {"//a//b", "//a/b"}, {"///a", "/a"},      {"a/./b/", "a/b"},  {"./", "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(posix_normpath(u(in)), u(out)) << in;
  // Joining does not resolve "..", so a caller has to normalise the result itself. An absolute
  // second part replaces the first one altogether.
  EXPECT_EQ(posix_join(u("pages"), u("../x.php")), u("pages/../x.php"));
  EXPECT_EQ(posix_join(u("pages"), u("/abs.php")), u("/abs.php"));
  EXPECT_EQ(posix_dirname(u("a/b/c.php")), u("a/b"));
  // QString treats null and empty as equal, so this holds for either kind of empty folder.
  EXPECT_EQ(posix_dirname(u("c.php")), QString());
  // Only the last extension is cut off, and a leading dot does not start one, so ".htaccess" is
  // its own stem.
  EXPECT_EQ(file_stem(u("header.inc.php")), u("header.inc"));
  EXPECT_EQ(file_stem(u(".htaccess")), u(".htaccess"));
}
