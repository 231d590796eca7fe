/*
 * Turns a snapshot of placeholder and validation progress into text blocks for follow-up prompts,
 * and answers small questions about the order of filling. The functions keep no state of their own
 * and read what they are passed. An empty string means there is nothing to say or no violation.
 * Unfilled entries are sorted by one rank, content before CSS before JS, and both the order check
 * and the progress block take the first name of that list as the next one to fill.
 */
#include "core/turn/placeholder_progress.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::turn {

namespace {

using common::py_strip;

// Sorting happens on whole entries and the names are cut out afterwards, so the first name is the
// next placeholder to fill.
QStringList ordered_names(const QStringList& entries) {
  QStringList names;
  for (const QString& entry : get_ordered_unfilled_placeholders(entries)) names << placeholder_entry_name(entry);
  return names;
}

QString issue_lines(const QStringList& issues) {
  QStringList lines;
  for (const QString& issue : issues) lines << QStringLiteral("  - ") + issue;
  return lines.join(u'\n');
}

// The next task's file, trimmed; "" without a task or file.
QString next_task_file(const PlaceholderProgressSnapshot& snapshot) {
  return snapshot.next_task ? py_strip(snapshot.next_task->file_path) : QString();
}

QStringList trimmed_non_empty(const QStringList& items) {
  QStringList out;
  for (const QString& item : items) {
    if (QString t = py_strip(item); !t.isEmpty()) out << t;
  }
  return out;
}

}  // namespace

// Names of neither kind rank 0 and so come first. CSS is tested before JS, so a name that holds
// both ranks as CSS.
int placeholder_order_key(const QString& name) {
  if (name.contains(u"CSS_PLACEHOLDER")) return 1;
  if (name.contains(u"JS_PLACEHOLDER")) return 2;
  return 0;
}

// "index.html: CSS_PLACEHOLDER" gives "CSS_PLACEHOLDER". The cut is at the first colon followed by
// a space, and an entry without one is taken as the name itself.
QString placeholder_entry_name(const QString& entry) {
  const int sep = entry.indexOf(u": ");
  return sep < 0 ? entry : entry.mid(sep + 2);
}

QStringList get_ordered_unfilled_placeholders(const QStringList& entries) {
  QStringList ordered = entries;
  // The sort must be stable, because entries of equal rank keep the order they came in:
  // JS_PLACEHOLDER, B_CONTENT, A_CONTENT becomes B_CONTENT, A_CONTENT, JS_PLACEHOLDER.
  std::stable_sort(ordered.begin(), ordered.end(), [](const QString& a, const QString& b) {
    return placeholder_order_key(placeholder_entry_name(a)) < placeholder_order_key(placeholder_entry_name(b));
  });
  return ordered;
}

// Returns the name that has to be filled before the target, not the target itself. A target that
// is not among the unfilled names is no violation.
QString get_placeholder_order_violation(const PlaceholderProgressSnapshot& snapshot, const QString& target) {
  if (target.isEmpty() || !snapshot.single_file_placeholder_request) return {};
  const QStringList names = ordered_names(snapshot.unfilled_entries);
  if (names.isEmpty() || !names.contains(target) || names.first() == target) return {};
  return names.first();
}

QString extract_placeholder_name_from_search(const QString& search) {
  static const QRegularExpression word = common::make_regex(R"(\w+)");
  for (const auto& m : common::re_find_all(word, py_strip(search), u"the search text").matches) {
    const QString w = m.captured(0);
    // The first matching word wins and case matters. Since \w+ stops at punctuation,
    // "{{HERO_CONTENT}}" yields "HERO_CONTENT".
    if (w.endsWith(u"_PLACEHOLDER") || w.endsWith(u"_CONTENT")) return w;
  }
  return {};
}

