/*
 * Finds another place for an edit whose search text is not in the file, and answers either the
 * rewritten text or a refusal. The placeholder and PHP entry points stand alone, while
 * try_html_dispatch_fallback runs a chain: the profile move, a named script block, then an anchor,
 * an element found by id or class, and an append before the body end. The first applied outcome
 * ends the chain, so the order decides which strategy wins. Offsets belong to the string they were
 * found in and must be looked up again once a range of it has been replaced.
 */
#include "core/agent/markup_fallbacks.h"

#include <QRegularExpression>
#include <QStringList>
#include <vector>

#include "core/agent/code_fallbacks.h"
#include "core/agent/source_units.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/logging/qstring_format.h"

namespace zelo::agent {

namespace {

using common::make_regex;
using common::py_strip;
using common::RegexFlag;
using Strategy = SearchReplaceStrategy;

// --- placeholder comments ---

QRegularExpressionMatch block_placeholder_in(const QString& search) {
  static const QRegularExpression re = make_regex(R"(/\*\s*(\w*_PLACEHOLDER)\s*\*/)");
  return common::re_search(re, search, 0, u"the search text");
}

QRegularExpressionMatch html_placeholder_in(const QString& search) {
  // Case is ignored here and in html_comment_named, so a search for `<!-- hero_content -->` still
  // finds `<!-- HERO_CONTENT -->` in the file.
  static const QRegularExpression re =
      make_regex(R"(<!--\s*(\w*_(?:CONTENT|PLACEHOLDER))\s*-->)", RegexFlag::IgnoreCase);
  return common::re_search(re, search, 0, u"the search text");
}

// The first comment of that placeholder in the file.
QRegularExpressionMatch block_comment_named(const QString& content, const QString& name) {
  const QRegularExpression re = make_regex(R"(/\*\s*)" + QRegularExpression::escape(name) + R"(\s*\*/)");
  return common::re_search(re, content, 0, u"the file");
}

QRegularExpressionMatch html_comment_named(const QString& content, const QString& name) {
  const QRegularExpression re =
      make_regex(R"(<!--\s*)" + QRegularExpression::escape(name) + R"(\s*-->)", RegexFlag::IgnoreCase);
  return common::re_search(re, content, 0, u"the file");
}

// The `<style ...>` or `<script ...>` tag that ends the text before `at`
// (white space after it allowed): its start and its name, lower-cased.
std::optional<std::pair<int, QString>> opening_tag_before(const QString& content, int at) {
  // `end` stops one past the last character that is not white space. It reaches 0 when there is
  // none, and the test after the loop must rule that out before reading `end - 1`.
  int end = at;
  while (end > 0 && is_space(content[end - 1])) --end;
  if (end == 0 || content[end - 1] != u'>') return std::nullopt;
  const int lt = content.lastIndexOf(u'<', end - 1);
  if (lt < 0) return std::nullopt;
  // `[^>]*>\Z` allows a single `>`, the last character. With `<style>a>` before the comment the
  // match fails, so text between the tag and the comment is not swallowed.
  static const QRegularExpression re = make_regex(R"(<(style|script)\b[^>]*>\Z)", RegexFlag::IgnoreCase);
  const QString tag = content.mid(lt, end - lt);
  const auto m = common::re_match(re, tag, 0, u"the file");
  if (!m.hasMatch()) return std::nullopt;
  return std::make_pair(lt, m.captured(1).toLower());
}

// The end of `</name>` (white space before it and inside it allowed) when
// it is what follows `at`.
std::optional<int> closing_tag_after(const QString& content, int at, const QString& name) {
  static const QRegularExpression re = make_regex(R"(\s*</\s*(style|script)\s*>)", RegexFlag::IgnoreCase);
  const auto m = common::re_match(re, content, at, u"the file");
  // `name` must already be lower-cased, as opening_tag_before answers it. A `<style>` followed by
  // `</script>` is refused here.
  if (!m.hasMatch() || m.captured(1).toLower() != name) return std::nullopt;
  return m.capturedEnd(0);
}

// The inner text of a replacement that is one whole style or script
// element, up to its last closing tag; nothing otherwise.
std::optional<QString> inner_of_whole_element(const QString& replacement) {
  // The back-reference demands the same name in the closing tag, and `\Z` refuses text after the
  // element. `<style>a</style>` gives `a`, while `<style>a</style> b` gives nothing, and the
  // caller then uses the replacement as it stands.
  static const QRegularExpression re =
      make_regex(R"(<(style|script)\b[^>]*>(.*)</\1\s*>\Z)", RegexFlag::IgnoreCase | RegexFlag::DotAll);
  const auto m = common::re_match(re, py_strip(replacement), 0, u"the replacement");
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(2);
}

// Narrower than is_html_family_file: a ".php" or ".vue" rewrite target still gets its block
// comments filled inline.
bool rewrite_blocks_inline_fill(const QString& filename, bool validation_rewrite_active) {
  const QString suffix = lower_suffix(filename);
  return validation_rewrite_active && (suffix == u".html" || suffix == u".htm");
}

// --- markup helpers ---

bool looks_like_markup(const QString& text) {
  // A coarse filter, not a parser. It wants a letter after `<` or `</`, so `1 < 2` and a lone
  // `<!-- note -->` fail, but `a < b` passes; callers need their own checks after it.
  static const QRegularExpression re = make_regex(R"(<\s*/?\s*[A-Za-z])");
  return common::re_search(re, text, 0, u"the replacement").hasMatch();
}

// `attr="value"` (case-insensitive, double quotes, no blanks) standing as an
// attribute of its own: white space before it, so `data-id="x"` is not the
// id `x`.
int find_exact_attribute(const QString& content, const QString& attr, const QString& value) {
  // The closing quote is part of the needle, so the whole value must agree: `card` does not find
  // `class="card wide"`.
  const QString needle = attr + QStringLiteral("=\"") + value + u'"';
  for (int at = content.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
       at = content.indexOf(needle, at + 1, Qt::CaseInsensitive)) {
    // A hit without white space before it is passed over and the search goes on one character
    // later. In `<p data-id="x" id="x">` the second attribute is the one answered.
    if (at > 0 && is_space(content[at - 1])) return at;
  }
  return -1;
}

// No match and an empty capture both come back as an empty string, which the callers read as "no
// such attribute".
QString first_attribute_value(const QString& candidate, const QRegularExpression& re) {
  const auto m = common::re_search(re, candidate, 0, u"the replacement");
  return m.hasMatch() ? m.captured(1) : QString();
}

// The element holding the attribute at `place`, replaced by the candidate.
SearchReplaceOutcome replace_element_at(const QString& content, int place, const QString& candidate,
                                        const QString& candidate_tag) {
  const int lt = content.lastIndexOf(u'<', place);
  if (lt < 0) return SearchReplaceOutcome::declined(QStringLiteral("no tag holds the attribute"));
  // The file's own tag name decides where the element ends, so a `<section id="x">` can give way
  // to a `<div id="x">`. The candidate's name serves only when none can be read at `lt`.
  QString tag = tag_name_at(content, lt);
  if (tag.isEmpty()) tag = candidate_tag;
  const auto range = element_range(content, lt, tag);
  // The element must be the one that holds the attribute; a later one of the
  // same name is a different element.
  if (!range || range->begin != lt) return SearchReplaceOutcome::declined(QStringLiteral("element not closed"));
  return SearchReplaceOutcome::applied(replace_range(content, *range, with_final_newline(candidate)),
                                       Strategy::HtmlElementReplace);
}

// The profile element and the hero element, by the div range rule.
std::optional<TextRange> div_element_with_class(const QString& content, const QString& cls) {
  // The needle fixes the form of the tag: `class` comes first, with this one class and nothing
  // else in it. `<div id="a" class="hero-image">` is not found, and only the first hit is tried.
  const int at = content.indexOf(QStringLiteral("<div class=\"") + cls + u'"', 0, Qt::CaseInsensitive);
  if (at < 0) return std::nullopt;
  const auto range = element_range(content, at, u"div");
  if (!range || range->begin != at) return std::nullopt;
  return range;
}

// Maps a search for a collapsed text back onto the original: for each
// character of the collapsed file text, where it starts in the original.
struct CollapsedText {
  // Both members grow together, one entry per character, so each index into `text` is valid in
  // `origin`.
  QString text;
  std::vector<int> origin;
};

// Turns each white space run into one blank that maps to the start of the run. For `a`, a blank, a
// line feed, a blank and `b`, the text is `a b` and the origins are 0, 1 and 4.
CollapsedText collapse_with_origin(const QString& content) {
  CollapsedText out;
  // The collapsed text is never longer than the original, so neither container has to grow inside
  // the loop.
  out.text.reserve(content.size());
  out.origin.reserve(static_cast<std::size_t>(content.size()));
  bool in_space = false;
  for (int i = 0; i < content.size(); ++i) {
    if (is_space(content[i])) {
      if (!in_space) {
        out.text += u' ';
        out.origin.push_back(i);
      }
      in_space = true;
    } else {
      out.text += content[i];
      out.origin.push_back(i);
      in_space = false;
    }
  }
  return out;
}

}  // namespace

// The entries must stay lower case and keep their dot, because they are compared with
// lower_suffix's answer as it is.
bool is_html_family_file(const QString& filename) {
  static const QStringList kSuffixes{".html", ".htm", ".php", ".jsp", ".asp", ".aspx", ".vue", ".svelte"};
  return kSuffixes.contains(lower_suffix(filename));
}

bool is_php_file(const QString& filename) { return lower_suffix(filename) == u".php"; }

// The search text only names the placeholder; its place is looked up in the file. The block form
// goes first, and the HTML form gets its turn when the search has no block placeholder or the file
// has no block comment of that name.
SearchReplaceOutcome try_placeholder_replacement_fallback(const QString& content, const QString& search,
                                                          const QString& replacement, const QString& filename,
                                                          bool validation_rewrite_active) {
  if (content.isEmpty() || is_blank(search)) return SearchReplaceOutcome::declined();

  if (const auto wanted = block_placeholder_in(search); wanted.hasMatch()) {
    const QString name = wanted.captured(1);
    if (const auto comment = block_comment_named(content, name); comment.hasMatch()) {
      const int begin = comment.capturedStart(0);
      const int end = comment.capturedEnd(0);
      // A comment that is alone in its style or script element takes the element with it. The
      // range runs from the opening `<` to just past the closing tag, so the replacement stands in
      // place of both tags and the comment.
      if (const auto open = opening_tag_before(content, begin)) {
        if (const auto close = closing_tag_after(content, end, open->second)) {
          return SearchReplaceOutcome::applied(
              replace_range(content, {open->first, *close}, py_strip(replacement)), Strategy::PlaceholderTagReplace);
        }
      }
      // Asked only after the whole-element case, which therefore still applies to an active
      // rewrite target. Moving this test up would stop that case too.
      if (rewrite_blocks_inline_fill(filename, validation_rewrite_active)) {
        spdlog::info("Validation rewrite target active; skipping inline placeholder fallback for {}:{}", filename,
                     name);
        return SearchReplaceOutcome::declined(QStringLiteral("validation rewrite target"));
      }
      // The comment may share a style or script element with other text, so a wrapper around the
      // replacement is taken off: `<style>a{}</style>` fills in `a{}` and no element ends up
      // nested in another of its kind.
      const QString fill = inner_of_whole_element(replacement).value_or(replacement);
      return SearchReplaceOutcome::applied(replace_range(content, {begin, end}, fill),
                                           Strategy::PlaceholderInlineReplace);
    }
  }

  if (const auto wanted = html_placeholder_in(search); wanted.hasMatch()) {
    const QString name = wanted.captured(1);
    if (const auto comment = html_comment_named(content, name); comment.hasMatch()) {
      // No file type is asked here: the flag alone stops the fill, unlike in the block form above.
      if (validation_rewrite_active) {
        spdlog::info("Validation rewrite target active; skipping html comment placeholder fallback for {}:{}",
                     filename, name);
        return SearchReplaceOutcome::declined(QStringLiteral("validation rewrite target"));
      }
      spdlog::info(" HTML comment placeholder replaced: {}", name);
      return SearchReplaceOutcome::applied(
          replace_range(content, {comment.capturedStart(0), comment.capturedEnd(0)}, py_strip(replacement)),
          Strategy::HtmlCommentPlaceholderReplace);
    }
  }
  return SearchReplaceOutcome::declined();
}

SearchReplaceOutcome try_php_dispatch_fallback(const QString& filename, const QString& content,
                                               const QString& search, const QString& replacement) {
  if (!is_php_file(filename) || is_blank(search) || is_blank(replacement)) return SearchReplaceOutcome::declined();
  return try_php_inner_block_replace_fallback(content, search, replacement);
}

SearchReplaceOutcome try_php_inner_block_replace_fallback(const QString& content, const QString& search,
                                                          const QString& replacement) {
  // Optional white space, "<?php", the inner text up to the last "?>", "?>",
  // optional white space.
  static const QRegularExpression re = make_regex(R"(\s*<\?php(.*)\?>\s*\Z)", RegexFlag::DotAll);
  const auto search_block = common::re_match(re, search, 0, u"the search text");
  const auto replace_block = common::re_match(re, replacement, 0, u"the replacement");
  if (!search_block.hasMatch() || !replace_block.hasMatch()) return SearchReplaceOutcome::declined();
  // Trimmed so that line breaks next to the PHP tags need not agree with the file. White space
  // inside the text still has to match exactly.
  const QString inner_search = py_strip(search_block.captured(1));
  QString inner_replace = py_strip(replace_block.captured(1));
  // An empty needle would be found at position 0, and the replacement would land at the top of the
  // file.
  if (inner_search.isEmpty()) return SearchReplaceOutcome::declined();
  const int at = content.indexOf(inner_search);
  if (at < 0) return SearchReplaceOutcome::declined();
  // An empty inner replacement, as from `<?php ?>`, stays empty, so the found text is deleted and
  // no line feed is put in its place.
  if (!inner_replace.isEmpty()) inner_replace = with_final_newline(inner_replace);
  return SearchReplaceOutcome::applied(replace_range(content, {at, at + inner_search.size()}, inner_replace),
                                       Strategy::PhpInnerBlockReplace);
}

SearchReplaceOutcome try_html_dispatch_fallback(const QString& filename, const QString& content,
                                                const QString& search, const QString& replacement,
                                                bool validation_rewrite_active) {
  if (!is_html_family_file(filename) || is_blank(replacement)) return SearchReplaceOutcome::declined();

  const auto profile = try_html_move_profile_to_hero_fallback(content, replacement);
  // A Noop must end the chain here. Falling through would let the later strategies write the
  // replacement into a file that already has the wanted layout. Continue carries the note and no
  // new text.
  if (profile.status == SearchReplaceStatus::Noop) {
    return {SearchReplaceStatus::Continue, {}, std::nullopt,
            u' ' + filename + QStringLiteral(" already looks up to date (profile-placeholder is already inside hero-image).\n")};
  }
  if (profile.is_applied()) return profile;

  if (auto script = try_html_js_named_block_replace_fallback(content, replacement); script.is_applied()) {
    return script;
  }

  return try_html_candidate_dispatch_fallback(content, search, replacement, validation_rewrite_active);
}

SearchReplaceOutcome try_html_move_profile_to_hero_fallback(const QString& content, const QString& replacement) {
  if (content.isEmpty() || is_blank(replacement)) return SearchReplaceOutcome::declined();
  // The replacement only triggers the move; what moves is already in the file.
  if (!replacement.contains(u"class=\"hero-image\"", Qt::CaseInsensitive) ||
      !replacement.contains(u"class=\"profile-placeholder\"", Qt::CaseInsensitive)) {
    return SearchReplaceOutcome::declined();
  }
  const auto hero = div_element_with_class(content, QStringLiteral("hero-image"));
  const auto profile = div_element_with_class(content, QStringLiteral("profile-placeholder"));
  if (!hero || !profile) return SearchReplaceOutcome::declined();
  // Both ranges were measured in `content`, so their offsets can be compared. Equal borders count
  // as inside.
  if (profile->begin >= hero->begin && profile->end <= hero->end) {
    return {SearchReplaceStatus::Noop, {}, std::nullopt, {}};
  }

  // Copied out before the cut, while the offsets still fit `content`. Line breaks at both ends go
  // because the insertion below adds its own.
  QString profile_text = content.mid(profile->begin, profile->end - profile->begin);
  while (profile_text.startsWith(u'\n') || profile_text.startsWith(u'\r')) profile_text.remove(0, 1);
  while (profile_text.endsWith(u'\n') || profile_text.endsWith(u'\r')) profile_text.chop(1);
  const QString rest = replace_range(content, *profile, {});

  // The cut may have shifted the hero, so its range is looked up again: with 50 characters removed
  // ahead of it, a hero at 100 now begins at 50. A hero that lay inside the profile element has
  // gone with it, and the move is then refused.
  const auto new_hero = div_element_with_class(rest, QStringLiteral("hero-image"));
  if (!new_hero) return SearchReplaceOutcome::declined();
  // Drops the comments in the hero that open with the Turkish words for "profile photo", along
  // with the white space after them. The lazy `.*?` stops at the first `-->`, so markup between
  // two comments survives.
  static const QRegularExpression old_photo_note =
      make_regex(R"(<!--\s*profil\s+fotoğrafı.*?-->\s*)", RegexFlag::IgnoreCase | RegexFlag::DotAll);
  const auto hero_text =
      common::re_sub_checked(old_photo_note, rest.mid(new_hero->begin, new_hero->end - new_hero->begin), {},
                             u"the hero element");
  if (!hero_text) return SearchReplaceOutcome::declined();
  // The first `>` closes the hero's opening tag. The profile goes in right after it and becomes
  // the hero's first child, ahead of what was there.
  const int gt = hero_text->indexOf(u'>');
  if (gt < 0) return SearchReplaceOutcome::declined();
  const QString moved = hero_text->left(gt + 1) + u'\n' + profile_text + u'\n' + hero_text->mid(gt + 1);
  return SearchReplaceOutcome::applied(replace_range(rest, *new_hero, moved), Strategy::HtmlMoveProfileToHero);
}

SearchReplaceOutcome try_html_js_named_block_replace_fallback(const QString& content, const QString& replacement) {
  // The script strategy does the work on the whole markup text. Only the label of an applied
  // outcome changes; a refusal passes through as it came.
  auto outcome = try_js_named_block_replace_fallback(content, replacement);
  if (outcome.is_applied()) outcome.strategy = Strategy::HtmlJsNamedBlockReplace;
  return outcome;
}

// Tries the anchor, then the id or class, then the append. With the rewrite flag set the anchor is
// skipped and the append refuses, so replacing an element is all that can still apply.
SearchReplaceOutcome try_html_candidate_dispatch_fallback(const QString& content, const QString& search,
                                                          const QString& replacement,
                                                          bool validation_rewrite_active) {
  const QString candidate = py_strip(replacement);
  if (content.isEmpty() || candidate.isEmpty()) return SearchReplaceOutcome::declined();
  // The rewrite target is to be written whole, not patched at an anchor.
  if (!validation_rewrite_active) {
    if (auto anchored = try_html_normalized_anchor_replace_fallback(content, search, candidate);
        anchored.is_applied()) {
      return anchored;
    }
  }
  if (!looks_like_markup(candidate)) return SearchReplaceOutcome::declined();
  if (auto element = try_html_element_replace_fallback(content, candidate); element.is_applied()) return element;
  return try_html_append_before_body_fallback(content, candidate, validation_rewrite_active);
}

SearchReplaceOutcome try_html_normalized_anchor_replace_fallback(const QString& content, const QString& search,
                                                                 const QString& candidate) {
  if (content.isEmpty() || is_blank(search) || candidate.isEmpty() || !looks_like_markup(candidate)) {
    return SearchReplaceOutcome::declined();
  }
  // collapse_whitespace and collapse_with_origin must fold the same characters. If one of them
  // changed alone, anchors holding such a character would no longer be found.
  const QString wanted = collapse_whitespace(py_strip(search));
  const CollapsedText file = collapse_with_origin(content);
  const int at = file.text.indexOf(wanted);
  if (at < 0) return SearchReplaceOutcome::declined(QStringLiteral("anchor not found"));
  // An anchor that stands twice names no one place.
  if (file.text.indexOf(wanted, at + 1) >= 0) return SearchReplaceOutcome::declined(QStringLiteral("anchor ambiguous"));
  // The anchor is trimmed, so it begins and ends on characters that are not
  // white space, each of which stands for exactly one original character.
  const int begin = file.origin[static_cast<std::size_t>(at)];
  // The `+ 1` turns the last character's index into an exclusive end. For `b c` in `a b`, a line
  // feed, two blanks and `c`, the collapsed hit is at 2, the last character maps to 6, and the
  // range is 2 to 7.
  const int end = file.origin[static_cast<std::size_t>(at + wanted.size() - 1)] + 1;
  return SearchReplaceOutcome::applied(replace_range(content, {begin, end}, candidate),
                                       Strategy::HtmlNormalizedAnchorReplace);
}

SearchReplaceOutcome try_html_element_replace_fallback(const QString& content, const QString& candidate_text) {
  const QString candidate = py_strip(candidate_text);
  if (content.isEmpty() || candidate.isEmpty()) return SearchReplaceOutcome::declined();
  static const QRegularExpression tag_re = make_regex(R"(<\s*([A-Za-z][A-Za-z0-9:-]*))");
  // The candidate may use either kind of quote and blanks around `=`. The value is then looked up
  // in the file in find_exact_attribute's stricter form.
  static const QRegularExpression id_re = make_regex(R"(\bid\s*=\s*["']([^"']+)["'])", RegexFlag::IgnoreCase);
  static const QRegularExpression class_re =
      make_regex(R"(\bclass\s*=\s*["']([^"']+)["'])", RegexFlag::IgnoreCase);
  const QString tag = first_attribute_value(candidate, tag_re);
  const QString id = first_attribute_value(candidate, id_re);
  if (!id.isEmpty()) {
    const int at = find_exact_attribute(content, QStringLiteral("id"), id);
    // Found by its id: that element or nothing; the class is not tried.
    if (at >= 0) return replace_element_at(content, at, candidate, tag);
  }
  // Reached when the candidate has no id or the file does not hold it. Only the first class is
  // looked up: `class="card wide"` searches the file for `class="card"`.
  const QStringList classes = common::py_split_whitespace(first_attribute_value(candidate, class_re));
  if (!classes.isEmpty()) {
    const int at = find_exact_attribute(content, QStringLiteral("class"), classes.first());
    if (at >= 0) return replace_element_at(content, at, candidate, tag);
  }
  return SearchReplaceOutcome::declined();
}

