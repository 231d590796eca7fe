#pragma once
// What one search/replace strategy answers, and the closed sets it names.
//
// A strategy never reads or writes a file: it is given the file's current
// text and answers whether it produced new text, which strategy did, or that
// the operation is finished without a write (the file already holds what the
// edit asked for). The strategy ids are shown to the user and the model
// (" SR fallback applied (css:append_block): style.css"), so their texts come
// from one table.
#include <QString>
#include <optional>
#include <utility>

#include "core/common/name_table.h"

namespace zelo::agent {

enum class SearchReplaceStatus {
  NotHandled,  // go on to the next step
  Applied,     // new content produced
  Noop,        // the file already holds the edit (inner markup strategies only)
  Continue,    // the operation is finished without a write
};
inline constexpr common::NameTable<SearchReplaceStatus, 4> kSearchReplaceStatusNames{{
    {SearchReplaceStatus::NotHandled, ""},
    {SearchReplaceStatus::Applied, "applied"},
    {SearchReplaceStatus::Noop, "noop"},
    {SearchReplaceStatus::Continue, "continue"},
}};
constexpr const auto& name_table(SearchReplaceStatus) { return kSearchReplaceStatusNames; }

enum class SearchReplaceStrategy {
  ExactReplace,
  StripReplace,
  PlaceholderTagReplace,
  PlaceholderInlineReplace,
  HtmlCommentPlaceholderReplace,
  PhpInnerBlockReplace,
  PyDefReplace,
  PyInsert,
  HtmlMoveProfileToHero,
  HtmlJsNamedBlockReplace,
  HtmlNormalizedAnchorReplace,
  HtmlElementReplace,
  HtmlAppendBeforeBody,
  CssSelectorBlockReplace,
  CssAppendBlock,
  JsonOverwriteMerge,
  JsonMergeScripts,
  JsNamedBlockReplace,
  JsAppendBlock,
};
inline constexpr common::NameTable<SearchReplaceStrategy, 19> kSearchReplaceStrategyNames{{
    {SearchReplaceStrategy::ExactReplace, "exact_replace"},
    {SearchReplaceStrategy::StripReplace, "strip_replace"},
    {SearchReplaceStrategy::PlaceholderTagReplace, "placeholder_tag_replace"},
    {SearchReplaceStrategy::PlaceholderInlineReplace, "placeholder_inline_replace"},
    {SearchReplaceStrategy::HtmlCommentPlaceholderReplace, "html_comment_placeholder_replace"},
    {SearchReplaceStrategy::PhpInnerBlockReplace, "php:inner_block_replace"},
    {SearchReplaceStrategy::PyDefReplace, "py:def_replace"},
    {SearchReplaceStrategy::PyInsert, "py:insert"},
    {SearchReplaceStrategy::HtmlMoveProfileToHero, "html:move_profile_to_hero"},
    {SearchReplaceStrategy::HtmlJsNamedBlockReplace, "html:js_named_block_replace"},
    {SearchReplaceStrategy::HtmlNormalizedAnchorReplace, "html:normalized_anchor_replace"},
    {SearchReplaceStrategy::HtmlElementReplace, "html:element_replace"},
    {SearchReplaceStrategy::HtmlAppendBeforeBody, "html:append_before_body"},
    {SearchReplaceStrategy::CssSelectorBlockReplace, "css:selector_block_replace"},
    {SearchReplaceStrategy::CssAppendBlock, "css:append_block"},
    {SearchReplaceStrategy::JsonOverwriteMerge, "json:overwrite_merge"},
    {SearchReplaceStrategy::JsonMergeScripts, "json:merge_scripts"},
    {SearchReplaceStrategy::JsNamedBlockReplace, "js:named_block_replace"},
    {SearchReplaceStrategy::JsAppendBlock, "js:append_block"},
}};
constexpr const auto& name_table(SearchReplaceStrategy) { return kSearchReplaceStrategyNames; }

struct SearchReplaceOutcome {
  SearchReplaceStatus status = SearchReplaceStatus::NotHandled;
  QString new_content;                           // the whole new file text; empty unless applied
  std::optional<SearchReplaceStrategy> strategy;  // set only when applied
  // Continue: the no-op line to record (" {filename} already looks up to
  // date (...).\n"). Not handled: why nothing applied, for the log.
  QString note;

  static SearchReplaceOutcome applied(QString content, SearchReplaceStrategy id) {
    return {SearchReplaceStatus::Applied, std::move(content), id, {}};
  }
  static SearchReplaceOutcome declined(QString why = {}) {
    return {SearchReplaceStatus::NotHandled, {}, std::nullopt, std::move(why)};
  }
  bool is_applied() const { return status == SearchReplaceStatus::Applied; }
  // The strategy id as shown ("" when none).
  QString strategy_name() const { return strategy ? common::name_of(*strategy) : QString(); }
};

}  // namespace zelo::agent
