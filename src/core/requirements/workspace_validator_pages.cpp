// The rules applied to each page and the extractors they use: title, meta
// tags, semantic elements, the single h1, links to the shared stylesheets and
// scripts, links to the other pages and the active navigation entry. Every
// pattern is matched in any letter case unless said otherwise.
#include <QSet>
#include <algorithm>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/requirements/work_paths.h"
#include "core/requirements/workspace_validator.h"

namespace zelo::requirements {

using common::make_regex;
using common::py_lower;
using common::py_strip;
using common::RegexFlag;

namespace {

// DotAll lets a dot cross line breaks, so a title or nav block spread over several lines still
// matches.
QRegularExpression ci(const char* pattern) {
  return make_regex(QString::fromUtf8(pattern), RegexFlag::IgnoreCase | RegexFlag::DotAll);
}

// An anchor tag with its attributes before and after the href.
const QRegularExpression& anchor_re() {
  // Group 1 is the text before the href, group 2 the quoted href value and group 3 the rest of the
  // tag. Callers need both outer groups because a class may stand on either side of the href.
  static const QRegularExpression re = ci(R"(<a\b([^>]*?)\bhref\s*=\s*["']([^"']*)["']([^>]*)>)");
  return re;
}

// Group 1 is the whole class list, still to be searched or split. The pattern takes either quote
// but no spaces around the equals sign.
const QRegularExpression& class_value_re() {
  static const QRegularExpression re = ci(R"(class=["']([^"']*)["'])");
  return re;
}

const QRegularExpression& active_word_re() {
  // The lookarounds refuse letters, digits and underscores next to the word. So "inactive" and
  // "active_link" do not match, while "nav-active" does, because a hyphen is not a word character.
  static const QRegularExpression re = ci(R"((?<!\w)active(?!\w))");
  return re;
}

// What the searches of this file report when the engine gives up on one.
constexpr QStringView kPage = u"a project page";

bool found(const QRegularExpression& re, const QString& text) { return common::re_search(re, text, 0, kPage).hasMatch(); }

// Looks only inside class values, so the word in an href, an id or another attribute does not mark
// a link as active.
bool holds_active_class(const QString& attributes) {
  for (const auto& m : common::re_find_all(class_value_re(), attributes, kPage).matches) {
    if (found(active_word_re(), m.captured(1))) return true;
  }
  return false;
}

// Reduces a link or a path to a trimmed, lowered file name. Page paths and hrefs must both pass
// through here before they are compared, or "Blog.html" in a link would not equal the page
// "blog.html".
QString link_file_name(const QString& href) { return py_lower(py_strip(any_sep_basename(py_strip(href)))); }

// Returns one capture group of each match in page order, with duplicates and empty values kept.
// Callers that want neither must filter them.
QStringList captures(const QRegularExpression& re, const QString& text, int group) {
  QStringList out;
  for (const auto& m : common::re_find_all(re, text, kPage).matches) out.append(m.captured(group));
  return out;
}

// A letter or underscore first, then word characters or hyphens: "nav-link" passes, "2col" and an
// empty string do not.
const QRegularExpression& identifier_re() {
  static const QRegularExpression re = make_regex(QStringLiteral(R"(^[A-Za-z_][\w-]*$)"));
  return re;
}

bool is_identifier(const QString& text) { return found(identifier_re(), text); }

// Group 1 is the expression between the braces. The match is lazy and ends at the first closing
// brace, and [\s\S] lets it span lines without the DotAll flag.
const QRegularExpression& template_part_re() {
  static const QRegularExpression re = make_regex(QStringLiteral(R"(\$\{([\s\S]*?)\})"));
  return re;
}

