#include "core/common/held_secrets.h"

#include <gtest/gtest.h>

#include <memory>

namespace zelo::common {
namespace {

QString masked(const QString& text) { return held_secret_mask()->apply(text); }

// What holders publish is masked while they hold it and a while after:
// the key of a provider removed a moment ago, or lent for the last turn,
// may still be quoted by a reply. A holder that goes takes its secrets
// with it; a secret too short to be told from a word is never held.
TEST(HeldSecrets, WhatIsHeldIsMaskedUntilItsHolderGoes) {
  auto settings = std::make_unique<HeldSecretShare>();
  HeldSecretShare lent;
  settings->publish({QStringLiteral("sk-saved-1a2b3c"), QStringLiteral("pw"), QStringLiteral("   ")});
  lent.publish({QStringLiteral("sk-lent-9z8y7x")});
  EXPECT_EQ(masked(QStringLiteral("sk-saved-1a2b3c sk-lent-9z8y7x pw")), QStringLiteral("*************** ************** pw"));

  // A new lent key: the last one stays masked, as the one before it.
  lent.publish({QStringLiteral("sk-lent-6w5v4u")});
  EXPECT_EQ(masked(QStringLiteral("sk-lent-9z8y7x sk-lent-6w5v4u")), QString(29, '*').replace(14, 1, ' '));
  lent.publish({});
  EXPECT_EQ(masked(QStringLiteral("sk-lent-6w5v4u")), QString(14, '*'));

  settings.reset();
  EXPECT_EQ(masked(QStringLiteral("sk-saved-1a2b3c")), QStringLiteral("sk-saved-1a2b3c"));
  EXPECT_EQ(masked(QStringLiteral("sk-lent-9z8y7x")), QString(14, '*')) << "the other holder's stay";
}

// Only the last ones a holder let go are kept.
TEST(HeldSecrets, RetiredSecretsAreBounded) {
  HeldSecretShare lent;
  for (int i = 0; i <= kRetiredPerShare + 1; ++i) lent.publish({QStringLiteral("sk-turn-key-%1").arg(i, 3, 10, QChar('0'))});
  EXPECT_EQ(masked(QStringLiteral("sk-turn-key-000")), QStringLiteral("sk-turn-key-000")) << "the oldest is gone";
  EXPECT_EQ(masked(QStringLiteral("sk-turn-key-001")), QString(15, '*'));
  EXPECT_EQ(masked(QStringLiteral("sk-turn-key-%1").arg(kRetiredPerShare + 1, 3, 10, QChar('0'))), QString(15, '*'));
}

// A path whose "/" splits a held key into a folder and a file name, each
// named in a record of its own: the parts are cut from the path once it is
// masked, so neither shows a piece of the key; without a held key the
// parts are the path's own.
TEST(HeldSecrets, APartOfAPathIsCutAfterTheWholePathIsMasked) {
  const QString path = QStringLiteral("/p/leak/sk-ab12/cd34ef56.txt");
  const qsizetype name_at = path.lastIndexOf('/') + 1;
  EXPECT_EQ(masked_part(path, 0, name_at - 1), QStringLiteral("/p/leak/sk-ab12"));
  EXPECT_EQ(masked_part(path, name_at), QStringLiteral("cd34ef56.txt"));
  HeldSecretShare held;
  held.publish({QStringLiteral("sk-ab12/cd34ef56")});
  EXPECT_EQ(masked_part(path, 0, name_at - 1), QStringLiteral("/p/leak/*******"));
  EXPECT_EQ(masked_part(path, name_at), QStringLiteral("********.txt"));
}

}  // namespace
}  // namespace zelo::common
