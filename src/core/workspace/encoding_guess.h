#pragma once
// Which encoding the bytes of a file the user opens are text in: one
// choice, in a fixed order of trust.
//
// 1. A byte-order mark names UTF-8, UTF-16 (LE, BE) or UTF-32 (LE, BE).
// 2. Well-formed UTF-8 holding multi-byte sequences is UTF-8, whatever a
//    declaration says: old templates declare ISO-8859-1 over UTF-8 pages.
// 3. A declaration in the text names its encoding: a Python "coding"
//    comment on the first line (or on the second, below a comment or a
//    blank line), an XML declaration's encoding, an HTML <meta> charset (in
//    either form) among the first 1024 bytes. It is kept when the encoding
//    keeps ASCII and decodes every byte; a declared UTF-8 leaves the bytes
//    to the rules below. A declaration the bytes overrule is named beside
//    the choice (EncodingGuess::declared).
//    Then bytes that are UTF-8 (ASCII), or mostly so (more well-formed
//    multi-byte sequences than bytes outside any), are UTF-8.
// 4. Otherwise the text is single-byte, in the encodings this
//    application's users write: Turkish when its non-ASCII letters read as
//    Turkish ones, that is when one of them is a letter only Turkish has
//    (ğ Ğ ş Ş ı İ at 0xF0 0xD0 0xFE 0xDE 0xFD 0xDD, where the Western sets
//    have ð Ð þ Þ ý Ý, which Western text hardly uses), or when every one
//    of them is a letter of the Turkish alphabet the two share (ç ö ü Ç Ö Ü,
//    and â î û Â Î Û of loanwords); else Western. Every other byte above
//    0x9F is the same character in both, so the choice decides how those
//    six bytes read and which of the two sets of six letters a save can
//    write: a file with only shared letters ("çok", "Müller") is taken as
//    Turkish, whose ğ ş ı its users type, and one with a letter Turkish
//    does not write ("café", "Grüße") as Western.
//    Of each family the Windows encoding (1254, 1252) is chosen: it holds
//    every character of its ISO sibling (8859-9, 8859-1) at the same byte
//    and gives 0x80-0x9F printable characters (€, curly quotes, dashes),
//    so the file reads the same and a typed € or curly quote is saved in
//    one byte. The ISO sibling only when the file's bytes in 0x80-0x9F are
//    all ones the Windows encoding leaves without a character: control
//    characters then, as ISO reads them. Either decodes every byte and
//    encodes it back unchanged. A byte Windows-1254 leaves without a
//    character that Western has (0x8E, 0x9E: Ž ž) rules Turkish out when
//    no letter only Turkish has stands in the text: "Žižek über Müller" is
//    Western, while "şişe" with a 0x8E is ISO-8859-9 with a control
//    character.
// 5. Except bytes that cannot be Turkish or Western text: more of their
//    non-ASCII letters (read as either) stand in words without an ASCII
//    letter than in words with one, as in Cyrillic, Greek, Hebrew, Arabic,
//    Thai and East Asian text and hardly ever in Turkish or Western text,
//    and there are at least kOtherScriptLetters of those. Those take the detector's guess
//    (probe_encoding) when the bytes decode in it and encode back
//    unchanged; a guess of the Turkish or Western family, or none, leaves
//    the rules below.
// 6. Words without an ASCII letter that hold a letter the Turkish alphabet
//    does not have (at least kForeignWordLetters letters of them, and more
//    than the non-ASCII letters in words with an ASCII letter) are of a
//    script that writes whole words above ASCII: Cyrillic (Windows-1251)
//    or Greek (Windows-1253), whichever decodes every byte and reads more
//    of those words as its words (its letters, in one case or capitalised,
//    a final sigma only at the end), Cyrillic on a tie. So a one-line
//    "# привет" is Cyrillic, never Turkish "ïğèâåò"; "çığ üç", all of
//    Turkish letters, stays Turkish. Then rule 4.
//
// Every byte of the file counts, wherever it stands; the detector is given
// the lines that hold non-ASCII bytes (at most kProbedBytes of them).
//
// Pure functions over their input; any thread.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace zelo::workspace {

// What decided the choice.
enum class EncodingEvidence {
  ByteOrderMark,
  Utf8,
  MostlyUtf8,
  TurkishLetters,
  Western,
  OtherScript,
  Declared,
};

struct EncodingGuess {
  // Qt's name of the encoding: "UTF-8", "UTF-16LE", "windows-1254",
  // "ISO-8859-9", "windows-1251", "Shift_JIS", ...
  QByteArray encoding;
  // The bytes of the byte-order mark at the start (0: none).
  int bom_size = 0;
  EncodingEvidence evidence = EncodingEvidence::Utf8;
  // The encoding the text's declaration names when the bytes are not in
  // it (the declaration disagrees with them); empty otherwise.
  QByteArray declared;
};

EncodingGuess guess_encoding(const QByteArray& bytes);

// Fewer non-ASCII letters in words without an ASCII letter than this never
// make a file another script's: a word or two ("üç", "çığ") is Turkish.
inline constexpr int64_t kOtherScriptLetters = 8;

// Letters in words of another script (rule 6) fewer than this decide
// nothing: a word as "à" is Western.
inline constexpr int64_t kForeignWordLetters = 3;

// A declaration at the head of a text (rule 3): the encoding it names
// (Qt's name, only one that keeps ASCII), where that name stands in the
// text and what kind of declaration holds it.
struct Declaration {
  enum class Kind { Python, Xml, Meta };
  QByteArray encoding;
  qsizetype name_at = 0;
  qsizetype name_size = 0;
  Kind kind = Kind::Python;
};
// The declaration at the head of `text`, as rule 3 reads it, whether or
// not the text fits it: what a write of the text is meant to be in.
std::optional<Declaration> declaration_of_text(const QString& text);
std::optional<QByteArray> declared_encoding_of_text(const QString& text);

// The byte-order mark written for a Unicode encoding (Qt's name), empty for
// any other.
QByteArray byte_order_mark(const QByteArray& encoding);

// The UTF-8 sequences of some bytes: how many well-formed sequences of more
// than one byte, how many bytes belong to none, and where the first of
// those is.
struct Utf8Census {
  int64_t multibyte = 0;
  int64_t invalid = 0;
  int64_t first_invalid = -1;
};
Utf8Census count_utf8(const char* data, int64_t size);

}  // namespace zelo::workspace
