#pragma once
// The secrets one exchange carried (API keys, a lent key, the account token,
// a password, the password of an address), and the masking of any text made
// from that exchange's answer: an error body that quotes the key it was
// sent, a message that repeats a password.
//
// A secret is found in every spelling an answer may give it, character by
// character, so that one escaped character cannot split a key into parts
// that are no longer recognised:
// - as written;
// - escaped with backslashes (JSON, JavaScript, a JSON text inside a JSON
//   string): "\/" and any "\" before a punctuation character, "\uXXXX" and
//   surrogate pairs, "\xXX", "\n"-style escapes, each with any run of
//   backslashes before it, hexadecimal digits in either case;
// - percent-encoded (each UTF-8 byte "%XX" in either case, also encoded
//   again as "%25XX"), "%uXXXX", and "+" for a blank;
// - HTML character references: "&#47;", "&#x2F;" (leading zeros, either
//   case, with or without ";"), the named ones of ASCII punctuation
//   ("&sol;", "&plus;", "&amp;", ...), and each again escaped as "&amp;...".
// Every spelling may mix with the others inside one occurrence. Each
// occurrence becomes as many "*" as it has UTF-16 units; longer secrets are
// masked first, so one that holds another is masked whole. Blank secrets
// are ignored.
//
// A value type: build it where the request is made, copy it freely, read it
// from any thread. It never uses the regular-expression engine, so a search
// cannot give up and leave a secret in place.
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelo::common {

class SecretMask {
 public:
  SecretMask() = default;

  void add(const QString& secret);
  void add(std::string_view secret);
  void add_all(const SecretMask& other);

  bool empty() const { return secrets_.empty(); }
  // True when `text` holds one of the secrets in any of its spellings.
  bool reveals(const QString& text) const;

  QString apply(const QString& text) const;
  // The same for UTF-8 bytes (returned unchanged when nothing is masked).
  std::string apply_utf8(std::string_view text) const;
  // Every text of a JSON value (member names included), masked.
  nlohmann::ordered_json apply_json(const nlohmann::ordered_json& value) const;

 private:
  struct Secret {
    QString text;
    std::vector<char32_t> code_points;
  };
  // Longest first, no repeats.
  std::vector<Secret> secrets_;
};

}  // namespace zelo::common
