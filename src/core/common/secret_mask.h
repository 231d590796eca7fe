#pragma once
// Secrets (API keys, a lent key, the account token, a password, the
// password of an address), and the masking of any text a model or a
// service sent back: an error body that quotes the key it was sent, a reply
// that repeats one, a message that repeats a password.
//
// A secret is found in every spelling an answer may give it, character by
// character, so that one escaped character cannot split a key into parts
// that are no longer recognised:
// - as written;
// - escaped with backslashes (JSON, JavaScript, C, a JSON text inside a
//   JSON string): "\/" and any "\" before a punctuation character,
//   "\uXXXX" and surrogate pairs, "\u{…}", "\UXXXXXXXX", "\xXX", octal
//   "\057", "\n"-style escapes, each after any run of backslashes;
// - percent-encoded (each UTF-8 byte "%XX"), "%uXXXX", and "+" for a
//   blank;
// - HTML character references: "&#47;", "&#x2F;" (any number of leading
//   zeros, either case, with or without ";"), the named ones of ASCII
//   punctuation ("&sol;", "&plus;", "&amp;", ...);
// - an escape whose result is itself part of an escape, up to three levels
//   deep: "%252F" and "&amp;#47;" (encoded again), "%5C%2F" (a backslash
//   escape spelled with percent-encoding), "\u00252F", "&#37;2F";
// - Base64 of the secret's UTF-8 bytes, standard or URL-safe, padded or
//   not, at any of the three byte positions it may start at inside longer
//   data ("Bearer <key>", "user:password"): the characters that depend on
//   the secret alone, with the one to three characters around them that
//   carry some of its bits;
// - Base64 above or between escapes (the key escaped for JSON, then
//   Base64, then percent-encoded), three layers in all: a Base64 run, its
//   "+", "/", "-", "_" and padding written or escaped, is decoded and the
//   decoded text searched again; what carries the secret's bytes is
//   masked.
// Hexadecimal digits may be of either case, and the spellings may mix
// inside one occurrence. Each occurrence becomes as many "*" as it has
// UTF-16 units; occurrences that overlap are masked together. Blank
// secrets are ignored.
//
// The matcher is hand-written rather than a regular expression, so a
// search can never give up and leave a secret in place, and it runs in time
// linear in the text: each spelling of one character is read in a bounded
// number of steps (a run of backslashes or of leading zeros is measured
// once), and runs that repeat one short pattern (a megabyte of "\", of "%"
// or of "&#") are passed over in one comparison once a start inside them
// has failed.
//
// A value type: build it where it is needed, copy it freely (copies share
// the compiled patterns), read it from any thread.
#include <QString>
#include <QStringList>
#include <memory>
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

  bool empty() const { return secrets_.isEmpty(); }
  // The secrets, in the order they were added.
  const QStringList& secrets() const { return secrets_; }
  // True when `text` holds one of the secrets in any of its spellings.
  bool reveals(const QString& text) const;

  QString apply(const QString& text) const;
  // The same for UTF-8 bytes (returned unchanged when nothing is masked).
  std::string apply_utf8(std::string_view text) const;
  // Every text of a JSON value (member names included), masked.
  nlohmann::ordered_json apply_json(const nlohmann::ordered_json& value) const;

  // For a text that may still go on (a reply that is streaming): `masked`
  // is the text as apply() masks it, and `open_from` where a spelling of a
  // secret may still be under way, so that what follows could change the
  // masking (text.size() when nowhere). masked.left(open_from) is final;
  // the text from open_from on is to be masked again together with what
  // follows it.
  struct Settled {
    QString masked;
    qsizetype open_from = 0;
  };
  Settled settle(const QString& text) const;

  struct Compiled;

 private:
  QStringList secrets_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace zelo::common