// Guessed names for each ${...} part of a value: identifiers quoted inside
// it, and the quoted identifiers assigned anywhere in the script to a name
// used inside it.
void add_template_guesses(const QString& value, const QString& script, std::set<QString>& into) {
  // Finds names written straight into the expression: for ${open ? "shown" : "hidden"} it yields
  // shown and hidden.
  static const QRegularExpression quoted_identifier =
      make_regex(QStringLiteral(R"(["'`]([A-Za-z_][\w-]*)["'`])"));
  static const QRegularExpression name_re = make_regex(QStringLiteral(R"([A-Za-z_][\w-]*)"));
  // Words that can appear in an expression without naming a variable; searching the script for
  // assignments to them would be pointless.
  static const QSet<QString> keywords = {"if", "else", "null", "true", "false", "return", "undefined"};
  for (const auto& part : common::re_find_all(template_part_re(), value, kPage).matches) {
    const QString inner = part.captured(1);
    for (const QString& name : captures(quoted_identifier, inner, 1)) into.insert(name);
    // Each name is kept once, so the script is scanned a single time for it however often the
    // expression repeats it.
    QStringList names;
    for (const QString& name : common::re_findall(name_re, inner, kPage)) {
      if (!keywords.contains(name) && !names.contains(name)) names.append(name);
    }
    for (const QString& name : names) {
      // Both places of %1 receive the escaped name. The class [:=] covers a variable, as in state
      // = "open", and an object property, as in state: "open". A comparison such as state ===
      // "open" does not match, since a quote must follow the first equals sign.
      const QRegularExpression assigned = make_regex(
          QStringLiteral(R"(\b%1\b\s*[:=]\s*["'`]([A-Za-z_][\w-]*)["'`])").arg(QRegularExpression::escape(name)));
      // Only a literal directly after the assignment is taken, and the search goes one step: a
      // variable assigned from another variable gives no guess.
      for (const QString& guess : captures(assigned, script, 1)) into.insert(guess);
    }
  }
}

// Splits a class value into its fixed words and its guessed ones. For "card ${state}" with state =
// "open" in the script, it stores card and open. The pieces are not joined: "btn-${size}" with
// size = "large" stores "btn-" and "large".
void add_class_value(const QString& value, const QString& script, SelectorSets& out) {
  QString plain = value;
  // A space, not an empty string, replaces each template part, so the text on its two sides cannot
  // fuse into one word that the script never wrote.
  plain = common::re_sub_literal(template_part_re(), plain, QStringLiteral(" "), kPage);
  for (const QString& word : common::py_split_whitespace(plain)) {
    // Drops leftovers that cannot be class names, such as stray operators or numbers.
    if (is_identifier(word)) out.classes.insert(word);
  }
  add_template_guesses(value, script, out.classes);
}

// Treats the value as one id and does not split it. When fixed text remains on both sides of a
// template part, the space between fails the identifier test and only the guesses are stored; a
// value that is all template leaves nothing fixed to store.
void add_id_value(const QString& value, const QString& script, SelectorSets& out) {
  const QString plain = py_strip(common::re_sub_literal(template_part_re(), value, QStringLiteral(" "), kPage));
  if (is_identifier(plain)) out.ids.insert(plain);
  add_template_guesses(value, script, out.ids);
}

}  // namespace

// Takes the first title and folds each run of white space into one space, so a title broken over
// two lines compares equal to the same title on one line. A missing title gives a null string and
// a blank one an empty string; isEmpty() is true for both.
QString WorkspaceSpecValidator::_extract_title(const QString& content) {
  static const QRegularExpression title_re = ci(R"(<title>(.*?)</title>)");
  static const QRegularExpression ws = make_regex(QStringLiteral(R"(\s+)"));
  const QRegularExpressionMatch m = common::re_search(title_re, content, 0, kPage);
  if (!m.hasMatch()) return QString();
  return py_strip(common::re_sub_literal(ws, m.captured(1), QStringLiteral(" "), kPage));
}

QString WorkspaceSpecValidator::_extract_first_nav(const QString& content) {
  // The \W after nav keeps out longer tag names that merely begin with those letters. The lazy
  // match stops at the first closing tag.
  static const QRegularExpression nav_re = ci(R"(<nav\W.*?</nav>)");
  // Without a match, captured(0) is a null string, which the callers test with isEmpty().
  return common::re_search(nav_re, content, 0, kPage).captured(0);
}

// Builds the list of lowered file names that the first nav links to, in link order and with
// repeats, so two pages have equal signatures only when their links agree in order too. A page
// without a nav gives an empty list.
QStringList WorkspaceSpecValidator::_extract_nav_signature(const QString& content) {
  const QString nav = _extract_first_nav(content);
  QStringList out;
  if (nav.isEmpty()) return out;
  for (const QString& href : captures(anchor_re(), nav, 2)) {
    // An empty href has no file name and leaves no entry in the signature.
    const QString name = link_file_name(href);
    if (!name.isEmpty()) out.append(name);
  }
  return out;
}

