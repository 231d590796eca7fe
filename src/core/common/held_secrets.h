#pragma once
// Every secret the application holds at this moment (the saved provider
// keys, the keys lent for a turn, the account token, the password of a
// configured address), as one SecretMask: the mask every text that comes
// back from a model or a service passes before it is shown, stored, logged
// or sent on, whichever provider answered and whichever key that text
// happens to quote.
//
// Holders publish through a HeldSecretShare they own: each publish
// replaces the share's list. A secret the share held before stays masked
// while the share lives (the last kRetiredPerShare of them): a reply may
// still quote a key that was just removed, or the key lent for the last
// turn. A share's secrets go with it. Secrets shorter than
// kMinHeldSecretChars are left out: they would mask ordinary words.
//
// Threads: any thread publishes and reads; readers get an immutable
// snapshot swapped under a short lock, and never wait for a holder.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/common/secret_mask.h"

namespace zelo::common {

inline constexpr qsizetype kMinHeldSecretChars = 6;
inline constexpr int kRetiredPerShare = 32;

class HeldSecretShare {
 public:
  HeldSecretShare();
  ~HeldSecretShare();
  HeldSecretShare(const HeldSecretShare&) = delete;
  HeldSecretShare& operator=(const HeldSecretShare&) = delete;

  // The secrets this holder holds now (blank and short ones are left out).
  void publish(const QStringList& secrets);

 private:
  std::uint64_t id_;
};

// The mask of every secret held now (never null; empty when none is).
std::shared_ptr<const SecretMask> held_secret_mask();

// The first `max_bytes` bytes of a foreign text quoted in a failure text
// (cut between characters), with every held secret masked before the cut,
// so the cut never leaves the beginning of one that the mask no longer
// knows. (bounded_error_text masks the same way before it cuts.)
QString quoted_prefix(std::string_view bytes, size_t max_bytes);

// The part of `whole` from `from` on, `length` UTF-16 units long (to its
// end when negative), cut after every held secret is masked in the whole
// text: a secret the cut splits shows in neither part (a key a path's "/"
// makes a folder and a file name, each named in a record of its own).
QString masked_part(const QString& whole, qsizetype from, qsizetype length = -1);

}  // namespace zelo::common
