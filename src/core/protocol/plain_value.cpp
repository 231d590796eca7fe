/*
 * Converts JSON values to flags, text and numbers by switching on their stored type, so no getter
 * is called for a type the value does not have. The keyed readers build on plain_get, which
 * answers a missing member with null, and plain_text, which turns null into empty text.
 */
#include "core/protocol/plain_value.h"

#include "core/common/numeric.h"
#include "core/common/text_utils.h"

namespace zelo::protocol {

using zelo::common::from_utf8;
using zelo::common::py_lower;
using zelo::common::py_strip;
using zelo::common::to_utf8;

bool plain_truthy(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
      return false;
    case ordered_json::value_t::boolean:
      return value.get<bool>();
    case ordered_json::value_t::number_integer:
      return value.get<int64_t>() != 0;
    case ordered_json::value_t::number_unsigned:
      // Unsigned values are read as such, since those above the int64_t range would not fit the
      // case before.
      return value.get<uint64_t>() != 0;
    case ordered_json::value_t::number_float:
      return value.get<double>() != 0.0;
    case ordered_json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
    case ordered_json::value_t::binary:
      return !value.empty();
  }
  return false;
}

QString plain_text(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
      return {};
    case ordered_json::value_t::string:
      return from_utf8(value.get_ref<const std::string&>());
    case ordered_json::value_t::boolean:
      return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case ordered_json::value_t::number_float:
      return QString::fromStdString(zelo::common::py_float_repr(value.get<double>()));
    default:
      // Integers, lists and objects come out as their JSON text, so 7 gives "7".
      return from_utf8(value.dump());
  }
}

double plain_number(const ordered_json& value, double fallback) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    bool ok = false;
    // The whole trimmed text must be a number: " 0.7 " gives 0.7, "0.7x" gives the fallback.
    const double parsed = py_strip(from_utf8(value.get_ref<const std::string&>())).toDouble(&ok);
    return ok ? parsed : fallback;
  }
  return fallback;
}

const ordered_json& plain_get(const ordered_json& record, std::string_view key) {
  // One shared null lets the function return a reference in every case. Otherwise the result
  // points into the record and must not outlive it.
  static const ordered_json null_value;
  if (!record.is_object()) return null_value;
  const auto it = record.find(std::string(key));
  return it == record.end() ? null_value : *it;
}

QString plain_key_lower(const ordered_json& record, std::string_view key) {
  return py_lower(py_strip(plain_text(plain_get(record, key))));
}

QStringList plain_text_list(const ordered_json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  // A null element becomes an empty text and is not dropped, so positions match the source list.
  for (const auto& item : value) out.append(plain_text(item));
  return out;
}

ordered_json to_json_list(const QStringList& values) {
  ordered_json out = ordered_json::array();
  for (const auto& v : values) out.push_back(to_utf8(v));
  return out;
}

std::string json_text(const QString& text) { return to_utf8(text); }

}  // namespace zelo::protocol