// Compares exact lowercase names, so it expects a list as _extract_nav_signature builds it. For
// example, index.html, blog.html, post.html becomes index.html, blog.html.
QStringList WorkspaceSpecValidator::_normalize_nav_signature(const QStringList& signature) {
  // A blog's post page may link back to the post itself; it is the same
  // navigation as the blog's.
  if (!signature.contains(QStringLiteral("blog.html")) || !signature.contains(QStringLiteral("post.html"))) {
    // With only one of the two names present the list stays as it is, so a nav that links to a
    // post but not to the blog keeps that difference.
    return signature;
  }
  QStringList out;
  for (const QString& name : signature) {
    if (name != QStringLiteral("post.html")) out.append(name);
  }
  return out;
}

// Lists the file names that the active link may point to: the page itself and, for post.html, also
// blog.html when this nav links to it.
QStringList WorkspaceSpecValidator::_get_allowed_active_nav_targets(const QString& file_path,
                                                                    const QString& nav_html) {
  const QString own = link_file_name(file_path);
  // An empty list permits no target, so _validate_nav_active_state then reports a single active
  // link wherever it points.
  if (own.isEmpty()) return {};
  QStringList allowed = {own};
  if (own == QStringLiteral("post.html")) {
    for (const QString& href : captures(anchor_re(), nav_html, 2)) {
      if (link_file_name(href) == QStringLiteral("blog.html")) {
        allowed.append(QStringLiteral("blog.html"));
        // One entry is enough; further blog links would only repeat the name in the message that
        // joins this list.
        break;
      }
    }
  }
  return allowed;
}

// Relative paths and empty values count as local. The value is trimmed and lowered first, so the
// scheme may be written in capitals.
bool WorkspaceSpecValidator::_is_remote_url(const QString& value) {
  const QString v = py_lower(py_strip(value));
  if (v.isEmpty()) return false;
  for (const char* local : {"data:", "mailto:", "tel:", "#", "javascript:", "blob:"}) {
    if (v.startsWith(QLatin1String(local))) return false;
  }
  // A value that starts with two slashes takes the scheme of the page but names another host, so
  // it is remote too.
  return v.startsWith(QStringLiteral("http://")) || v.startsWith(QStringLiteral("https://")) ||
         v.startsWith(QStringLiteral("//"));
}

// Decides by the ending of the href and does not look at rel. An href with a query after .css does
// not end in .css and is left out.
QStringList WorkspaceSpecValidator::_extract_local_stylesheets(const QString& content) {
  static const QRegularExpression link_re = ci(R"(<link\b[^>]*?\bhref\s*=\s*["']([^"']*)["'])");
  QStringList out;
  for (const QString& href : captures(link_re, content, 1)) {
    const QString v = py_strip(href);
    // Lowering serves only the test of the ending. The name is taken from the unlowered value,
    // because _validate_shared_assets compares names with their letter case.
    if (py_lower(v).endsWith(QStringLiteral(".css")) && !_is_remote_url(v)) out.append(any_sep_basename(v));
  }
  return out;
}

// The counterpart of _extract_local_stylesheets for scripts; an inline script has no src and adds
// nothing.
QStringList WorkspaceSpecValidator::_extract_local_scripts(const QString& content) {
  static const QRegularExpression script_re = ci(R"(<script\b[^>]*?\bsrc\s*=\s*["']([^"']*)["'])");
  QStringList out;
  for (const QString& src : captures(script_re, content, 1)) {
    const QString v = py_strip(src);
    if (py_lower(v).endsWith(QStringLiteral(".js")) && !_is_remote_url(v)) out.append(any_sep_basename(v));
  }
  return out;
}