SearchReplaceOutcome try_html_append_before_body_fallback(const QString& content, const QString& candidate_text,
                                                          bool validation_rewrite_active) {
  if (content.isEmpty() || is_blank(candidate_text) || validation_rewrite_active) {
    return SearchReplaceOutcome::declined();
  }
  const QString candidate = py_strip(candidate_text);
  static const QRegularExpression section_re =
      make_regex(R"(<\s*(?:section|article|div|aside|nav|footer)\b)", RegexFlag::IgnoreCase);
  // One of these tags anywhere in the candidate refuses the append, since a page fragment with its
  // own `<head>` or `<script>` does not belong inside an existing body.
  static const QRegularExpression page_tag_re = make_regex(
      R"(<\s*/?\s*(?:html|head|body|title|meta|link|script|main|header)\b)", RegexFlag::IgnoreCase);
  static const QRegularExpression body_end_re = make_regex(R"(</body\s*>)", RegexFlag::IgnoreCase);
  if (!common::re_match(section_re, candidate, 0, u"the replacement").hasMatch()) {
    return SearchReplaceOutcome::declined();
  }
  const auto page_tag = common::re_search_checked(page_tag_re, candidate, u"the replacement");
  // No answer from the checked search is refused just like a hit. Only a completed search that
  // found no page tag lets the append go on.
  if (!page_tag || page_tag->hasMatch()) return SearchReplaceOutcome::declined();
  const auto body_end = common::re_search(body_end_re, content, 0, u"the file");
  if (!body_end.hasMatch()) return SearchReplaceOutcome::declined();
  // The range is empty, so nothing is removed. `<p></p></body>` with the candidate `<div></div>`
  // puts the div on a line of its own between the two tags.
  const int at = body_end.capturedStart(0);
  return SearchReplaceOutcome::applied(replace_range(content, {at, at}, u'\n' + with_final_newline(candidate)),
                                       Strategy::HtmlAppendBeforeBody);
}

}  // namespace zelo::agent