QString get_placeholder_progress_info(const PlaceholderProgressSnapshot& snapshot) {
  if (!snapshot.single_file_placeholder_request) return {};
  const QStringList names = ordered_names(snapshot.unfilled_entries);
  if (names.isEmpty()) return {};
  const bool content_left = std::any_of(names.begin(), names.end(), [](const QString& n) {
    return !n.contains(u"CSS_PLACEHOLDER") && !n.contains(u"JS_PLACEHOLDER");
  });
  const bool css_left = names.contains(QStringLiteral("CSS_PLACEHOLDER"));
  const bool js_left = names.contains(QStringLiteral("JS_PLACEHOLDER"));
  const auto mark = [](bool left) { return left ? QStringLiteral("⏳ TODO") : QStringLiteral("✅ DONE"); };
  QStringList lines{
      QStringLiteral("\n\n📋 PLACEHOLDER PROGRESS:"),
      QStringLiteral("  1. [%1] HTML content (already filled)").arg(mark(content_left)),
      QStringLiteral("  2. [%1] CSS_PLACEHOLDER (to be filled)").arg(mark(css_left)),
  };
  if (js_left) lines << QStringLiteral("  3. [⏳ TODO] JS_PLACEHOLDER (external JS file to be filled)");
  lines << QStringLiteral("\nRemaining placeholders: %1").arg(names.size())
        << QStringLiteral("👉 NEXT PLACEHOLDER: ") + names.first()
        << QStringLiteral("Ignore stale TODO items and follow the remaining placeholder list only.");
  return lines.join(u'\n');
}

// Two flags choose the text. Outside a repair follow-up the issues are not listed: open
// placeholders give a short warning, none give nothing. In a repair follow-up the issues are
// listed, with an order to fill first while placeholders remain.
QString build_followup_validation_info(const PlaceholderProgressSnapshot& snapshot) {
  if (snapshot.pending_validation_issues.isEmpty()) return {};
  const bool placeholders_remain = !snapshot.unfilled_entries.isEmpty();
  if (!snapshot.validation_repair_followup_active) {
    if (!placeholders_remain) return {};
    return QStringLiteral(
        "\n\n⚠️ Deferred validation issues exist, but this turn is still placeholder fill. Do not switch into "
        "validation cleanup yet.");
  }
  if (placeholders_remain) {
    return QStringLiteral("\n\nVALIDATION ISSUES (defer full cleanup until placeholders are filled):\n") +
           issue_lines(snapshot.pending_validation_issues) +
           QStringLiteral(
               "\n⚠️ Bu tur placeholder doldurma modundasın. READ_FILE isteme ve validation cleanup'a sapma; önce "
               "yalnız sıradaki placeholder'ı exact SEARCH_REPLACE ile doldur.");
  }
  return QStringLiteral(
             "\n\nVALIDATION ISSUES (repair only blockers you already have context for; READ_FILE before patching "
             "an unread blocker file):\n") +
         issue_lines(snapshot.pending_validation_issues);
}

// One actual change is enough to make this false: skipped writes count as a stale retry only when
// the follow-up achieved nothing else.
bool turn_has_stale_duplicate_retries(const PlaceholderProgressSnapshot& snapshot) {
  return snapshot.system_followup_active && !snapshot.duplicate_write_skips.isEmpty() &&
         snapshot.actual_changes == 0;
}