std::vector<SpecValidationIssue> WorkspaceSpecValidator::_validate_shared_assets(const RequestSpec& spec,
                                                                                 const QString& file_path,
                                                                                 const QString& content,
                                                                                 const KeptFiles& file_contents) {
  std::vector<SpecValidationIssue> out;
  // One row for each type of asset, so a single loop applies the same two checks to stylesheets
  // and scripts and only the wording differs.
  struct Kind {
    // A reference into the spec, not a copy; the rows live no longer than this call, during which
    // the spec stays alive.
    const QStringList& required;
    QStringList linked;
    const char* missing_reference;
    const char* link_suggestion;
    const char* missing_on_disk;
    const char* create_suggestion;
  };
  const Kind kinds[] = {
      {spec.shared_css_files, _extract_local_stylesheets(content), "Missing shared stylesheet reference: %1",
       "Link the shared CSS file", "Shared stylesheet file missing on disk: %1", "Create the shared CSS file"},
      {spec.shared_js_files, _extract_local_scripts(content), "Missing shared script reference: %1",
       "Link the shared JavaScript file", "Shared script file missing on disk: %1",
       "Create the shared JavaScript file"},
  };
  for (const Kind& kind : kinds) {
    for (const QString& path : kind.required) {
      // Only file names are compared here, since the link is relative to the page and the required
      // path is not. A required assets/css/site.css is satisfied by a link to ../css/site.css.
      if (!kind.linked.contains(posix_basename(path))) {
        out.push_back(_issue(file_path, QString::fromLatin1(kind.missing_reference).arg(path),
                             QString::fromLatin1(kind.link_suggestion)));
      } else if (!file_contents.contains(path)) {
        // Reached only when the link is there, so each asset yields at most one issue for this
        // page. The lookup uses the full required path, not just the file name.
        out.push_back(_issue(file_path, QString::fromLatin1(kind.missing_on_disk).arg(path),
                             QString::fromLatin1(kind.create_suggestion)));
      }
    }
  }
  return out;
}

// Searches the whole page, not only its nav, and is satisfied by the first link that leads away
// from the page itself.
std::vector<SpecValidationIssue> WorkspaceSpecValidator::_validate_multi_page_nav_links(const QString& file_path,
                                                                                        const QString& content) {
  static const QRegularExpression any_anchor_re = ci(R"(<a\b[^>]*?\bhref\s*=\s*["']([^"']*)["'])");
  // Normalized in the same way as the hrefs below, so a link from the page to itself is recognized
  // in any letter case or folder form.
  const QString own = py_lower(py_strip(any_sep_basename(py_strip(file_path))));
  for (const QString& href : captures(any_anchor_re, content, 1)) {
    const QString trimmed = py_strip(href);
    // An empty href leads back to the current page and therefore proves no navigation.
    if (trimmed.isEmpty()) continue;
    // Any other link counts, an anchor within the page or another site too.
    if (py_lower(any_sep_basename(trimmed)) != own) return {};
  }
  // Also reached by a page with no anchors at all, because the loop then has nothing to return on.
  return {_issue(file_path, QStringLiteral("Missing navigation links to other pages"),
                 QStringLiteral("Link the other requested pages from the navigation"), BlockingStage::FINAL)};
}

// Looks first for active anchors, whose targets can be checked, and falls back to counting other
// active elements only when there are none. A page without a nav raises no issue here.
std::vector<SpecValidationIssue> WorkspaceSpecValidator::_validate_nav_active_state(const QString& file_path,
                                                                                    const QString& content) {
  const QString nav = _extract_first_nav(content);
  if (nav.isEmpty()) return {};
  const QStringList allowed = _get_allowed_active_nav_targets(file_path, nav);

  QStringList active_targets;
  for (const auto& m : common::re_find_all(anchor_re(), nav, kPage).matches) {
    // The class may come before or after the href, so both attribute groups of the anchor are
    // searched.
    if (holds_active_class(m.captured(1)) || holds_active_class(m.captured(3))) {
      active_targets.append(link_file_name(m.captured(2)));
    }
  }
  // Two active links are an error even if both point to the same page, since the list keeps
  // repeats.
  if (active_targets.size() > 1) {
    return {_issue(file_path,
                   QStringLiteral("Expected exactly one active navigation link, found %1").arg(active_targets.size()),
                   QStringLiteral("Keep one active nav item"))};
  }
  if (active_targets.size() == 1) {
    // For post.html with a blog link in its nav, either post.html or blog.html passes; for
    // about.html only about.html does.
    if (allowed.contains(active_targets.front())) return {};
    return {_issue(file_path,
                   QStringLiteral("Active navigation points to %1 instead of %2")
                       .arg(active_targets.front(), allowed.join(QStringLiteral(" or "))),
                   QStringLiteral("Highlight only the current page or its parent section"))};
  }
  // No active anchor: an active marker on another element (a list item, say)
  // stands for the entry, whatever it points to.
  int count = 0;
  // Counts class attributes, not words, so one element adds at most one. A list item with the
  // class around a plain link gives 1 and passes; a nav with no marker gives 0 and is reported
  // below.
  for (const auto& m : common::re_find_all(class_value_re(), nav, kPage).matches) {
    if (found(active_word_re(), m.captured(1))) ++count;
  }
  if (count == 1) return {};
  return {_issue(file_path, QStringLiteral("Expected exactly one active navigation item, found %1").arg(count),
                 QStringLiteral("Keep one active nav item"))};
}

