#include "core/common/secret_mask.h"

#include <QUrl>
#include <algorithm>

namespace zelo::common {

namespace {

// The secret as it stands inside a JSON string, without the quotes.
QString json_string_body(const QString& secret, bool ensure_ascii) {
  const std::string quoted = nlohmann::ordered_json(secret.toStdString())
                                 .dump(-1, ' ', ensure_ascii, nlohmann::ordered_json::error_handler_t::replace);
  return QString::fromStdString(quoted.substr(1, quoted.size() - 2));
}

}  // namespace

void SecretMask::add(const QString& secret) {
  if (secret.trimmed().isEmpty()) return;
  const QString forms[] = {
      secret,
      json_string_body(secret, false),
      json_string_body(secret, true),
      QString::fromLatin1(QUrl::toPercentEncoding(secret)),
  };
  for (const QString& form : forms) {
    if (!form.isEmpty() && !forms_.contains(form)) forms_ << form;
  }
  std::stable_sort(forms_.begin(), forms_.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

void SecretMask::add(std::string_view secret) { add(QString::fromUtf8(secret.data(), static_cast<int>(secret.size()))); }

void SecretMask::add_all(const SecretMask& other) {
  for (const QString& form : other.forms_) add(form);
}

bool SecretMask::reveals(const QString& text) const {
  return std::any_of(forms_.begin(), forms_.end(), [&](const QString& form) { return text.contains(form); });
}

QString SecretMask::apply(const QString& text) const {
  if (forms_.isEmpty()) return text;
  QString out = text;
  for (const QString& form : forms_) out.replace(form, QString(form.size(), QLatin1Char('*')));
  return out;
}

std::string SecretMask::apply_utf8(std::string_view text) const {
  if (forms_.isEmpty()) return std::string(text);
  const QString decoded = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
  if (!reveals(decoded)) return std::string(text);
  return apply(decoded).toStdString();
}

nlohmann::ordered_json SecretMask::apply_json(const nlohmann::ordered_json& value) const {
  if (forms_.isEmpty()) return value;
  if (value.is_string()) return apply_utf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(apply_json(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[apply_utf8(it.key())] = apply_json(it.value());
    return out;
  }
  return value;
}

}  // namespace zelo::common
