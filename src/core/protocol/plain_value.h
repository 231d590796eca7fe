#pragma once
// Reading values out of plain key-value records (JSON objects) the way the
// rest of the system wrote them: Python truthiness, text and number
// conversions that never throw on odd input.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <string_view>

namespace zelo::protocol {

using ordered_json = nlohmann::ordered_json;

// bool(value): null, false, 0, "", [] and {} are false.
bool plain_truthy(const ordered_json& value);

// str(value) for the values a record holds: null gives empty text, a text
// itself, a flag "True"/"False", a number its Python repr.
QString plain_text(const ordered_json& value);

// float(value): numbers and flags as numbers, numeric text parsed; anything
// else gives `fallback`.
double plain_number(const ordered_json& value, double fallback = 0.0);

// The member `key` of an object, or null when the record is not an object
// or has no such member.
const ordered_json& plain_get(const ordered_json& record, std::string_view key);

// str(value).strip().lower() of the member `key` ("" when missing).
QString plain_key_lower(const ordered_json& record, std::string_view key);

// A list member as texts (each element through plain_text); anything that
// is not a list gives an empty list.
QStringList plain_text_list(const ordered_json& value);

// Texts as a JSON list.
ordered_json to_json_list(const QStringList& values);

// UTF-8 text of a QString for a JSON value.
std::string json_text(const QString& text);

}  // namespace zelo::protocol