std::optional<SpecValidationIssue> WorkspaceSpecValidator::_get_shared_layout_conflict_issue(const QString&,
                                                                                             const QString&,
                                                                                             const KeptFiles&) {
  return std::nullopt;
}

std::optional<SpecValidationIssue> WorkspaceSpecValidator::_get_shared_layout_usage_issue(const RequestSpec&,
                                                                                          const QString&,
                                                                                          const QString&,
                                                                                          const KeptFiles&) {
  return std::nullopt;
}

std::optional<SpecValidationIssue> WorkspaceSpecValidator::_get_direct_json_access_issue(const RequestSpec&,
                                                                                         const QString&,
                                                                                         const QString&,
                                                                                         const KeptFiles&) {
  return std::nullopt;
}

std::vector<SpecValidationIssue> WorkspaceSpecValidator::_validate_local_file_references(const RequestSpec&,
                                                                                         const QString&,
                                                                                         const QString&,
                                                                                         const KeptFiles&) {
  return {};
}

std::vector<SpecValidationIssue> WorkspaceSpecValidator::_validate_shared_js_contract(const QString&,
                                                                                      const QString&,
                                                                                      const std::set<QString>&,
                                                                                      const std::set<QString>&) {
  return {};
}

// Runs the checks that the spec switches on and gathers their issues in a fixed order. No check
// stops the later ones, so a page can return several issues at once.
std::vector<SpecValidationIssue> WorkspaceSpecValidator::_validate_html_file(const RequestSpec& spec,
                                                                             const QString& file_path,
                                                                             const QString& content,
                                                                             const KeptFiles& file_contents) {
  // The name attribute may stand anywhere in the tag. Only its presence counts; the content
  // attribute is not read.
  static const QRegularExpression meta_description_re = ci(R"(<meta\b[^>]*name=["']description["'])");
  static const QRegularExpression meta_viewport_re = ci(R"(<meta\b[^>]*name=["']viewport["'])");
  static const QRegularExpression h1_re = ci(R"(<h1\b)");

  std::vector<SpecValidationIssue> out;
  auto add = [&](std::optional<SpecValidationIssue> issue) {
    if (issue) out.push_back(std::move(*issue));
  };
  auto add_all = [&](std::vector<SpecValidationIssue> issues) {
    for (auto& issue : issues) out.push_back(std::move(issue));
  };

  // The checks up to the title read the stored text of the page when file_contents has it, and
  // otherwise the text passed in. From the title on, the checks read the passed text.
  const QString* stored = file_contents.find(file_path);
  const QString& raw_content = stored != nullptr ? *stored : content;
  if (spec.require_shared_layout_usage) {
    add(_get_shared_layout_conflict_issue(file_path, raw_content, file_contents));
    add(_get_shared_layout_usage_issue(spec, file_path, raw_content, file_contents));
  }
  add_all(_validate_local_file_references(spec, file_path, raw_content, file_contents));
  if (spec.require_centralized_data_access && py_lower(file_path).endsWith(QStringLiteral(".php"))) {
    add(_get_direct_json_access_issue(spec, file_path, raw_content, file_contents));
  }

  // One page alone can only show that its title is absent or blank; titles of different pages are
  // not compared in this method.
  if (spec.require_unique_titles && _extract_title(content).isEmpty()) {
    out.push_back(_issue(file_path, QStringLiteral("Missing <title>"), QStringLiteral("Add a unique page title")));
  }
  if (spec.require_meta_description && !found(meta_description_re, content)) {
    out.push_back(_issue(file_path, QStringLiteral("Missing meta description"),
                         QStringLiteral("Add a description meta tag"), BlockingStage::FINAL));
  }
  if (spec.require_responsive_viewport && !found(meta_viewport_re, content)) {
    out.push_back(_issue(file_path, QStringLiteral("Missing responsive viewport meta tag"),
                         QStringLiteral("Add a viewport meta tag")));
  }
  if (spec.require_semantic_html) {
    static const QRegularExpression header_re = ci(R"(<header\b)");
    static const QRegularExpression main_re = ci(R"(<main\b)");
    static const QRegularExpression footer_re = ci(R"(<footer\b)");
    const std::pair<const char*, const QRegularExpression*> tags[] = {
        {"header", &header_re}, {"main", &main_re}, {"footer", &footer_re}};
    for (const auto& [tag, re] : tags) {
      // The opening tag is enough to pass, and each absent element gets an issue of its own.
      if (found(*re, content)) continue;
      out.push_back(_issue(file_path, QStringLiteral("Missing semantic <%1> element").arg(QLatin1String(tag)),
                           QStringLiteral("Add a <%1> section").arg(QLatin1String(tag))));
    }
  }
  if (spec.require_single_h1) {
    const auto count = static_cast<int>(common::re_find_all(h1_re, content, kPage).matches.size());
    // Both none and several are errors, and the message carries the count, so one test covers the
    // two cases.
    if (count != 1) {
      out.push_back(_issue(file_path, QStringLiteral("Expected exactly one <h1>, found %1").arg(count),
                           QStringLiteral("Keep a single primary heading")));
    }
  }
  if (spec.require_shared_assets) add_all(_validate_shared_assets(spec, file_path, content, file_contents));
  if (spec.require_multi_page) add_all(_validate_multi_page_nav_links(file_path, content));
  if (spec.require_single_active_nav) add_all(_validate_nav_active_state(file_path, content));
  return out;
}

