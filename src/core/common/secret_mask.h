#pragma once
// The secrets one exchange carried (API keys, a lent key, the account token,
// a password, the password of an address), and the masking of any text made
// from that exchange's answer: an error body that quotes the key it was
// sent, a message that repeats a password.
//
// Each secret is masked as written and in the forms an answer may quote it
// in: escaped inside a JSON string (with and without \u escapes) and
// percent-encoded. Every occurrence becomes as many "*" as it has
// characters; longer secrets are masked first, so one that holds another is
// masked whole. Blank secrets are ignored.
//
// A value type: build it where the request is made, copy it freely, read it
// from any thread.
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelo::common {

class SecretMask {
 public:
  SecretMask() = default;

  void add(const QString& secret);
  void add(std::string_view secret);
  void add_all(const SecretMask& other);

  bool empty() const { return forms_.isEmpty(); }
  // True when `text` holds one of the secrets in any of its forms.
  bool reveals(const QString& text) const;

  QString apply(const QString& text) const;
  // The same for UTF-8 bytes (returned unchanged when nothing is masked).
  std::string apply_utf8(std::string_view text) const;
  // Every text of a JSON value (member names included), masked.
  nlohmann::ordered_json apply_json(const nlohmann::ordered_json& value) const;

 private:
  // Every form of every secret, longest first, no repeats.
  QStringList forms_;
};

}  // namespace zelo::common