QString build_duplicate_retry_recovery_hint(const PlaceholderProgressSnapshot& snapshot) {
  QStringList skipped = snapshot.duplicate_write_skips;
  // Repeated skips of one file collapse into one name, and sorting makes the text independent of
  // the order of the skips.
  skipped.removeDuplicates();
  skipped.sort();
  if (skipped.isEmpty()) return {};
  QStringList lines{
      QStringLiteral("\n\n🚫 STALE RETRY TESPİT EDİLDİ:"),
      QStringLiteral("Önceki turda şu dosya(lar) yeniden WRITE_FILE edilmeye çalışıldı ve atlandı: %1.")
          .arg(skipped.join(QStringLiteral(", "))),
      QStringLiteral("LAST_OUTPUT_TAIL içindeki eski plan bu dosya(lar) için yanlış olabilir; onları tekrar baştan "
                     "yazma."),
  };
  const QString file = next_task_file(snapshot);
  if (file.isEmpty()) {
    lines << QStringLiteral("Tamamlanan dosyalara geri dönme; yalnızca eksik göreve ilerle.");
    return lines.join(u'\n');
  }
  // A non-empty file proves that next_task is set, so it can be dereferenced from here on.
  const QString tool = snapshot.next_task->exists ? QStringLiteral("SEARCH_REPLACE") : QStringLiteral("WRITE_FILE");
  const QString lowered = common::py_lower(file);
  const bool retried = std::any_of(skipped.begin(), skipped.end(),
                                   [&](const QString& s) { return common::py_lower(s) == lowered; });
  // Paths are compared without regard to case. If the next task's file is among the skipped ones,
  // the hint says to carry on in it; otherwise it points to the new task, file and tool.
  if (retried) {
    lines << QStringLiteral("Sıradaki görev hâlâ '%1' ile ilgili, ama dosya zaten var.").arg(file)
          << QStringLiteral(
                 "Tekrar WRITE_FILE kullanma; gerekiyorsa %1 ile kaldığın yerden devam et veya görev zaten bittiyse "
                 "sonraki göreve geç.")
                 .arg(tool);
  } else {
    // The task text goes in last, so a "%1" inside it is not taken for a slot.
    lines << QStringLiteral("DOĞRU HEDEF: Task #%1 — %2").arg(snapshot.next_task->index).arg(snapshot.next_task->content)
          << QStringLiteral("DOĞRU DOSYA: '%1'").arg(file) << QStringLiteral("DOĞRU TOOL: ") + tool
          << QStringLiteral("Tekrar edilen eski dosyayı bırak ve doğrudan bu hedefe geç.");
  }
  return lines.join(u'\n');
}

QString build_structured_continuation_plan(const PlaceholderProgressSnapshot& snapshot,
                                           const QStringList& completed_files, const QString& cut_file) {
  const QStringList completed = trimmed_non_empty(completed_files);
  QStringList remaining;
  // The first mention keeps its place, so the next task's file leads, then the cut file, then the
  // missing ones. Next "a.css", cut "a.css" and missing "b.js", "a.css" give remaining=[a.css,
  // b.js].
  const auto add = [&remaining](const QString& file) {
    if (!file.isEmpty() && !remaining.contains(file)) remaining << file;
  };
  add(next_task_file(snapshot));
  add(py_strip(cut_file));
  for (const QString& file : trimmed_non_empty(snapshot.missing_required_files)) add(file);

  // The phase has one value, so at most one of these steps is added; in other phases the "then"
  // line is left out.
  QStringList then;
  if (snapshot.phase == MultiPagePhase::Skeleton) then << QStringLiteral("finish remaining non-CSS skeleton files first");
  if (snapshot.phase == MultiPagePhase::Validate || snapshot.phase == MultiPagePhase::Repair) {
    then << QStringLiteral("repair blockers before declaring completion");
  }
  const QString sep = QStringLiteral(", ");
  QStringList lines{
      QStringLiteral("\nCONTINUATION PLAN:"),
      QStringLiteral("- phase=") + common::name_of(snapshot.phase),
      QStringLiteral("- completed=[") + completed.mid(0, 10).join(sep) + u']',
      QStringLiteral("- remaining=[") + remaining.mid(0, 10).join(sep) + u']',
  };
  if (!then.isEmpty()) lines << QStringLiteral("- then=[") + then.mid(0, 4).join(QStringLiteral("; ")) + u']';
  return lines.join(u'\n') + u'\n';
}

QString get_placeholder_followup_target_file() {
  // The placeholder execution guard that would name a target is never on.
  return {};
}

QString get_followup_file_drift_reason(const QString& /*file*/, const QString& /*operation*/) {
  // No follow-up pins a file, so no operation drifts from one.
  return {};
}

QString get_request_spec_fragment_violation(const QString& /*file*/, const QString& /*fragment*/) {
  // Fragment rules of the request are checked by the validation run, not per write.
  return {};
}

}  // namespace zelo::turn