// Collects the classes and ids written in the page's own markup.
SelectorSets WorkspaceSpecValidator::_extract_html_selectors(const QString& content) {
  static const QRegularExpression blocks_re = ci(R"(<style.*?</style>|<script.*?</script>)");
  static const QRegularExpression class_re = ci(R"(class=["']([^"']*)["'])");
  static const QRegularExpression id_re = ci(R"(id=["']([^"']*)["'])");
  // Style and script blocks go first; otherwise markup inside a script's strings would count as
  // elements already on the page.
  const QString markup = common::re_sub_literal(blocks_re, content, QString(), kPage);
  SelectorSets out;
  for (const QString& value : captures(class_re, markup, 1)) {
    // A class attribute holds a list, so "card big" gives two entries.
    for (const QString& word : common::py_split_whitespace(value)) out.classes.insert(word);
  }
  // An id is stored whole and, unlike in add_id_value, without an identifier test.
  for (const QString& value : captures(id_re, markup, 1)) out.ids.insert(value);
  return out;
}

SelectorSets WorkspaceSpecValidator::_extract_js_dynamic_selectors(const QString& content) {
  static const QRegularExpression class_attr_re = ci(R"(class\s*=\s*["']([^"']*)["'])");
  static const QRegularExpression id_attr_re = ci(R"(id\s*=\s*["']([^"']*)["'])");
  // Group 1 is the argument list up to the first closing parenthesis.
  static const QRegularExpression class_list_re =
      make_regex(QStringLiteral(R"(\.classList\.(?:add|remove|toggle|replace)\s*\(([^)]*)\))"));
  static const QRegularExpression quoted_identifier_re =
      make_regex(QStringLiteral(R"(["']([A-Za-z_][\w-]*)["'])"));
  // Backticks are accepted as quotes here, so template strings reach add_class_value with their
  // ${...} parts. The value ends at the first quote of any type.
  static const QRegularExpression class_name_re =
      make_regex(QStringLiteral(R"(\.className\s*=\s*["'`]([^"'`]*)["'`])"));
  static const QRegularExpression id_prop_re = make_regex(QStringLiteral(R"(\.id\s*=\s*["'`]([^"'`]*)["'`])"));
  static const QRegularExpression set_attribute_re =
      ci(R"(\.setAttribute\s*\(\s*["'`](class|id)["'`]\s*,\s*["'`]([^"'`]*)["'`]\s*\))");

  SelectorSets out;
  for (const QString& value : captures(class_attr_re, content, 1)) add_class_value(value, content, out);
  for (const QString& value : captures(id_attr_re, content, 1)) add_id_value(value, content, out);
  for (const QString& args : captures(class_list_re, content, 1)) {
    // Takes each quoted argument, so replace("old", "new") adds both names, while toggle(name)
    // with a variable adds none.
    for (const QString& name : captures(quoted_identifier_re, args, 1)) out.classes.insert(name);
  }
  for (const QString& value : captures(class_name_re, content, 1)) add_class_value(value, content, out);
  for (const QString& value : captures(id_prop_re, content, 1)) add_id_value(value, content, out);
  for (const auto& m : common::re_find_all(set_attribute_re, content, kPage).matches) {
    // The pattern ignores letter case, so the attribute name is lowered before the test. It can
    // match only class or id, which leaves id for the other branch.
    if (py_lower(m.captured(1)) == QStringLiteral("class")) {
      add_class_value(m.captured(2), content, out);
    } else {
      add_id_value(m.captured(2), content, out);
    }
  }
  return out;
}

// Without a spec, or with the option off, no remote address is excused. Two hosts are listed
// because Google Fonts serves its stylesheets from one and the font files from the other.
bool WorkspaceSpecValidator::_is_allowed_remote_resource_url(const QString& value, const RequestSpec* spec) {
  if (spec == nullptr || !spec->allow_google_fonts) return false;
  const QString lowered = py_lower(value);
  return lowered.contains(QStringLiteral("fonts.googleapis.com")) ||
         lowered.contains(QStringLiteral("fonts.gstatic.com"));
}

// Gathers what the page loads from media and script tags, link tags and CSS url() values, then
// keeps the remote ones that the spec does not allow. Ordinary anchors are not gathered, since
// linking to another site loads nothing from it.
QStringList WorkspaceSpecValidator::_extract_external_resource_urls(const QString& content, const RequestSpec* spec) {
  static const QRegularExpression src_re =
      ci(R"(<(?:script|img|source|track|iframe|audio)\b[^>]*?\bsrc\s*=\s*["']([^"']*)["'])");
  static const QRegularExpression poster_re = ci(R"(<video\b[^>]*?\bposter\s*=\s*["']([^"']*)["'])");
  // The whole tag is cut out first and searched twice, so href and rel may come in either order.
  static const QRegularExpression link_tag_re = ci(R"(<link\b[^>]*>)");
  static const QRegularExpression href_re = ci(R"(\bhref\s*=\s*["']([^"']*)["'])");
  static const QRegularExpression rel_re = ci(R"(\brel\s*=\s*["']([^"']*)["'])");
  // The quotes are optional in CSS, and group 1 excludes them. At least one character is required,
  // so an empty url() gives no candidate.
  static const QRegularExpression css_url_re = ci(R"(url\(\s*["']?([^"')]+?)["']?\s*\))");
  static const QSet<QString> resource_rels = {"stylesheet", "preconnect", "preload", "modulepreload", "icon",
                                              "manifest", "dns-prefetch", "apple-touch-icon"};
  static const QStringList resource_endings = {".css", ".js",  ".woff", ".woff2", ".ttf", ".otf", ".ico",
                                               ".png", ".jpg", ".jpeg", ".svg",  ".webp", ".gif"};

  QStringList candidates = captures(src_re, content, 1) + captures(poster_re, content, 1);
  for (const QString& tag : common::re_findall(link_tag_re, content, kPage)) {
    const QString href = common::re_search(href_re, tag, 0, kPage).captured(1);
    if (href.isEmpty()) continue;
    // rel may hold several words: "shortcut icon" counts through icon. A tag without rel gives an
    // empty list and then depends on its file ending.
    const QStringList rels = common::py_split_whitespace(py_lower(common::re_search(rel_re, tag, 0, kPage).captured(1)));
    const bool resource_rel =
        std::any_of(rels.begin(), rels.end(), [](const QString& r) { return resource_rels.contains(r); });
    const QString lowered = py_lower(py_strip(href));
    const bool resource_ending = std::any_of(resource_endings.begin(), resource_endings.end(),
                                             [&](const QString& e) { return lowered.endsWith(e); });
    // Either sign is enough. A canonical link to a page has neither and is not a candidate, while
    // a .css address with an unlisted rel still is.
    if (resource_rel || resource_ending) candidates.append(href);
  }
  candidates += captures(css_url_re, content, 1);

  QStringList out;
  for (const QString& url : candidates) {
    const QString v = py_strip(url);
    // Duplicates are dropped after trimming, so the same address used in two tags is listed once.
    if (_is_remote_url(v) && !_is_allowed_remote_resource_url(v, spec) && !out.contains(v)) out.append(v);
  }
  // Sorting makes the result independent of where on the page each address was found.
  std::sort(out.begin(), out.end(), code_point_less);
  return out;
}

}  // namespace zelo::requirements
