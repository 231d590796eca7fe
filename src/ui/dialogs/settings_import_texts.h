#pragma once
// The texts of the settings dialog's Import: the question about the values
// that decide where keys, the account token or the password are sent and
// which programs run (each value shown whole: what the user confirms is
// what applies), and the result box.
//
// The box's title and first line say what happened: "Imported", "Imported
// with fields skipped" or "Nothing imported" (or "Imported, not saved" when
// the values are in use but the settings file could not be written); every
// field left out is named with why. Names and values come from the file
// and are shown with control and direction characters made visible.
#include <QString>
#include <vector>

#include "core/common/result.h"
#include "core/config/settings_manager.h"
#include "ui/dialogs/dialog_port.h"

namespace zelo::ui::dialogs {

struct ImportResultBox {
  BoxIcon icon = BoxIcon::Information;
  QString title;
  QString text;
};

// The yes/no question listing every held value, one entry each, as
// "name: value now → imported value", both values whole ("(removed)" when
// the import drops one, "(none)" when there is none now).
ListQuestion import_confirmation_question(const std::vector<config::HeldImportValue>& held);

// The box after an import of `path`: `outcome` as the settings manager gave
// it, `record_changed` whether the live settings changed (a failed save
// leaves them changed).
ImportResultBox import_result_box(const QString& path, const common::Result<config::SettingsImportReport>& outcome,
                                  bool record_changed);

}  // namespace zelo::ui::dialogs
