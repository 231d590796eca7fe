/*
 * Builds the two texts an import needs: the question about held values and the box that reports
 * the result. Both functions work only from what they are given and return plain structs, so no
 * window is opened and no setting is touched here. The path, the field names and the values pass
 * through visible_text before they enter a sentence. The result box is chosen from the outcome
 * first, and the paragraphs made from the report's lists of left-out fields are then appended to
 * it.
 */
#include "ui/dialogs/settings_import_texts.h"

#include <QStringList>

#include "core/common/visible_text.h"

namespace zelo::ui::dialogs {
namespace {

QString shown_names(const QStringList& names) {
  QStringList shown;
  for (const QString& name : names) shown << common::visible_text(name);
  return shown.join(QStringLiteral(", "));
}

// A value whole, with what would hide or reorder characters made visible;
// `absent` stands for no value.
QString shown_value(const config::SettingValue& value, const QString& absent) {
  // Null and empty text are told apart: null gives `absent`, while "" gives "(empty)". A string is
  // shown without quotes and other types as dump() writes them, so the number 8080 reads 8080.
  if (value.is_null()) return absent;
  const QString text = QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
  if (text.isEmpty()) return QStringLiteral("(empty)");
  return common::visible_text(text);
}

// One paragraph per kind of field left out.
QStringList skipped_paragraphs(const config::SettingsImportReport& report) {
  QStringList out;
  if (!report.skipped_secrets.isEmpty()) {
    out << QStringLiteral("Not imported: %1. API keys and the account token are entered only in their own dialogs.")
               .arg(shown_names(report.skipped_secrets));
  }
  if (!report.refused_texts.isEmpty()) {
    out << QStringLiteral("Not imported, text too long for a setting: %1.").arg(shown_names(report.refused_texts));
  }
  if (!report.refused_entries.isEmpty()) {
    // The limit goes in first and the names last, because a later arg() call would also replace a
    // "%2" standing inside a name.
    out << QStringLiteral("Not imported, more than %1 entries: %2.")
               .arg(config::kImportEntryLimit)
               .arg(shown_names(report.refused_entries));
  }
  if (!report.declined.isEmpty()) {
    out << (report.held_refusal.isEmpty()
                ? QStringLiteral("Not imported, not confirmed: %1. They keep their current values.")
                      .arg(shown_names(report.declined))
                : QStringLiteral("Not imported, refused: %1 (%2). They keep their current values.")
                      .arg(shown_names(report.declined), report.held_refusal));
  }
  if (!report.unknown.isEmpty()) {
    out << QStringLiteral("Not settings of this application: %1.").arg(shown_names(report.unknown));
  }
  return out;
}

}  // namespace

ListQuestion import_confirmation_question(const std::vector<config::HeldImportValue>& held) {
  QStringList items;
  for (const config::HeldImportValue& value : held) {
    // One arg() call fills in all three texts and does not scan what it inserted. With chained
    // calls, a "%3" inside the current value would be replaced by the imported one.
    items << QStringLiteral("%1: %2 → %3")
                 .arg(common::visible_text(value.name), shown_value(value.current, QStringLiteral("(none)")),
                      shown_value(value.value, QStringLiteral("(removed)")));
  }
  return {QStringLiteral("Confirm Addresses and Programs"),
          QStringLiteral("The imported file also changes where your API keys, the account token or your password "
                         "are sent, or which programs run (value now → imported value):"),
          items, QStringLiteral("Apply these values? No keeps the current ones.")};
}

ImportResultBox import_result_box(const QString& path, const common::Result<config::SettingsImportReport>& outcome,
                                  bool record_changed) {
  const QString file = common::visible_text(path);
  if (!outcome) {
    if (record_changed) {
      return {BoxIcon::Critical, QStringLiteral("Imported, not saved"),
              QStringLiteral("The settings of %1 are in use but could not be saved: %2").arg(file, outcome.error())};
    }
    return {BoxIcon::Critical, QStringLiteral("Nothing imported"),
            QStringLiteral("Nothing imported from %1: %2").arg(file, outcome.error())};
  }
  const QStringList skipped = skipped_paragraphs(*outcome);
  const QString details = skipped.isEmpty() ? QString() : QStringLiteral("\n\n") + skipped.join(QStringLiteral("\n\n"));
  // Tested before skipped_any(), so a file whose only field was refused is titled "Nothing
  // imported" and not "Imported with fields skipped".
  if (outcome->applied.isEmpty()) {
    return {BoxIcon::Warning, QStringLiteral("Nothing imported"),
            QStringLiteral("Nothing imported from %1.").arg(file) + details};
  }
  if (outcome->skipped_any()) {
    return {BoxIcon::Warning, QStringLiteral("Imported with fields skipped"),
            QStringLiteral("Settings imported from %1, with fields skipped.").arg(file) + details};
  }
  return {BoxIcon::Information, QStringLiteral("Imported"), QStringLiteral("Settings imported from %1").arg(file)};
}

}  // namespace zelo::ui::dialogs
