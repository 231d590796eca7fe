#pragma once
// How a file the user opens in the editor is text, and how its text goes
// back to bytes: the encoding (as guess_encoding chooses it: a byte-order
// mark's, UTF-8, Turkish or Western single-byte text, or another script's),
// the byte-order mark and the line endings. A save writes the editor's
// text back in that form, so every byte outside the edit stays as it was;
// when it cannot (bytes the encoding did not decode, a character the
// encoding cannot hold) the encoding step says what would change, and the
// caller asks the user before anything is written.
//
// The gateway's text reads and writes (the model's among them) follow the
// file's form the same way (encode_text_over_file).
//
// Pure functions over plain values; any thread.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "core/workspace/line_ending.h"

namespace zelo::workspace {

struct TextFileFormat {
  // Qt's name of the encoding: "UTF-8", "UTF-16LE", "windows-1254",
  // "ISO-8859-9", "Shift_JIS", ...
  QByteArray encoding = QByteArrayLiteral("UTF-8");
  bool bom = false;
  LineEnding line_ending = LineEnding::LF;
  // Mixed line endings only: the text as read, with its own line breaks,
  // whose lines an edit's lines take their breaks from.
  QString breaks_source;
  // Bytes of the file that the encoding did not decode (the editor shows
  // U+FFFD for them), and the line of the first (1-based).
  int64_t undecodable_bytes = 0;
  int64_t first_undecodable_line = 0;
  // The encoding the file's own declaration names when the file is not in
  // it (its bytes overruled the declaration); empty otherwise.
  QByteArray declared;
  // NUL bytes of a file without the mark of UTF-16 or UTF-32: no text
  // holds them, so the file is not text (no edit of the model's goes in).
  int64_t nul_bytes = 0;

  bool is_unicode() const;
};

// The file's bytes as the editor's text (every line break read as LF, no
// byte-order mark) and the form to write it back in.
struct DecodedText {
  QString text;
  TextFileFormat format;
};
DecodedText decode_text_file(const QByteArray& bytes);
// The same with the text's line breaks as the file has them (CR LF, a lone
// CR): for an edit that puts each line's own ending back itself.
DecodedText decode_text_file_as_written(const QByteArray& bytes);

// What a save would change beyond the user's edit.
struct TextFormatChange {
  enum class Kind {
    // The file held bytes its encoding does not decode; the save writes
    // U+FFFD in their place.
    UndecodableBytes,
    // The text holds characters the encoding cannot hold; the save writes
    // the file in `written_as` (UTF-8) instead.
    UnrepresentableCharacters,
    // The text's own declaration names another encoding than the file is
    // in (the user edited it): the save writes `written_as`, as it says.
    DeclaredEncoding,
    // The file holds NUL bytes: it is not text, and a text write over it
    // is refused.
    NotText,
  };
  Kind kind = Kind::UndecodableBytes;
  // The file's encoding as the status bar names it.
  QString encoding;
  // The encoding the save would write, as named.
  QString written_as;
  // How many bytes or characters, up to five distinct characters that the
  // encoding cannot hold, and the line of the first (1-based).
  int64_t count = 0;
  QString examples;
  int64_t first_line = 0;
  // The text's declaration, when the save concerns it: what holds it
  // ("coding line", "XML declaration", "<meta> charset"), its line, the
  // encoding it names, and whether the save changed it to name the encoding
  // written (a file saved in UTF-8 under a single-byte declaration would be
  // read wrongly by whatever trusts it).
  QString declaration;
  int64_t declaration_line = 0;
  QString declared;
  bool declaration_updated = false;
};

// A change the save made to the text itself: `size` units at `at` (of the
// editor's text) became `replacement`. The editor takes it too, so that it
// holds what was written.
struct TextEdit {
  qsizetype at = 0;
  qsizetype size = 0;
  QString replacement;
};

struct EncodedText {
  // What a save writes.
  QByteArray bytes;
  // The form of those bytes, for the next save.
  TextFileFormat format;
  // Set when `bytes` change more than the edit: the caller asks first.
  std::optional<TextFormatChange> change;
  // The declaration's name changed to the encoding written, when `change`
  // says so: the editor's text takes the same edit once the bytes are
  // written.
  std::optional<TextEdit> text_edit;
};
// `text`, the editor's text (LF line breaks), in the form `format`: its
// encoding and byte-order mark, each line break as the file had it (mixed
// endings line by line, as with_line_breaks_of puts them back). The
// encoding is the one the text's own declaration names when that differs
// from the file's (the user edited it; a declaration the file's bytes
// overruled when it was read, `format.declared`, is not followed again),
// which the caller asks about first. A text saved in UTF-8 because its
// encoding cannot hold it has its single-byte declaration changed to name
// UTF-8 (Python reads a file as its coding line says).
EncodedText encode_text_file(const QString& text, const TextFileFormat& format);

// A text written over a file whose bytes are `old_bytes` (nothing: a new
// file, UTF-8), as every text write of the project's files does: in the
// file's encoding and with its byte-order mark, or in the encoding a
// declaration in the text names (declared_encoding_of_text) unless the
// file's bytes overruled that very declaration; a leading U+FEFF of the
// text is the mark. A text without any CR takes the file's line breaks
// line by line (with_line_breaks_of); one with CRs is written with its
// own. `change` is set when the encoding cannot hold the text, or when the
// file is not text (NUL bytes): the caller writes nothing then, and says
// why (describe_format_change).
EncodedText encode_text_over_file(const std::optional<QByteArray>& old_bytes, QString text);

// "UTF-8", "UTF-8 with BOM", "UTF-16 LE with BOM", "Windows-1254",
// "ISO-8859-9", ...; "(N invalid bytes)" follows when some did not decode,
// "(declares ISO-8859-1)" when the file's declaration names another
// encoding than its bytes are in.
QString encoding_label(const TextFileFormat& format);
// "LF", "CRLF", "CR" or "Mixed".
QString line_ending_label(const TextFileFormat& format);

// The question a save asks before it writes a change: its title, its text
// (naming the file, the encoding and what would change) and the label of
// the button that writes.
struct FormatChangeQuestion {
  QString title;
  QString text;
  QString accept;
};
FormatChangeQuestion format_change_question(const QString& file_name, const TextFormatChange& change);
// One line for a log or a chat line: what the save would change.
QString describe_format_change(const TextFormatChange& change);

}  // namespace zelo::workspace
