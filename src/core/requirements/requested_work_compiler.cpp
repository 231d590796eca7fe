/*
 * Turns the free text of a request into a RequestSpec. A first pass reads it line by line and
 * joins bare file names to the folder that headings, indentation or Turkish folder phrases put
 * them in; a second pass collects file names from the whole text. Both feed one append step that
 * cleans paths, rejects those outside the project and merges a bare name with its longer path. The
 * page, stylesheet and script lists are then derived from the result, while the rule flags come
 * from searching the text for fixed phrases.
 */
#include "core/requirements/requested_work_compiler.h"

#include <initializer_list>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/requirements/work_paths.h"

namespace zelo::requirements {

using common::make_regex;
using common::py_lower;
using common::py_strip;
using common::py_strip_chars;
using common::RegexFlag;

namespace {

// What the searches of this file report when the engine gives up on one.
constexpr QStringView kRequest = u"the request";

// The literals hold Turkish letters, so they are decoded explicitly as UTF-8.
QStringList utf8_list(std::initializer_list<const char*> items) {
  QStringList out;
  for (const char* item : items) out.append(QString::fromUtf8(item));
  return out;
}

const QStringList& web_page_extensions() {
  static const QStringList v = utf8_list(
      {".html", ".htm", ".php", ".asp", ".aspx", ".jsp", ".jsx", ".tsx", ".vue", ".svelte"});
  return v;
}

// Stems of server-side files that other pages include: "header.php" is not counted as a page.
// Entries must be lower case, because they are compared with a lower-cased stem.
const QSet<QString>& support_file_basenames() {
  static const QSet<QString> v = [] {
    const QStringList l = utf8_list(
        {"auth", "bootstrap", "common", "config", "connection", "controller", "controllers", "database", "db",
         "footer", "function", "functions", "head", "header", "helper", "helpers", "include", "includes", "init",
         "layout", "layouts", "menu", "middleware", "model", "models", "nav", "navbar", "partial", "partials",
         "service", "services", "session", "settings", "shared", "sidebar", "template", "templates", "util",
         "utils"});
    return QSet<QString>(l.begin(), l.end());
  }();
  return v;
}

// Stems of scripts that perform an action, so "logout.php" is not counted as a page.
const QSet<QString>& action_script_basenames() {
  static const QSet<QString> v = [] {
    const QStringList l = utf8_list({"action", "callback", "handler", "install", "logout", "migrate", "process",
                                     "seed", "submit", "upgrade", "webhook"});
    return QSet<QString>(l.begin(), l.end());
  }();
  return v;
}

// One such folder anywhere in the path is enough to rule out a page, as in
// "src/components/card.vue".
const QSet<QString>& support_dir_names() {
  static const QSet<QString> v = [] {
    const QStringList l = utf8_list({"common", "component", "components", "helper", "helpers", "hooks", "include",
                                     "includes", "layout", "layouts", "lib", "libs", "partial", "partials",
                                     "service", "services", "shared", "store", "stores", "util", "utils"});
    return QSet<QString>(l.begin(), l.end());
  }();
  return v;
}

// Words in front of a folder phrase that name a file type, not a folder
// ("css klasöründe style.css" leaves style.css where it is).
const QSet<QString>& folder_phrase_stop_words() {
  static const QSet<QString> v = [] {
    const QStringList l = utf8_list({"js", "md", "css", "htm", "php", "txt", "html", "json"});
    return QSet<QString>(l.begin(), l.end());
  }();
  return v;
}

// Name characters of a file reference. Letters are any Unicode letters with
// their combining marks, so "iletişim.html" is one name rather than "im.html".
#define ZELO_NAME_CHARS R"(\p{L}\p{M}0-9_./\\\-)"

// The lookbehind stops a match from starting inside a longer name. The lookahead stops an
// extension from ending early: in "data.json" the "js" alternative fails on the following "o", and
// the engine goes on to "json".
const QRegularExpression& file_reference_re() {
  static const QRegularExpression re = make_regex(
      QStringLiteral(R"((?<![)" ZELO_NAME_CHARS R"(])[)" ZELO_NAME_CHARS
                     R"(]+\.(?:html|htm|css|js|mjs|cjs|py|json|md|txt|php|asp|aspx|jsp|jsx|tsx|vue|svelte)(?![\p{L}\p{M}0-9_]))"),
      RegexFlag::IgnoreCase);
  return re;
}

// The path-like tail of a folder line: "Dosyalar şu klasörde: src/" names src/.
const QRegularExpression& folder_tail_re() {
  static const QRegularExpression re = make_regex(QStringLiteral(R"([)" ZELO_NAME_CHARS R"(]+$)"));
  return re;
}

// Under a case-insensitive match "i" also stands for the Turkish "ı" and
// "İ", which the regular-expression engine does not fold on its own.
#define ZELO_FOLDER_PHRASE R"((?:klas[oö]r[uü]nde|d[iıİ]z[iıİ]n[iıİ]nde|[iıİ]ç[iıİ]nde))"

// Group 1 is the word before the phrase, the folder candidate. It admits no dot or slash, so for
// "index.html içinde" it captures only "html".
const QRegularExpression& folder_phrase_re() {
  static const QRegularExpression re = make_regex(
      QString::fromUtf8(R"(([\p{L}\p{M}0-9_\-]+)\s+)" ZELO_FOLDER_PHRASE), RegexFlag::IgnoreCase);
  return re;
}

// Recognises a file name in front of the phrase, as in "app.jsx içinde", where the words mean
// "inside that file". The stop words alone would miss this one, since "jsx" is not among them.
const QRegularExpression& file_before_folder_phrase_re() {
  static const QRegularExpression re =
      make_regex(QString::fromUtf8(R"(\.[A-Za-z0-9]{1,6}\s+)" ZELO_FOLDER_PHRASE), RegexFlag::IgnoreCase);
  return re;
}

// Group 1 is the text after the bullet or number: "1. index.html" gives "index.html". The blank
// after the marker is optional.
const QRegularExpression& list_item_re() {
  static const QRegularExpression re = make_regex(QString::fromUtf8(R"(^[ \t]*(?:[-*•]|\d+[.)])[ \t]*(.*)$)"));
  return re;
}

const QRegularExpression& rule_line_re() {
  static const QRegularExpression re = make_regex(QStringLiteral(R"(^(?:-{3,}|={3,})$)"));
  return re;
}

// Expects forward slashes, so it must run after backslashes have been replaced.
const QRegularExpression& drive_path_re() {
  static const QRegularExpression re = make_regex(QStringLiteral(R"(^[A-Za-z]:/)"));
  return re;
}

bool is_web_address(const QString& value) {
  return value.contains(QStringLiteral("://")) || value.startsWith(QStringLiteral("//"));
}

QString strip_trailing_slashes(QString value) {
  while (value.endsWith(u'/')) value.chop(1);
  return value;
}

// A tab counts as one column, the same as a blank, so depths compare reliably only when lines are
// indented alike.
int indentation_of(const QString& line) {
  int n = 0;
  while (n < line.size() && (line.at(n) == u' ' || line.at(n) == u'\t')) ++n;
  return n;
}

// A folder heading with the indentation of its line; deeper lines belong to it.
struct FolderEntry {
  int indent;
  QString folder;
};

}  // namespace

QStringList RequestSpecCompiler::_find_file_references(const QString& text) {
  return common::re_findall(file_reference_re(), text, kRequest);
}

// Brings a path to one spelling without judging it: "`.\src\\app.js`" becomes "src/app.js".
// Rejecting paths is left to _sanitize_required_file_path.
QString RequestSpecCompiler::_normalize_file_path(const QString& value) {
  QString v = py_strip_chars(py_strip(value), QStringLiteral("`"));
  v.replace(u'\\', u'/');
  if (is_web_address(v)) return v;
  static const QRegularExpression slashes = make_regex(QStringLiteral("/+"));
  v = common::re_sub_literal(slashes, v, QStringLiteral("/"), kRequest);
  while (v.startsWith(QStringLiteral("./"))) v.remove(0, 2);
  if (!v.isEmpty() && !common::re_search(drive_path_re(), v, 0, kRequest).hasMatch()) {
    qsizetype n = 0;
    while (n < v.size() && v.at(n) == u'/') ++n;
    v.remove(0, n);
  }
  return v;
}

// Returns the clean project-relative path, or an empty string for anything that cannot be one: a
// web address, a drive path, the project folder itself or a path that climbs out of it.
// "a/../b.css" gives "b.css", while "../b.css" is refused.
QString RequestSpecCompiler::_sanitize_required_file_path(const QString& value) {
  const QString v = _normalize_file_path(value);
  if (v.isEmpty()) return QString();
  if (is_web_address(v) || common::re_search(drive_path_re(), v, 0, kRequest).hasMatch()) return QString();
  // The trailing slash marks a folder. It is remembered here because it is stripped before
  // normalising, and it is put back at the end.
  const bool trailing = v.endsWith(u'/');
  const QString clean = posix_normpath(strip_trailing_slashes(v));
  if (clean.isEmpty() || clean == QStringLiteral(".")) return QString();
  if (clean == QStringLiteral("..") || clean.startsWith(QStringLiteral("../"))) return QString();
  // A normalised value never starts with "/", so nothing absolute reaches here.
  if (clean.startsWith(u'/')) return QString();
  return trailing ? clean + u'/' : clean;
}

// Adds a path unless it is already known, treating a bare name and the same name inside a folder
// as one file. After "css/style.css" a bare "style.css" is dropped; in the other order the longer
// path replaces the bare one and goes to the end of the list. "a/index.html" and "b/index.html"
// both stay. `files` and `seen` must be passed as a pair that only this function changes.
void RequestSpecCompiler::_append_unique_file(QStringList& files, QSet<QString>& seen, const QString& value) {
  const QString clean = _sanitize_required_file_path(value);
  if (clean.isEmpty()) return;
  const QString name = py_lower(posix_basename(strip_trailing_slashes(clean)));
  // `seen` holds exactly the lower-cased forms of the entries of `files`.
  if (!clean.contains(u'/')) {
    // The leading slash makes this match whole names: "style.css" is not found in
    // "css/mystyle.css".
    const QString suffix = u'/' + name;
    for (const QString& entered : seen) {
      if (entered.endsWith(suffix)) return;
    }
  } else if (seen.contains(name)) {
    for (qsizetype i = 0; i < files.size(); ++i) {
      if (py_lower(files.at(i)) == name) {
        files.removeAt(i);
        break;
      }
    }
    seen.remove(name);
  }
  const QString key = py_lower(clean);
  if (seen.contains(key)) return;
  files.append(clean);
  seen.insert(key);
}

// Reads the text line by line and remembers the folder context. `stack` holds headings that
// enclose the current indentation; `sticky` is the last folder named and still applies after its
// heading was popped, for lists written at the heading's own depth. `plain_entries` lets lines
// without a bullet use the sticky folder.
QStringList RequestSpecCompiler::_extract_directory_scoped_files(const QString& text) {
  QStringList files;
  QSet<QString> seen;
  std::vector<FolderEntry> stack;
  QString sticky;
  bool plain_entries = false;
  auto reset = [&] {
    stack.clear();
    sticky.clear();
    plain_entries = false;
  };

  for (const QString& line : common::py_splitlines(text)) {
    const QString trimmed = py_strip(line);
    if (trimmed.isEmpty()) continue;
    // Must precede the list test, which would read "---" as a bullet followed by "--". A rule line
    // ends the folder context.
    if (common::re_search(rule_line_re(), trimmed, 0, kRequest).hasMatch()) {
      reset();
      continue;
    }
    const int indent = indentation_of(line);
    const QRegularExpressionMatch item_match = common::re_search(list_item_re(), line, 0, kRequest);
    const bool is_list_item = item_match.hasMatch();
    const QString item =
        py_strip_chars(is_list_item ? py_strip(item_match.captured(1)) : trimmed, QStringLiteral("`"));
    if (item.isEmpty()) continue;

    while (!stack.empty() && stack.back().indent >= indent) stack.pop_back();

    const QString normalized = _normalize_file_path(item);
    // A line ending in a slash is a heading. It is handled before the prose test below, so a
    // sentence that ends in a folder path opens a context instead of clearing it.
    if (normalized.endsWith(u'/')) {
      // Only the path-like tail names the folder, so a sentence ending in a
      // folder path does not become part of every file under it.
      const QString folder = strip_trailing_slashes(common::re_search(folder_tail_re(), normalized, 0, kRequest).captured(0));
      if (!folder.isEmpty()) {
        sticky = folder;
        stack.push_back({indent, folder});
        plain_entries = true;
        continue;
      }
    }

    const QStringList refs = _find_file_references(normalized);
    const bool has_blank = item.contains(u' ');
    // Prose ends the folder context: a bullet with blanks and no file name, or a line with blanks
    // and no bullet. "- app.js main script" keeps it. The reset comes before the names on this
    // line are placed, so "Now write about.html" does not land in the previous folder.
    if ((is_list_item && has_blank && refs.isEmpty()) || (!is_list_item && has_blank)) reset();

    const QRegularExpressionMatch phrase = common::re_search(folder_phrase_re(), item, 0, kRequest);
    // "assets klasöründe app.js ve style.css" gives assets/app.js and assets/style.css. A name
    // that already has a folder keeps it. The line is then finished, so the surrounding headings
    // do not apply as well.
    if (phrase.hasMatch() && !common::re_search(file_before_folder_phrase_re(), item, 0, kRequest).hasMatch() &&
        !folder_phrase_stop_words().contains(phrase.captured(1).toLower())) {
      const QString word = phrase.captured(1);
      for (const QString& ref : refs) {
        QString path = _normalize_file_path(ref);
        if (!path.contains(u'/')) path = word + u'/' + path;
        _append_unique_file(files, seen, path);
      }
      continue;
    }

    for (const QString& ref : refs) {
      QString path = _normalize_file_path(ref);
      if (!path.contains(u'/')) {
        // An enclosing heading wins over the sticky folder. Under "src/" an indented "app.js"
        // finds its heading on the stack; an unindented "- app.js" has popped it and gets "src"
        // from `sticky`. Both become "src/app.js".
        if (!stack.empty() && (is_list_item || indent > stack.back().indent)) {
          path = stack.back().folder + u'/' + path;
        } else if (!sticky.isEmpty() && (is_list_item || plain_entries)) {
          path = sticky + u'/' + path;
        }
      }
      _append_unique_file(files, seen, path);
    }
  }
  return files;
}

// The folder-aware pass goes first, so that the second pass, which sees the same names without
// context, finds "src/app.js" present and drops the bare "app.js". The second pass adds only what
// the first did not hold.
QStringList RequestSpecCompiler::_extract_required_files(const QString& text) {
  QStringList files;
  QSet<QString> seen;
  for (const QString& path : _extract_directory_scoped_files(text)) _append_unique_file(files, seen, path);
  for (const QString& ref : _find_file_references(text)) _append_unique_file(files, seen, ref);
  return files;
}

// Folds text for phrase matching: "Tek HTML Dosyası" becomes "tek html dosyasi". Lower-casing
// comes first because the table lists only small letters. Runs of whitespace, line breaks
// included, become one blank, so a phrase may span two lines.
QString RequestSpecCompiler::_normalize_text(const QString& text) {
  QString v = py_lower(text);
  static const std::pair<char16_t, char16_t> folds[] = {
      {u'ı', u'i'}, {u'ğ', u'g'}, {u'ü', u'u'}, {u'ş', u's'}, {u'ö', u'o'}, {u'ç', u'c'}};
  for (const auto& [from, to] : folds) v.replace(QChar(from), QChar(to));
  static const QRegularExpression ws = make_regex(QStringLiteral(R"(\s+)"));
  return common::re_sub_literal(ws, v, QStringLiteral(" "), kRequest);
}

// The phrases are folded like the text, so spellings with and without Turkish letters match alike.
// This is a plain substring search: "unique title" is also found in "unique titles".
bool RequestSpecCompiler::_contains_any(const QString& text, const QStringList& phrases) {
  const QString normalized = _normalize_text(text);
  for (const QString& phrase : phrases) {
    if (normalized.contains(_normalize_text(phrase))) return true;
  }
  return false;
}

bool RequestSpecCompiler::_is_likely_page_file(const QString& path) {
  const QString lowered = py_lower(_normalize_file_path(path));
  bool web = false;
  for (const QString& ext : web_page_extensions()) web = web || lowered.endsWith(ext);
  if (!web) return false;
  // Plain HTML files count as pages before any name is examined: "partials/header.html" is a page,
  // "partials/header.php" is not.
  if (lowered.endsWith(QStringLiteral(".html")) || lowered.endsWith(QStringLiteral(".htm"))) return true;
  QStringList parts = lowered.split(u'/');
  // takeLast removes the file name, leaving only folders in `parts` for the loop below.
  const QString stem = file_stem(parts.takeLast());
  if (support_file_basenames().contains(stem) || action_script_basenames().contains(stem)) return false;
  for (const QString& folder : parts) {
    if (support_dir_names().contains(folder)) return false;
  }
  return true;
}

// Fills the specification in one go. The files come first, because the page, stylesheet and script
// lists are filtered from them and keep their order and spelling. The phrase lists are built on
// the first call and reused.
RequestSpec RequestSpecCompiler::compile(const QString& request_text) const {
  // Hyphens are not folded, so "single page" and "single-page" need an entry each.
  static const QStringList single_file = utf8_list(
      {"tek html dosyasi", "tek html dosyasında", "tek html dosyasinda", "tum kodu tek html dosyasinda ver",
       "tüm kodu tek html dosyasında ver", "single page", "single-page", "tek sayfalik", "tek sayfalık"});
  static const QStringList google_fonts = utf8_list({"google fonts kullan", "google font kullan", "google fonts"});
  static const QStringList shared_assets = utf8_list(
      {"ayni css ve js dosyalari kullanilmali", "aynı css ve js dosyaları kullanılmalı",
       "tum sayfalarda ayni css ve js", "tüm sayfalarda aynı css ve js", "shared css", "shared js"});
  static const QStringList shared_layout = utf8_list(
      {"include/require dogru kullan", "include/require doğru kullan", "shared header/footer",
       "ortak header/footer", "header.php ve footer.php kullan", "header.php footer.php kullan", "shared layout"});
  static const QStringList centralized_data = utf8_list(
      {"kodlari functions.php'ye al", "kodları functions.php'ye al", "tekrar eden kodlari functions.php'ye al",
       "tekrar eden kodları functions.php'ye al", "functions.php kullan", "functions.php uzerinden",
       "functions.php üzerinden"});
  static const QStringList unique_titles =
      utf8_list({"unique <title>", "unique title", "benzersiz <title>", "benzersiz title"});
  static const QStringList meta_description = utf8_list({"meta description", "meta aciklama", "meta açıklama"});
  static const QStringList semantic_html =
      utf8_list({"semantic html", "semantik html", "semantic markup", "semantik markup"});
  static const QStringList viewport =
      utf8_list({"viewport meta", "meta viewport", "<meta name=\"viewport\"", "responsive viewport"});
  static const QStringList consistent_nav = utf8_list(
      {"navigasyon menusu tum sayfalarda ayni", "navigasyon menüsü tüm sayfalarda aynı",
       "tum sayfalar arasinda tutarli bir tasarim ve navigasyon",
       "tüm sayfalar arasında tutarlı bir tasarım ve navigasyon"});
  // Both spellings are needed here, because this list is searched without letter folding; a phrase
  // added later must be lower case.
  static const QStringList single_active_nav = utf8_list({"aktif sayfa vurgulanmali", "aktif sayfa vurgulanmalı"});
  static const QStringList single_h1 =
      utf8_list({"tek h1", "single h1", "exactly one h1", "yalnızca bir h1", "yalnizca bir h1"});
  // The bracketed form is listed separately, since "(spa) olmayacak" does not contain "spa
  // olmayacak".
  static const QStringList multi_page =
      utf8_list({"multi-page", "cok sayfali", "çok sayfalı", "spa olmayacak", "tek sayfa (spa) olmayacak"});

  RequestSpec spec;
  const QString& text = request_text;
  const QString lowered = py_lower(text);
  spec.original_request = text;
  spec.required_files = _extract_required_files(text);
  spec.single_file_html_requested = _contains_any(text, single_file);
  for (const QString& path : spec.required_files) {
    const QString lower_path = py_lower(path);
    if (_is_likely_page_file(path)) spec.required_html_files.append(path);
    if (lower_path.endsWith(QStringLiteral(".css"))) spec.shared_css_files.append(path);
    // Only a name ending in ".js" itself qualifies; ".mjs" and ".cjs" files stay in required_files
    // without counting as shared scripts.
    if (lower_path.endsWith(QStringLiteral(".js"))) spec.shared_js_files.append(path);
  }
  spec.allow_google_fonts = _contains_any(text, google_fonts);
  // Depends on single_file_html_requested being set above: a single HTML file overrides a wish for
  // shared stylesheets and scripts.
  spec.require_shared_assets = _contains_any(text, shared_assets) && !spec.single_file_html_requested;
  spec.require_shared_layout_usage = _contains_any(text, shared_layout);
  spec.require_centralized_data_access = _contains_any(text, centralized_data);
  spec.require_unique_titles = _contains_any(text, unique_titles);
  spec.require_meta_description = _contains_any(text, meta_description);
  spec.require_semantic_html = _contains_any(text, semantic_html);
  spec.require_responsive_viewport = _contains_any(text, viewport);
  spec.require_consistent_navigation = _contains_any(text, consistent_nav);
  // Matched on the lower-cased text alone, without letter or blank folding.
  for (const QString& phrase : single_active_nav) {
    spec.require_single_active_nav = spec.require_single_active_nav || lowered.contains(phrase);
  }
  spec.require_single_h1 = _contains_any(text, single_h1);
  spec.require_multi_page = _contains_any(text, multi_page);
  return spec;
}

}  // namespace zelo::requirements
