// Placeholder fill order, the progress block, the validation-issues block,
// the stale-retry hint and the continuation plan.
#include "core/turn/placeholder_progress.h"

#include <gtest/gtest.h>

#include "support/qt_text.h"

namespace zelo::turn {
namespace {

using test::text;
using test::texts;

// Checks the texts a follow-up turn is given about unfinished placeholders, deferred validation
// issues, repeated writes and remaining files. Each test fills a PlaceholderProgressSnapshot by
// hand, passes it to a builder and compares the returned string, mostly in full, so a changed
// space, emoji or newline fails. An empty string is how the builders say that nothing applies.
// Several tests alter one snapshot step by step, so their assertions depend on the fields set
// above them and can't be reordered freely.
PlaceholderProgressSnapshot single_file(QStringList entries) {
  PlaceholderProgressSnapshot s;
  s.single_file_placeholder_request = true;
  s.unfilled_entries = std::move(entries);
  return s;
}

// The sort has to be stable: rank decides first, and entries of equal rank keep their input order.
// MAIN_CSS_PLACEHOLDER therefore stays ahead of CSS_PLACEHOLDER, and an entry without a file
// prefix is ranked like the others and returned unchanged.
TEST(PlaceholderOrderTest, ContentThenCssThenScriptInCollectorOrder) {
  const QStringList entries{"index.html: JS_PLACEHOLDER", "index.html: MAIN_CSS_PLACEHOLDER",
                            "index.html: HERO_CONTENT", "index.html: CSS_PLACEHOLDER", "FOOTER_CONTENT"};
  EXPECT_EQ(texts(get_ordered_unfilled_placeholders(entries)),
            (std::vector<std::string>{"index.html: HERO_CONTENT", "FOOTER_CONTENT", "index.html: MAIN_CSS_PLACEHOLDER",
                                      "index.html: CSS_PLACEHOLDER", "index.html: JS_PLACEHOLDER"}));
  // The name begins after the first ": ", so a later separator remains part of it.
  EXPECT_EQ(text(placeholder_entry_name("a: b: C_CONTENT")), "b: C_CONTENT");
}

TEST(PlaceholderOrderTest, AFillOutOfOrderNamesThePlaceholderDueFirst) {
  const auto s = single_file({"index.html: HERO_CONTENT", "index.html: CSS_PLACEHOLDER", "index.html: JS_PLACEHOLDER"});
  EXPECT_EQ(text(get_placeholder_order_violation(s, "CSS_PLACEHOLDER")), "HERO_CONTENT");
  // The answer is the first name in fill order, not the one just before the request:
  // CSS_PLACEHOLDER is also due before JS_PLACEHOLDER, yet HERO_CONTENT is returned.
  EXPECT_EQ(text(get_placeholder_order_violation(s, "JS_PLACEHOLDER")), "HERO_CONTENT");
  EXPECT_EQ(text(get_placeholder_order_violation(s, "HERO_CONTENT")), "");  // it is the first
  EXPECT_EQ(text(get_placeholder_order_violation(s, "OTHER_CONTENT")), "");  // not unfilled
  EXPECT_EQ(text(get_placeholder_order_violation(s, "")), "");

  // The copy keeps all three entries and changes only the flag, so the two empty answers below
  // come from the flag and not from an empty list.
  auto not_single = s;
  not_single.single_file_placeholder_request = false;
  EXPECT_EQ(text(get_placeholder_order_violation(not_single, "CSS_PLACEHOLDER")), "");
  EXPECT_EQ(text(get_placeholder_progress_info(not_single)), "");
}

TEST(PlaceholderOrderTest, TheSearchTextNamesItsPlaceholder) {
  // The fifth case holds two candidates. HERO_CONTENTS is passed over because a letter follows the
  // suffix, and the search goes on to A_PLACEHOLDER instead of giving up.
  const std::pair<QString, std::string> cases[] = {
      {"  <!-- HERO_CONTENT -->", "HERO_CONTENT"},
      {"<style>/* CSS_PLACEHOLDER */</style>", "CSS_PLACEHOLDER"},
      {"/* hero_content */", ""},            // the suffix is in capitals as written
      {"HERO_CONTENTS and A_PLACEHOLDER", "A_PLACEHOLDER"},
      {"nothing here", ""},
  };
  for (const auto& [search, name] : cases) EXPECT_EQ(text(extract_placeholder_name_from_search(search)), name);
}

TEST(PlaceholderProgressTest, ShowsWhatIsLeftAndWhatIsNext) {
  EXPECT_EQ(text(get_placeholder_progress_info(
                single_file({"index.html: HERO_CONTENT", "index.html: CSS_PLACEHOLDER", "index.html: JS_PLACEHOLDER"}))),
            "\n\n📋 PLACEHOLDER PROGRESS:\n"
            "  1. [⏳ TODO] HTML content (already filled)\n"
            "  2. [⏳ TODO] CSS_PLACEHOLDER (to be filled)\n"
            "  3. [⏳ TODO] JS_PLACEHOLDER (external JS file to be filled)\n"
            "\nRemaining placeholders: 3\n"
            "👉 NEXT PLACEHOLDER: HERO_CONTENT\n"
            "Ignore stale TODO items and follow the remaining placeholder list only.");
  EXPECT_EQ(text(get_placeholder_progress_info(single_file({"index.html: JS_PLACEHOLDER"}))),
            "\n\n📋 PLACEHOLDER PROGRESS:\n"
            "  1. [✅ DONE] HTML content (already filled)\n"
            "  2. [✅ DONE] CSS_PLACEHOLDER (to be filled)\n"
            "  3. [⏳ TODO] JS_PLACEHOLDER (external JS file to be filled)\n"
            "\nRemaining placeholders: 1\n"
            "👉 NEXT PLACEHOLDER: JS_PLACEHOLDER\n"
            "Ignore stale TODO items and follow the remaining placeholder list only.");
  // MAIN_CSS_PLACEHOLDER ranks with CSS but is not the CSS line's name.
  const QString main_css = get_placeholder_progress_info(single_file({"a.html: MAIN_CSS_PLACEHOLDER"}));
  EXPECT_TRUE(main_css.contains("  1. [✅ DONE] HTML content")) << text(main_css);
  EXPECT_TRUE(main_css.contains("  2. [✅ DONE] CSS_PLACEHOLDER")) << text(main_css);
  // The script line is left out when no script placeholder is unfilled, whereas the HTML and CSS
  // lines remain and show DONE.
  EXPECT_FALSE(main_css.contains("  3.")) << text(main_css);
  EXPECT_TRUE(main_css.contains("👉 NEXT PLACEHOLDER: MAIN_CSS_PLACEHOLDER")) << text(main_css);
  // The flag is set here, so an empty entry list is enough by itself to suppress the block.
  EXPECT_EQ(text(get_placeholder_progress_info(single_file({}))), "");
}

// Two conditions choose the text once issues are pending: whether entries are unfilled and whether
// repair is active. The steps below walk through all four combinations on one snapshot.
TEST(FollowupValidationInfoTest, KeepsPlaceholderFillAndCleanupApart) {
  PlaceholderProgressSnapshot s;
  EXPECT_EQ(text(build_followup_validation_info(s)), "");
  s.pending_validation_issues = QStringList{"index.html: missing nav", "style.css: empty"};
  EXPECT_EQ(text(build_followup_validation_info(s)), "");  // no repair, nothing unfilled
  s.unfilled_entries = QStringList{"index.html: HERO_CONTENT"};
  // Unfilled entries without repair give a warning only; the issues themselves are not listed, so
  // the turn isn't drawn into fixing them.
  EXPECT_EQ(text(build_followup_validation_info(s)),
            "\n\n⚠️ Deferred validation issues exist, but this turn is still placeholder fill. Do not switch into "
            "validation cleanup yet.");
  s.validation_repair_followup_active = true;
  EXPECT_EQ(text(build_followup_validation_info(s)),
            "\n\nVALIDATION ISSUES (defer full cleanup until placeholders are filled):\n"
            "  - index.html: missing nav\n  - style.css: empty\n"
            "⚠️ Bu tur placeholder doldurma modundasın. READ_FILE isteme ve validation cleanup'a sapma; önce yalnız "
            "sıradaki placeholder'ı exact SEARCH_REPLACE ile doldur.");
  // With the entries gone and repair still active, the same two issues are listed under a heading
  // that allows repair. This variant ends without a newline.
  s.unfilled_entries.clear();
  EXPECT_EQ(text(build_followup_validation_info(s)),
            "\n\nVALIDATION ISSUES (repair only blockers you already have context for; READ_FILE before patching an "
            "unread blocker file):\n  - index.html: missing nav\n  - style.css: empty");
}

TEST(StaleRetryHintTest, PointsAtTheNextTaskWithTheRightTool) {
  PlaceholderProgressSnapshot s;
  EXPECT_EQ(text(build_duplicate_retry_recovery_hint(s)), "");
  s.system_followup_active = true;
  // The repeated style.css is there to be collapsed: the three skips appear in the head as two
  // names, sorted, with Index.html first.
  s.duplicate_write_skips = QStringList{"style.css", "Index.html", "style.css"};
  EXPECT_TRUE(turn_has_stale_duplicate_retries(s));
  const std::string head =
      "\n\n🚫 STALE RETRY TESPİT EDİLDİ:\n"
      "Önceki turda şu dosya(lar) yeniden WRITE_FILE edilmeye çalışıldı ve atlandı: Index.html, style.css.\n"
      "LAST_OUTPUT_TAIL içindeki eski plan bu dosya(lar) için yanlış olabilir; onları tekrar baştan yazma.\n";
  EXPECT_EQ(text(build_duplicate_retry_recovery_hint(s)),
            head + "Tamamlanan dosyalara geri dönme; yalnızca eksik göreve ilerle.");

  // The file name is trimmed and compared without regard to case, so "  index.HTML " matches the
  // skipped Index.html. As the task's last field is true, the hint advises SEARCH_REPLACE over
  // another WRITE_FILE, and prints the name in the task's own spelling.
  s.next_task = NextTaskInfo{3, "Sayfayı doldur", "  index.HTML ", true};
  EXPECT_EQ(text(build_duplicate_retry_recovery_hint(s)),
            head + "Sıradaki görev hâlâ 'index.HTML' ile ilgili, ama dosya zaten var.\n"
                   "Tekrar WRITE_FILE kullanma; gerekiyorsa SEARCH_REPLACE ile kaldığın yerden devam et veya görev "
                   "zaten bittiyse sonraki göreve geç.");

  // app.js is not among the skipped files and the last field is false, so the hint names it as the
  // new target and WRITE_FILE as the right tool.
  s.next_task = NextTaskInfo{4, "Script yaz", "app.js", false};
  EXPECT_EQ(text(build_duplicate_retry_recovery_hint(s)),
            head + "DOĞRU HEDEF: Task #4 — Script yaz\nDOĞRU DOSYA: 'app.js'\nDOĞRU TOOL: WRITE_FILE\n"
                   "Tekrar edilen eski dosyayı bırak ve doğrudan bu hedefe geç.");

  // A single real change means the turn made progress, so the skips no longer count as stale. The
  // count returns to 0 afterwards so that the last check depends on the follow-up flag alone.
  s.actual_changes = 1;
  EXPECT_FALSE(turn_has_stale_duplicate_retries(s));
  s.actual_changes = 0;
  s.system_followup_active = false;
  EXPECT_FALSE(turn_has_stale_duplicate_retries(s));
}

TEST(ContinuationPlanTest, ListsPhaseCompletedRemainingAndThen) {
  PlaceholderProgressSnapshot s;
  s.phase = MultiPagePhase::Fill;
  s.next_task = NextTaskInfo{1, "t", " about.html ", false};
  // The remaining list is built from the next task's file, then the extra file argument, then
  // these entries. Names are trimmed, blanks dropped and repeats removed, so about.html appears
  // once, in first place.
  s.missing_required_files = QStringList{"contact.html", " about.html", " "};
  EXPECT_EQ(text(build_structured_continuation_plan(s, {" index.html ", ""}, "style.css")),
            "\nCONTINUATION PLAN:\n- phase=fill\n- completed=[index.html]\n"
            "- remaining=[about.html, style.css, contact.html]\n");

  // Resetting the snapshot removes the task and files from the fill case, which shows that empty
  // lists still print as [] and that this phase adds a closing "then" line.
  s = {};
  s.phase = MultiPagePhase::Skeleton;
  EXPECT_EQ(text(build_structured_continuation_plan(s)),
            "\nCONTINUATION PLAN:\n- phase=skeleton\n- completed=[]\n- remaining=[]\n"
            "- then=[finish remaining non-CSS skeleton files first]\n");
  s.phase = MultiPagePhase::Repair;
  // Twelve names go in, p0 to p11, but the list stops after ten, so p10 and p11 are not shown.
  for (int i = 0; i < 12; ++i) s.missing_required_files << QString("p%1.html").arg(i);
  const QString plan = build_structured_continuation_plan(s);
  EXPECT_TRUE(plan.contains("- remaining=[p0.html, p1.html, p2.html, p3.html, p4.html, p5.html, p6.html, p7.html, "
                            "p8.html, p9.html]\n"))
      << text(plan);
  EXPECT_TRUE(plan.endsWith("- then=[repair blockers before declaring completion]\n")) << text(plan);
}

TEST(FollowupSeamsTest, GuardsThatAreNeverOnAnswerNothing) {
  // These calls take no snapshot, and the two below get ordinary non-empty arguments, so their
  // empty answers are not caused by blank input.
  EXPECT_EQ(text(get_placeholder_followup_target_file()), "");
  EXPECT_EQ(text(get_followup_file_drift_reason("a.html", "WRITE_FILE")), "");
  EXPECT_EQ(text(get_request_spec_fragment_violation("a.html", "<nav>")), "");
}

}  // namespace
}  // namespace zelo::turn
