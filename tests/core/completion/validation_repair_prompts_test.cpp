// The texts of a validation repair, built from snapshots: the sections of
// the main prompt in their order, the blocker list, the active-navigation
// hints, the structured context and the single-file rewrite prompt.
#include <gtest/gtest.h>

#include "core/common/text_utils.h"
#include "core/completion/validation_repair_prompts.h"
#include "core/completion/validation_repair_texts.h"

namespace zelo::completion {
namespace {

namespace text = repair_text;
using requirements::SpecValidationIssue;

// Without a suggestion the field holds a null QString, and the blocker list then prints no arrow
// after the message.
SpecValidationIssue finding(const QString& file, const QString& message, const QString& suggestion = {}) {
  SpecValidationIssue issue;
  issue.file_path = file;
  issue.message = message;
  issue.suggestion = suggestion;
  return issue;
}

// The nav is passed apart from the content and is not parsed out of it, so a test can give a page
// whose hints see no nav at all. Class and id names stay empty; a test that needs them sets them
// on the returned view.
RepairFileView page(const QString& content, const QStringList& blockers, const QString& nav = {},
                    const QStringList& targets = {}) {
  RepairFileView view;
  view.content = content;
  view.blocker_strings = blockers;
  view.nav_html = nav;
  view.allowed_active_targets = targets;
  return view;
}

// Asserts that each part occurs, in this order.
void expect_in_order(const QString& prompt, const QStringList& parts) {
  // The search for a part begins behind the end of the one before, so two parts cannot match the
  // same text and a part that stands too early counts as missing. A failed ASSERT leaves just this
  // helper: the calling test goes on with its next line.
  qsizetype at = 0;
  for (const QString& part : parts) {
    const qsizetype found = prompt.indexOf(part, at);
    ASSERT_GE(found, 0) << "missing or out of order: " << part.toStdString();
    at = found + part.size();
  }
}

TEST(ValidationRepairPromptTest, TheMainPromptHasEverySectionInOrder) {
  RepairSnapshot s;
  // The section texts bring their own leading line breaks. The composer adds one break after its
  // opening sentence, which is why the prompt starts with three breaks before [PROGRESS]: one of
  // its own and two from here.
  s.progress_info = "\n\n[PROGRESS]";
  s.written_files = QStringList{"about.html", "index.html"};
  s.request_excerpt = "three pages";
  s.constraint_hints = "\n\n[CONSTRAINTS]";
  s.path_guidance = "\n[TARGETING]";
  s.blocked_write_section = "\n[BLOCKED WRITE]";
  s.phase_section = "\n\n[PHASE]";
  s.working_set = QStringList{"about.html", "index.html"};
  // The same blocker is given twice because two sections read it from different places: the
  // numbered focus list takes blocking_findings, while the hints take the blocker strings of the
  // file's view.
  s.blocking_findings = {finding("about.html", "Expected exactly one active navigation item, found 0", "Mark one")};
  s.blocker_files = QStringList{"about.html"};
  s.files["about.html"] =
      page("<nav><a href='about.html'>A</a></nav>", {"about.html: Expected exactly one active navigation item, found 0"},
           "<nav><a href='about.html'>A</a></nav>", {"about.html"});
  s.missing_required_files = QStringList{"contact.html"};
  // No failure count is set. The target alone has to bring in the repeated-failure section.
  s.rewrite_target = "about.html";

  // The blanks around the extra guidance must be trimmed: the expected part has the words directly
  // between two line breaks.
  const QString prompt = compose_validation_repair_prompt(s, "  EXTRA GUIDANCE  ");
  EXPECT_TRUE(prompt.startsWith("Validation blockers remain.\n\n\n[PROGRESS]"));
  expect_in_order(prompt,
                  {"[PROGRESS]",
                   "\n\n⚠️ FILES ALREADY WRITTEN (mevcut dosyaları düzelt, gereksiz yeniden yazma): about.html, index.html",
                   "\n\n🎯 ORIGINAL USER REQUEST (follow this exactly):\nthree pages\n", "[CONSTRAINTS]", "[TARGETING]",
                   "[BLOCKED WRITE]", "[PHASE]",
                   "\nREPAIR WORKING SET:\n- Bu tur yalnız şu bounded cluster içinde çalış: about.html, index.html\n",
                   "\nSTRUCTURED REPAIR CONTEXT:\n- Repair working set: about.html, index.html\n",
                   "VALIDATION REPAIR FOCUS:\nBu blocker'lar çözülmeden işi tamamlanmış kabul etme.\n",
                   "1. [about.html] Expected exactly one active navigation item, found 0 -> Mark one\n\n",
                   "\nMISSING REQUIRED FILES FIRST:\n", "\nBLOCKER-SPECIFIC REPAIR HINTS:\n- [about.html] Active nav",
                   "\nREPEATED SEARCH_REPLACE FAILURE:\n", "\nEXTRA GUIDANCE\n", "REPAIR RULES:\n1. Önceliği"});
  // Pins the last rule as the end of the prompt, so a section added behind the rules fails here.
  EXPECT_TRUE(prompt.endsWith(
      "10. Tüm blocker'lar gerçekten düzeldikten sonra <ALL_TASKS_COMPLETED> yaz; bitmediyse devam et\n"));
}

TEST(ValidationRepairPromptTest, TheBlockerListNumbersTwelveFindingsOrThePendingIssues) {
  // The texts in present are looked for in the whole prompt, those in absent just between the
  // focus heading and the rules.
  struct Row {
    const char* why;
    std::vector<SpecValidationIssue> findings;
    QStringList pending;
    QStringList present;
    QStringList absent;
  };
  // Messages m1 to m15 in a known order, so the cut after twelve shows both in the numbering and
  // in the messages: "12. [p.html] m12" is the last entry and m13 does not appear.
  std::vector<SpecValidationIssue> fifteen;
  for (int i = 1; i <= 15; ++i) fifteen.push_back(finding("p.html", QStringLiteral("m%1").arg(i)));
  const std::vector<Row> rows = {
      {"fifteen findings list twelve", fifteen, {}, {"1. [p.html] m1\n", "12. [p.html] m12\n\n"}, {"13. ", "m13"}},
      {"a finding without a file has no brackets", {finding("", "Global rule")}, {}, {"\n1. Global rule\n"}, {"[] "}},
      {"a blank suggestion has no arrow", {finding("a.html", "Missing title", "   ")}, {}, {"1. [a.html] Missing title\n"},
       {" -> "}},
      {"pending issues stand in", {}, {"", "x.html: Unfilled placeholders remain: A"},
       {"1. x.html: Unfilled placeholders remain: A\n"}, {"2. "}},
      {"nothing to report", {}, {}, {"\n1. Validation report unavailable\n\n"}, {"2. "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RepairSnapshot s;
    s.blocking_findings = row.findings;
    // Pending issues count when there are no findings. The row that uses them starts with an empty
    // string, which must be skipped without using up a number: the issue behind it is still number
    // 1.
    s.pending_issues = row.pending;
    const QString prompt = compose_validation_repair_prompt(s);
    for (const QString& part : row.present) EXPECT_TRUE(prompt.contains(part)) << part.toStdString();
    // Cuts the list out of the prompt before looking for what must be absent. The repair rules are
    // numbered as well, so a search for "2. " in the whole prompt would find rule 2 and fail
    // although the list is right.
    const QString list = prompt.section("VALIDATION REPAIR FOCUS:", 1).section("REPAIR RULES:", 0, 0);
    for (const QString& part : row.absent) EXPECT_FALSE(list.contains(part)) << part.toStdString();
  }
}

TEST(ValidationRepairPromptTest, ARewriteTargetWithoutMissesStillGetsTheRewriteGuidanceWithCountZero) {
  RepairSnapshot s;
  s.rewrite_target = "about.html";
  EXPECT_TRUE(compose_validation_repair_prompt(s).contains(
      "\nREPEATED SEARCH_REPLACE FAILURE:\n- [about.html] için SEARCH_REPLACE en az 0 kez başarısız oldu.\n"
      "- Bu dosyada küçük yamaları bırak. Yalnız [about.html] dosyasını tam WRITE_FILE ile baştan yaz ve blocker olmayan "
      "yapıyı koru.\n- Aynı turda başka dosyaya geçme; önce [about.html] blocker'larını temizle.\n"));
  // The count changes just the number in the sentence; the section is there from zero on, and it
  // goes away when there is no target.
  s.rewrite_failure_count = 3;
  EXPECT_TRUE(compose_validation_repair_prompt(s).contains("en az 3 kez"));
  EXPECT_FALSE(compose_validation_repair_prompt(RepairSnapshot{}).contains("REPEATED SEARCH_REPLACE"));
  // Without extra guidance a single line break stands before the rules.
  EXPECT_TRUE(compose_validation_repair_prompt(RepairSnapshot{}).contains("unavailable\n\n\nREPAIR RULES:"));
}

TEST(ValidationRepairPromptTest, ActiveNavHintsOnlyForTheTwoFindingsAndOnlyWithANav) {
  const QString nav = "<nav><a href=\"index.html\">Home</a><a href=\"post.html\">Post</a></nav>";
  // An empty hint stands for no section at all: not even the heading may be written when no file
  // yields a hint.
  struct Row {
    const char* why;
    QString blocker;
    QString nav;
    QStringList targets;
    QString hint;
  };
  // The second row gives no allowed targets, and the hint then names the page itself, post.html.
  // With targets given, as in the first row, they are listed in their order. The last three rows
  // must stay silent: a finding of two active links, a page without a nav, and a finding that has
  // nothing to do with navigation.
  const std::vector<Row> rows = {
      {"no active item", "post.html: Expected exactly one active navigation item, found 0", nav, {"post.html", "blog.html"},
       "- [post.html] Active nav blocker için yalnız mevcut <nav> içindeki TEK linki active yap. İzinli active href "
       "hedefi: post.html, blog.html. Tüm sayfayı yeniden yazma."},
      {"points elsewhere", "post.html: Active navigation points to index.html instead of post.html", nav, {},
       "- [post.html] Active nav blocker için yalnız mevcut <nav> içindeki TEK linki active yap. İzinli active href "
       "hedefi: post.html. Tüm sayfayı yeniden yazma."},
      {"two active links", "post.html: Expected exactly one active navigation link, found 2", nav, {"post.html"}, ""},
      {"no nav element", "post.html: Expected exactly one active navigation item, found 0", "", {}, ""},
      {"another finding", "post.html: Missing <title>", nav, {"post.html"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RepairSnapshot s;
    // The hints go through blocker_files and look each name up in files, so the page has to be
    // entered in both.
    s.blocker_files = QStringList{"post.html"};
    s.files["post.html"] = page("<html>" + row.nav + "</html>", {row.blocker}, row.nav, row.targets);
    const QString section = compose_validation_blocker_guidance(s);
    if (row.hint.isEmpty())
      EXPECT_TRUE(section.isEmpty());
    else
      EXPECT_EQ(section, "\nBLOCKER-SPECIFIC REPAIR HINTS:\n" + row.hint + "\n");
  }
}

TEST(ValidationRepairPromptTest, HintsComeOnePerFileForTheFirstFourFiles) {
  RepairSnapshot s;
  const QString nav = "<nav><a href='x'>x</a></nav>";
  // Five pages that would each earn a hint, one more than the limit of four.
  for (int i = 1; i <= 5; ++i) {
    const QString file = QStringLiteral("p%1.html").arg(i);
    s.blocker_files << file;
    s.files[file] = page("<html>" + nav + "</html>", {file + ": Expected exactly one active navigation item, found 0"},
                         nav, {file});
  }
  // The empty file still uses up one of the four places: the files considered are p1 to p4, p2
  // yields nothing, and p5 does not move up to replace it.
  s.files["p2.html"].content = QString();  // an empty file gives no hint
  const QString section = compose_validation_blocker_guidance(s);
  EXPECT_TRUE(section.contains("[p1.html]"));
  EXPECT_FALSE(section.contains("[p2.html]"));
  EXPECT_TRUE(section.contains("[p3.html]"));
  EXPECT_TRUE(section.contains("[p4.html]"));
  EXPECT_FALSE(section.contains("[p5.html]"));
}

TEST(ValidationRepairPromptTest, TheStructuredContextListsBlockersAndSortedSelectorsOfTheFirstFourFiles) {
  RepairSnapshot s;
  // The set leaves out a.html, which comes in through the extra paths of the call. The files
  // b.html, d.html and e.html have no view, so they appear in the working set line and get no
  // lines of their own.
  s.working_set = QStringList{"b.html", "c.css", "d.html", "e.html"};
  // Four blockers, of which the context shows the first three, joined by " ; ".
  RepairFileView a = page("<html></html>", {"a.html: one", "a.html: two", "a.html: three", "a.html: four"});
  // Filled from c20 down to c01 and then sorted. The zero padding makes text order equal number
  // order, so the first 18 names are c01 to c18, and c19 and c20 fall to the limit.
  for (int i = 20; i >= 1; --i) a.class_names << QStringLiteral("c%1").arg(i, 2, 10, QChar('0'));
  std::sort(a.class_names.begin(), a.class_names.end());
  a.id_names = QStringList{"main"};
  s.files["a.html"] = a;
  s.files["c.css"] = page("body{}", {});
  s.files["c.css"].class_names = QStringList{"never"};  // not a page: no selector lines
  // The extra path is trimmed, lower-cased and put in front of the working set; the blank one is
  // dropped. Without this a.html would be missing from the list, and its blockers and selectors
  // with it.
  const QString context = compose_structured_repair_context(s, {"  A.html ", ""});
  QStringList expected_classes;
  for (int i = 1; i <= 18; ++i) expected_classes << QStringLiteral("c%1").arg(i, 2, 10, QChar('0'));
  EXPECT_EQ(context, "\nSTRUCTURED REPAIR CONTEXT:\n- Repair working set: a.html, b.html, c.css, d.html, e.html\n"
                     "- [a.html] blocker'lar: a.html: one ; a.html: two ; a.html: three\n"
                     "- [a.html] HTML class'lar: " + expected_classes.join(", ") + "\n"
                     "- [a.html] HTML id'ler: main\n");
  // With no working set and no extra paths the result is an empty text, not a heading with nothing
  // under it.
  EXPECT_TRUE(compose_structured_repair_context(RepairSnapshot{}).isEmpty());
}

TEST(ValidationRepairPromptTest, TheRewritePromptShowsTheWholeFileOrNothing) {
  RepairSnapshot s;
  s.request_excerpt = "req";
  // 15000 characters, the line break being number 12000, so a cut at a round size would lose part
  // of the second line and break the match on the full content below.
  const QString content = QString("x").repeated(11999) + "\n" + QString("y").repeated(3000);
  s.files["page.html"] = page(content, {"page.html: Missing semantic <main> element"});
  // The blanks around the path are trimmed before the lookup, and a blank trigger is replaced by
  // the default sentence "Validation rewrite required."
  const std::optional<QString> prompt = compose_validation_single_file_rewrite_prompt(s, " page.html ", "  ");
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->startsWith("Validation repair requires a single-file full rewrite.\n"));
  expect_in_order(*prompt, {"🎯 ORIGINAL USER REQUEST (follow this exactly):\nreq\n",
                            "\n\n📄 CURRENT CONTENT OF [page.html] (rewrite this entire file, fixing all blockers):\n```\n" +
                                content + "\n```\n",
                            "\nSINGLE-FILE REWRITE MODE:\n- ONLY rewrite [page.html] in this turn.\n"
                            "- Rewrite trigger: Validation rewrite required.\n",
                            "- Target blockers for [page.html]:\n- page.html: Missing semantic <main> element\n"});
  EXPECT_FALSE(prompt->contains("first 6000"));

  // The budget the turn cuts user entries to: one character less and the
  // file is not asked whole.
  s.prompt_budget = common::cp_length(*prompt);
  EXPECT_TRUE(compose_validation_single_file_rewrite_prompt(s, "page.html", ""));
  // The result is then empty as a whole; the prompt is not shortened to fit, since a file seen in
  // part could not be rewritten in full.
  s.prompt_budget -= 1;
  EXPECT_FALSE(compose_validation_single_file_rewrite_prompt(s, "page.html", ""));

  // An empty file: no content section, the READ_FILE ban stays, and it
  // always fits.
  s.files["page.html"] = page("", {});
  // The trigger holds placeholder marks on purpose. They must come out as typed, which shows that
  // inserted text is not searched for placeholders again.
  const std::optional<QString> empty = compose_validation_single_file_rewrite_prompt(s, "page.html", "trigger %2 %1");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->contains("CURRENT CONTENT"));
  EXPECT_TRUE(empty->contains("- Do NOT use READ_FILE — the current content is already shown above.\n"));
  EXPECT_TRUE(empty->contains("- Rewrite trigger: trigger %2 %1\n"));
  // A file without blockers gets a fallback line, so the heading is not left with an empty list.
  EXPECT_TRUE(empty->endsWith("- Target blockers for [page.html]:\n- Validation blocker details unavailable\n"));
}

TEST(ValidationRepairPromptTest, TheRewritePromptListsTenBlockers) {
  RepairSnapshot s;
  QStringList blockers;
  // Twelve blockers against a limit of ten. The check on the end of the prompt shows that b11 and
  // b12 are gone and that no note of the cut follows.
  for (int i = 1; i <= 12; ++i) blockers << QStringLiteral("b%1").arg(i);
  s.files["p.html"] = page("<p>", blockers);
  const QString prompt = *compose_validation_single_file_rewrite_prompt(s, "p.html", "r");
  EXPECT_TRUE(prompt.endsWith("- b9\n- b10\n"));
}

TEST(ValidationRepairPromptTest, FillTextReplacesPlaceholdersInOnePass) {
  // The first value is itself "%2" and must survive. Chained QString::arg calls would first give
  // "[%2] %2 %3" and then "[b] b %3". The mark %3 has no value and stays as it is.
  EXPECT_EQ(fill_text(u"[%1] %2 %3", {"%2", "b"}), "[%2] b %3");
}

}  // namespace
}  // namespace zelo::completion
