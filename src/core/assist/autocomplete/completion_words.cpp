/*
 * Decides which code points belong to a word or count as white space, and finds a word's edges
 * from a position in UTF-16 text. The edge finders use QChar's classes, while the regex variants
 * answer ASCII directly and look up the rest in bit tables. Those tables are built by running the
 * patterns over 256 code points at a time and are published through atomic slots, so callers need
 * no lock.
 */
#include "core/assist/autocomplete/completion_words.h"

#include <QChar>
#include <array>
#include <atomic>
#include <bitset>

#include "core/common/regex_factory.h"

namespace zelo::assist::autocomplete {

bool is_word_code_point(char32_t cp) { return cp == U'_' || QChar::isLetterOrNumber(cp); }

namespace {

constexpr char32_t kBlock = 256;
constexpr char32_t kLastCodePoint = 0x10FFFF;

struct BlockClasses {
  std::bitset<kBlock> word;
  std::bitset<kBlock> space;
};

// Runs the engine's "\w+" and "\s+" over the block's code points; a
// surrogate's place holds "!", which neither class takes.
BlockClasses read_block(char32_t block) {
  static const QRegularExpression words = common::make_regex(QStringLiteral("\\w+"));
  static const QRegularExpression spaces = common::make_regex(QStringLiteral("\\s+"));
  QString text;
  // Twice the block size, since a code point above U+FFFF takes two units. In such a block,
  // indexes 0 and 1 both map to offset 0.
  std::array<char32_t, kBlock * 2> offset_of{};  // UTF-16 index -> offset in the block
  for (char32_t k = 0; k < kBlock; ++k) {
    const char32_t cp = block * kBlock + k;
    const qsizetype at = text.size();
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      text += QLatin1Char('!');
    } else {
      text += QString::fromUcs4(&cp, 1);
    }
    for (qsizetype i = at; i < text.size(); ++i) offset_of[static_cast<size_t>(i)] = k;
  }
  BlockClasses out;
  for (auto [re, bits] : {std::pair{&words, &out.word}, std::pair{&spaces, &out.space}}) {
    for (const QRegularExpressionMatch& m : common::re_find_all(*re, text).matches) {
      for (qsizetype i = m.capturedStart(0); i < m.capturedEnd(0); ++i) bits->set(offset_of[static_cast<size_t>(i)]);
    }
  }
  return out;
}

// Blocks are read on first use; a thread that loses the race to publish
// one drops its copy.
const BlockClasses& block_classes(char32_t cp) {
  // One slot per block, 0x110000 / 256 = 4352 in all; null means not read yet. The caller must
  // have checked cp against kLastCodePoint, or the index runs past the array.
  static std::array<std::atomic<const BlockClasses*>, (kLastCodePoint + 1) / kBlock> blocks{};
  std::atomic<const BlockClasses*>& slot = blocks[cp / kBlock];
  if (const BlockClasses* known = slot.load(std::memory_order_acquire)) return *known;
  const BlockClasses* fresh = new BlockClasses(read_block(cp / kBlock));
  const BlockClasses* expected = nullptr;
  // The release half pairs with the acquire load above, so a reader that sees the pointer also
  // sees the filled bitsets. On failure, expected holds the winner's table.
  if (!slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    return *expected;
  }
  return *fresh;
}

}  // namespace

bool is_regex_word_code_point(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9') || cp == U'_';
  }
  // The range test comes first and guards the slot index. U+00E9, for instance, is bit 233 of
  // block 0.
  return cp <= kLastCodePoint && block_classes(cp).word.test(cp % kBlock);
}

bool is_regex_space_code_point(char32_t cp) {
  if (cp < 0x80) return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
  return cp <= kLastCodePoint && block_classes(cp).space.test(cp % kBlock);
}

// For "foo.bar" and at = 7 the walk stops at the dot and returns 4. A position past the end is
// taken as the end.
qsizetype word_start_before(const QString& text, qsizetype at) {
  qsizetype start = std::min<qsizetype>(at, text.size());
  while (start > 0) {
    qsizetype before = start - 1;
    char32_t cp = text.at(before).unicode();
    if (text.at(before).isLowSurrogate() && before > 0 && text.at(before - 1).isHighSurrogate()) {
      --before;
      cp = QChar::surrogateToUcs4(text.at(before), text.at(before + 1));
    }
    // An unpaired surrogate reaches this test as its own value, is no letter or number, and so
    // ends the word.
    if (!is_word_code_point(cp)) break;
    start = before;
  }
  return start;
}

qsizetype word_end_after(const QString& text, qsizetype at) {
  // Only a negative position is clamped; one at or past the end skips the loop and comes back
  // unchanged.
  qsizetype end = std::max<qsizetype>(at, 0);
  while (end < text.size()) {
    char32_t cp = text.at(end).unicode();
    qsizetype width = 1;
    if (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(text.at(end), text.at(end + 1));
      width = 2;
    }
    if (!is_word_code_point(cp)) break;
    end += width;
  }
  return end;
}

}  // namespace zelo::assist::autocomplete
