/*
 * Turns a file's bytes into editor text plus a description of how they were written, and turns
 * text back into bytes in that same form. Decoding records the encoding, mark, line breaks and any
 * bytes that were lost; encoding takes that record, restores the breaks, and returns the new bytes
 * with an updated record. Where the result would differ from what the user expects, encoding also
 * returns a change, which the last functions word as a short description or a question. Nothing
 * here writes a file: the caller gets the bytes and the change together and decides.
 */
#include "core/workspace/text_file_format.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTextCodec>
#include <algorithm>
#include <cstring>

#include "core/workspace/encoding_guess.h"

namespace zelo::workspace {
namespace {

QTextCodec* utf8_codec() { return QTextCodec::codecForName("UTF-8"); }

// Without a header of their own: a byte-order mark inside the bytes stays a
// character, and none is written. Bytes left over at the end (a cut
// sequence) show as U+FFFD too, never as nothing.
QString decode_with(QTextCodec* codec, const char* data, qsizetype size) {
  QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
  QString text = codec->toUnicode(data, static_cast<int>(size), &state);
  if (state.remainingChars > 0) text += QChar(QChar::ReplacementCharacter);
  return text;
}

QByteArray encode_with(QTextCodec* codec, const QString& text) {
  QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
  return codec->fromUnicode(text.constData(), static_cast<int>(text.size()), &state);
}

// `data` is wrapped without a copy, so it must stay alive during the comparison.
bool round_trips(QTextCodec* codec, const char* data, qsizetype size, const QString& decoded) {
  return encode_with(codec, decoded) == QByteArray::fromRawData(data, size);
}

// 1 + the line breaks in `text` (CR LF, a lone CR and LF each one).
int64_t line_number_after(QStringView text) {
  int64_t line = 1;
  for (qsizetype at = 0; at < text.size(); ++at) {
    const QChar c = text.at(at);
    if (c == QLatin1Char('\n')) {
      ++line;
    } else if (c == QLatin1Char('\r')) {
      ++line;
      if (at + 1 < text.size() && text.at(at + 1) == QLatin1Char('\n')) ++at;
    }
  }
  return line;
}

// The same for ASCII-compatible bytes (UTF-8).
int64_t line_number_at_byte(const QByteArray& bytes, qsizetype offset) {
  return line_number_after(QString::fromLatin1(bytes.constData(), static_cast<int>(offset)));
}

// Where decoding `data` in `codec` (UTF-16 or UTF-32, units of a fixed
// size) lost bytes: how many (the units each stand-in U+FFFD replaced, and
// a cut unit at the end), and the line of the first.
void note_lost_bytes(QTextCodec* codec, const char* data, qsizetype size, const QString& decoded,
                     TextFileFormat& format) {
  // The encoded U+FFFD serves twice: its length is the size of one unit (2 bytes in UTF-16, 4 in
  // UTF-32), and its bytes are what to look for in the file.
  const QByteArray stand_in = encode_with(codec, QString(QChar(QChar::ReplacementCharacter)));
  const qsizetype unit = std::max<qsizetype>(stand_in.size(), 1);
  // U+FFFD written in the file itself is a character like any other.
  qsizetype written = 0;
  for (qsizetype at = 0; at + unit <= size; at += unit) {
    if (std::memcmp(data + at, stand_in.constData(), static_cast<size_t>(unit)) == 0) ++written;
  }
  const qsizetype cut = size % unit;
  const qsizetype stand_ins = std::max<qsizetype>(decoded.count(QChar(QChar::ReplacementCharacter)) - written, 0);
  format.undecodable_bytes = std::max<int64_t>((stand_ins - (cut > 0 ? 1 : 0)) * unit + cut, 1);
  const QByteArray back = encode_with(codec, decoded);
  qsizetype first = 0;
  while (first < std::min<qsizetype>(back.size(), size) && back.at(first) == data[first]) ++first;
  // The first differing byte can lie inside a unit, so the offset is rounded down to the unit's
  // start: 5 becomes 4 in UTF-16. Decoding just that prefix gives the line.
  format.first_undecodable_line = line_number_after(decode_with(codec, data, first - first % unit));
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point at `at` of `text` and its length in UTF-16 units.
std::pair<char32_t, int> code_point_at(const QString& text, qsizetype at) {
  const char16_t u = text.at(at).unicode();
  if (is_high_surrogate(u) && at + 1 < text.size() && is_low_surrogate(text.at(at + 1).unicode())) {
    return {QChar::surrogateToUcs4(u, text.at(at + 1).unicode()), 2};
  }
  return {u, 1};
}

// The characters of `text` that `codec` cannot hold: how many, up to five
// distinct ones, and the line of the first. A Unicode encoding holds
// everything but a surrogate without its partner.
struct Unrepresentable {
  int64_t count = 0;
  QString examples;
  int64_t first_line = 0;
};

bool is_lone_surrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

bool has_lone_surrogate(const QString& text) {
  for (qsizetype at = 0; at < text.size();) {
    const auto [code_point, units] = code_point_at(text, at);
    if (is_lone_surrogate(code_point)) return true;
    at += units;
  }
  return false;
}

// Counts each occurrence but lists each character once. With `unicode` set the codec is not asked
// at all, and only lone surrogates count.
Unrepresentable find_unrepresentable(QTextCodec* codec, bool unicode, const QString& text) {
  Unrepresentable found;
  // Remembers the codec's answer for each code point, so a long text asks once per distinct
  // character.
  QHash<char32_t, bool> holds;
  QSet<char32_t> shown;
  for (qsizetype at = 0; at < text.size();) {
    const auto [code_point, units] = code_point_at(text, at);
    bool fits = !is_lone_surrogate(code_point);
    if (fits && !unicode) {
      auto known = holds.constFind(code_point);
      if (known == holds.constEnd()) known = holds.insert(code_point, codec->canEncode(text.mid(at, units)));
      fits = *known;
    }
    if (!fits) {
      // Worked out at the first hit only, since it scans the text from its beginning.
      if (found.count == 0) found.first_line = line_number_after(QStringView(text).left(at));
      ++found.count;
      if (shown.size() < 5 && !shown.contains(code_point)) {
        shown.insert(code_point);
        if (!found.examples.isEmpty()) found.examples += QLatin1Char(' ');
        // A lone surrogate has no glyph: its number is shown.
        found.examples += is_lone_surrogate(code_point)
                              ? QStringLiteral("U+%1").arg(static_cast<uint>(code_point), 4, 16, QLatin1Char('0')).toUpper()
                              : text.mid(at, units);
      }
    }
    at += units;
  }
  return found;
}

// Every CR LF and every lone CR of `text` as one LF, in one pass.
void to_line_feeds(QString& text) {
  // data() detaches the string from its copies. decode_text_file relies on this: `breaks_source`
  // shares the text's data until here and must keep the original breaks.
  QChar* data = text.data();
  const qsizetype size = text.size();
  qsizetype kept = 0;
  for (qsizetype at = 0; at < size; ++at) {
    QChar c = data[at];
    if (c == QLatin1Char('\r')) {
      // The CR of a pair is left out and its LF is copied in the next round, so "a\r\nb\rc"
      // becomes "a\nb\nc". `kept` never passes `at`, which is why writing into the same buffer
      // works.
      if (at + 1 < size && data[at + 1] == QLatin1Char('\n')) continue;
      c = QLatin1Char('\n');
    }
    data[kept++] = c;
  }
  text.truncate(kept);
}

bool has_line_break(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

QString plural(int64_t count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

QString encoding_name(const QByteArray& encoding) {
  if (encoding == "UTF-16LE") return QStringLiteral("UTF-16 LE");
  if (encoding == "UTF-16BE") return QStringLiteral("UTF-16 BE");
  if (encoding == "UTF-32LE") return QStringLiteral("UTF-32 LE");
  if (encoding == "UTF-32BE") return QStringLiteral("UTF-32 BE");
  // Skips the eight characters of "windows-", so "windows-1254" shows as "Windows-1254".
  if (encoding.startsWith("windows-")) return QStringLiteral("Windows-") + QString::fromLatin1(encoding.mid(8));
  return QString::fromLatin1(encoding);
}

QString plain_label(const TextFileFormat& format) {
  return encoding_name(format.encoding) + (format.bom ? QStringLiteral(" with BOM") : QString());
}

QString declaration_noun(Declaration::Kind kind) {
  switch (kind) {
    case Declaration::Kind::Python:
      return QStringLiteral("coding line");
    case Declaration::Kind::Xml:
      return QStringLiteral("XML declaration");
    case Declaration::Kind::Meta:
      return QStringLiteral("<meta> charset");
  }
  return {};
}

}  // namespace

bool TextFileFormat::is_unicode() const { return encoding.startsWith("UTF-"); }

DecodedText decode_text_file(const QByteArray& bytes) {
  DecodedText decoded = decode_text_file_as_written(bytes);
  // The format still names the original breaks, so encode_text_file can put them back into the
  // LF-only text.
  if (decoded.format.line_ending != LineEnding::LF) to_line_feeds(decoded.text);
  return decoded;
}

// Keeps the line breaks as they stand in the file. encode_text_over_file needs them in the old
// text to carry them over to the new one.
DecodedText decode_text_file_as_written(const QByteArray& bytes) {
  DecodedText decoded;
  TextFileFormat& format = decoded.format;
  const EncodingGuess guess = guess_encoding(bytes);
  QTextCodec* codec = QTextCodec::codecForName(guess.encoding);
  // The mark is cut off before decoding, because decode_with would keep it as a character of the
  // text.
  const char* body = bytes.constData() + guess.bom_size;
  const qsizetype size = bytes.size() - guess.bom_size;
  // Stores the codec's own name for the encoding, not the spelling of the guess; later comparisons
  // with `format.encoding` go by that name.
  format.encoding = codec->name();
  format.bom = guess.bom_size > 0;
  QString raw = decode_with(codec, body, size);
  // Qt returns the same codec object for the same encoding, so comparing pointers is enough.
  if (codec == utf8_codec()) {
    // Well-formed UTF-8 decodes and encodes back exactly (noncharacters
    // included); only the bytes outside any sequence are lost: the editor
    // shows U+FFFD for them, and a save asks before it replaces them.
    if (guess.evidence != EncodingEvidence::Utf8) {
      const Utf8Census census = count_utf8(body, size);
      if (census.invalid > 0) {
        format.undecodable_bytes = census.invalid;
        format.first_undecodable_line =
            line_number_at_byte(QByteArray::fromRawData(body, size), static_cast<qsizetype>(census.first_invalid));
      }
    }
  } else if (format.is_unicode() && !round_trips(codec, body, size, raw)) {
    note_lost_bytes(codec, body, size, raw, format);
  }
  // Any other encoding guess_encoding chose decodes every byte exactly.
  format.declared = guess.declared;
  // Only UTF-16 and UTF-32 hold NUL bytes in text, and only behind their
  // mark is a file known to be in them.
  if (!(format.bom && format.encoding.startsWith("UTF-") && format.encoding != "UTF-8"))
    format.nul_bytes = std::count(bytes.constBegin(), bytes.constEnd(), '\0');
  format.line_ending = line_breaks_of(raw);
  // Only mixed breaks need the original text as a pattern; the other kinds are described fully by
  // `line_ending`. It has to be copied before `raw` is moved away.
  if (format.line_ending == LineEnding::Mixed) format.breaks_source = raw;
  decoded.text = std::move(raw);
  return decoded;
}

// For text that replaces a whole file without having been loaded from it: the old bytes supply
// encoding, mark and line breaks. Without old bytes the default format applies. Unlike
// encode_text_file, the text may hold CRs of its own, and they are kept.
EncodedText encode_text_over_file(const std::optional<QByteArray>& old_bytes, QString text) {
  TextFileFormat format;
  QString old_text;
  if (old_bytes) {
    DecodedText old = decode_text_file_as_written(*old_bytes);
    format = std::move(old.format);
    old_text = std::move(old.text);
  }
  if (format.nul_bytes > 0) {
    // No text goes over a file that is not text.
    EncodedText refused;
    // `bytes` is left unset here, so a caller must look at `change` before it writes anything.
    refused.format = format;
    TextFormatChange change;
    change.kind = TextFormatChange::Kind::NotText;
    change.count = format.nul_bytes;
    refused.change = std::move(change);
    return refused;
  }
  // The breaks are put here; the encoding step keeps them as they are.
  format.line_ending = LineEnding::LF;
  format.breaks_source.clear();
  format.undecodable_bytes = 0;
  format.first_undecodable_line = 0;
  if (const std::optional<QByteArray> declared = declared_encoding_of_text(text);
      declared && *declared != format.encoding && *declared != format.declared) {
    // Adopting the declared encoding here means encode_text_file sees a declaration that agrees
    // with the format and raises no question about it. A declaration the old file already
    // contradicted (`format.declared`) does not switch the encoding.
    format.encoding = *declared;
    format.bom = false;
  }
  // A leading mark in the text is the file's mark, written where the
  // encoding has one.
  if (text.startsWith(QChar(0xFEFF))) {
    // Taken out of the text because encode_text_file puts the mark in front of the bytes itself;
    // left in, it would be written twice. For an encoding that is not Unicode the mark is simply
    // dropped. A text without one leaves the old file's mark in place.
    text.remove(0, 1);
    if (format.is_unicode()) format.bom = true;
  }
  // Text that brings CRs of its own is taken to have the breaks it wants; only LF-only text takes
  // over those of the old file.
  if (!text.contains(QLatin1Char('\r')) && old_text.contains(QLatin1Char('\r')))
    text = with_line_breaks_of(old_text, text);
  return encode_text_file(text, format);
}

// Expects `text` with LF breaks when the format names CRLF or CR, since each LF is replaced
// without a look at what precedes it. The returned format describes the bytes returned, not those
// the file had, so it can serve as the record for the next save.
EncodedText encode_text_file(const QString& text, const TextFileFormat& format) {
  EncodedText out;
  out.format = format;
  out.format.undecodable_bytes = 0;
  out.format.first_undecodable_line = 0;
  out.format.breaks_source.clear();
  out.format.nul_bytes = 0;
  // The text's own declaration decides, unless the file's bytes overruled
  // that very declaration when it was read.
  const std::optional<Declaration> declaration = declaration_of_text(text);
  // Example: a file read as UTF-8 although its XML declaration names windows-1252 carries that
  // name in `format.declared`. Saving it with the declaration untouched stays in UTF-8; editing
  // the declaration to name a third encoding switches to that one.
  const bool follows_declaration = declaration && declaration->encoding != format.encoding &&
                                   declaration->encoding != format.declared;
  if (follows_declaration) {
    out.format.encoding = declaration->encoding;
    out.format.bom = false;
  }

  // Shares its data with `text` until a declaration is rewritten. The pointer comparison near the
  // end uses this to tell whether the declaration must be read again.
  QString written = text;
  // Called a second time if the declaration is rewritten, so it works from the original `format`
  // and not from `out.format`.
  const auto breaks_of = [&format](const QString& lines) {
    switch (format.line_ending) {
      case LineEnding::LF:
        return lines;
      case LineEnding::CRLF:
        return QString(lines).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
      case LineEnding::CR:
        return QString(lines).replace(QLatin1Char('\n'), QLatin1Char('\r'));
      case LineEnding::Mixed:
        break;
    }
    return with_line_breaks_of(format.breaks_source, lines);
  };
  QString with_breaks = breaks_of(written);

  QTextCodec* codec = QTextCodec::codecForName(out.format.encoding);
  const bool known = codec != nullptr;
  // An encoding Qt has no codec for is written in UTF-8; `known` remembers this, and the user is
  // then asked.
  if (!codec) codec = utf8_codec();
  out.bytes = encode_with(codec, with_breaks);
  // Every character the editor can hold fits a Unicode encoding; the
  // others say so when the text does not come back from their bytes.
  const bool unicode = known && out.format.is_unicode();
  const bool fits = known && (unicode ? !has_lone_surrogate(text)
                                      : decode_with(codec, out.bytes.constData(), out.bytes.size()) == with_breaks);
  Unrepresentable lost;
  // The slower search by character runs only after the quick check failed. It goes over `text`,
  // whose line numbers are those the editor shows.
  if (!fits && known) lost = find_unrepresentable(codec, unicode, text);
  // Reads `declaration` without a check, so call it only where one was found.
  const auto note_declaration = [&](TextFormatChange& change) {
    change.declaration = declaration_noun(declaration->kind);
    change.declaration_line = line_number_after(QStringView(text).left(declaration->name_at));
    change.declared = encoding_name(declaration->encoding);
  };
  // The first matching case wins and one change at most is reported: characters that do not fit
  // come before undecodable bytes, and those before a changed declaration.
  if (!known || lost.count > 0) {
    TextFormatChange change;
    change.kind = TextFormatChange::Kind::UnrepresentableCharacters;
    TextFileFormat shown = format;
    shown.encoding = out.format.encoding;
    shown.bom = out.format.bom;
    shown.declared.clear();
    change.encoding = encoding_label(shown);
    // Zero here means the encoding has no codec; the wording functions use that to tell the two
    // cases apart.
    change.count = lost.count;
    change.examples = lost.examples;
    change.first_line = lost.first_line;
    if (!unicode) {
      // Every character fits UTF-8.
      out.format.encoding = QByteArrayLiteral("UTF-8");
      out.format.bom = false;
      if (declaration && declaration->encoding != "UTF-8") {
        // Written in UTF-8 under a declaration of another encoding, the
        // file would be read wrongly by what trusts the declaration: it
        // names UTF-8 from now on, when the text still reads so after.
        note_declaration(change);
        const QString name = text.mid(declaration->name_at, declaration->name_size);
        // Follows the case of the name it replaces: "ISO-8859-9" becomes "UTF-8", "latin1" becomes
        // "utf-8".
        const QString utf8_name = name == name.toUpper() ? QStringLiteral("UTF-8") : QStringLiteral("utf-8");
        QString updated = text;
        updated.replace(declaration->name_at, declaration->name_size, utf8_name);
        // The edited text is read again, and the edit is kept only if its declaration now yields
        // UTF-8. Otherwise `declaration_updated` stays unset and the question tells the user to
        // change the name by hand.
        if (const auto now = declaration_of_text(updated); now && now->encoding == "UTF-8") {
          change.declaration_updated = true;
          // The position and length refer to the caller's `text`, before the line breaks are put
          // in, so the same edit can be applied to the editor's content.
          out.text_edit = TextEdit{declaration->name_at, declaration->name_size, utf8_name};
          written = std::move(updated);
          with_breaks = breaks_of(written);
        }
      }
      // Encoded only now, since a rewritten declaration has changed `with_breaks`.
      out.bytes = encode_with(utf8_codec(), with_breaks);
    }
    // Read after the switch to UTF-8 above, so that it names the encoding really used.
    change.written_as = plain_label(out.format);
    out.change = std::move(change);
  } else if (format.undecodable_bytes > 0 && text.contains(QChar(QChar::ReplacementCharacter))) {
    // Where the edit left the undecodable bytes' stand-ins, the save writes
    // the stand-ins.
    TextFormatChange change;
    change.kind = TextFormatChange::Kind::UndecodableBytes;
    change.encoding = plain_label(format);
    change.written_as = plain_label(out.format);
    change.count = format.undecodable_bytes;
    change.first_line = format.first_undecodable_line;
    out.change = std::move(change);
  } else if (follows_declaration) {
    // The user's edit of the declaration decides the encoding; every
    // character outside ASCII changes its bytes, so the save asks first.
    TextFormatChange change;
    change.kind = TextFormatChange::Kind::DeclaredEncoding;
    change.encoding = plain_label(format);
    change.written_as = plain_label(out.format);
    note_declaration(change);
    out.change = std::move(change);
  }
  // The declaration as written, beside the encoding written.
  const std::optional<Declaration> written_declaration =
      written.constData() == text.constData() ? declaration : declaration_of_text(written);
  // Noting a declaration that disagrees with the bytes lets the next save recognise it as already
  // overruled and not follow it. It is empty when the two agree.
  out.format.declared = written_declaration && written_declaration->encoding != out.format.encoding
                            ? written_declaration->encoding
                            : QByteArray();
  // Added last: encode_with writes no mark, and the check that the text comes back from its bytes
  // had to run without one.
  if (out.format.bom) out.bytes.prepend(byte_order_mark(out.format.encoding));
  // The breaks are measured again on what is written. A text without breaks keeps the file's CRLF
  // or CR for lines added later, but Mixed has no pattern left to copy and falls back to LF.
  if (has_line_break(with_breaks)) out.format.line_ending = line_breaks_of(with_breaks);
  else if (out.format.line_ending == LineEnding::Mixed) out.format.line_ending = LineEnding::LF;
  if (out.format.line_ending == LineEnding::Mixed) out.format.breaks_source = with_breaks;
  return out;
}

// Builds labels such as "UTF-8 with BOM (3 invalid bytes; declares Windows-1254)"; without notes
// the brackets are left out.
QString encoding_label(const TextFileFormat& format) {
  QStringList notes;
  if (format.undecodable_bytes > 0) notes << plural(format.undecodable_bytes, "invalid byte", "invalid bytes");
  if (!format.declared.isEmpty()) notes << QStringLiteral("declares %1").arg(encoding_name(format.declared));
  if (notes.isEmpty()) return plain_label(format);
  return QStringLiteral("%1 (%2)").arg(plain_label(format), notes.join(QStringLiteral("; ")));
}

QString line_ending_label(const TextFileFormat& format) { return common::name_of(format.line_ending); }

QString describe_format_change(const TextFormatChange& change) {
  switch (change.kind) {
    case TextFormatChange::Kind::UnrepresentableCharacters:
      if (change.count == 0) return QStringLiteral("%1 cannot be written here").arg(change.encoding);
      return QStringLiteral("%1 cannot hold %2 of the text (%3, first on line %4)")
          .arg(change.encoding, plural(change.count, "character", "characters"), change.examples)
          .arg(change.first_line);
    case TextFormatChange::Kind::DeclaredEncoding:
      return QStringLiteral("its %1 (line %2) names %3, and it was read as %4")
          .arg(change.declaration)
          .arg(change.declaration_line)
          .arg(change.written_as, change.encoding);
    case TextFormatChange::Kind::NotText:
      return QStringLiteral("the file is not text (it holds %1)").arg(plural(change.count, "NUL byte", "NUL bytes"));
    case TextFormatChange::Kind::UndecodableBytes:
      // Leaves the switch for the sentence below it.
      break;
  }
  return QStringLiteral("%1 of the file %2 not valid %3 (first on line %4)")
      .arg(plural(change.count, "byte", "bytes"), QLatin1String(change.count == 1 ? "is" : "are"), change.encoding)
      .arg(change.first_line);
}

// Fills in the title, the text and the label of the accepting button. Each text says what saving
// does to the bytes and that cancelling writes nothing, so the caller must keep to that when the
// user cancels.
FormatChangeQuestion format_change_question(const QString& file_name, const TextFormatChange& change) {
  FormatChangeQuestion question;
  switch (change.kind) {
    case TextFormatChange::Kind::UnrepresentableCharacters:
      question.title = QStringLiteral("Save in %1?").arg(change.written_as);
      // No character was counted because the encoding itself cannot be written, so there are no
      // examples or line to show.
      if (change.count == 0) {
        question.text = QStringLiteral("%1 is in %2, which this application cannot write.\n\nSaving writes it in %3: "
                                       "every character outside ASCII is then written with other bytes than before, "
                                       "also where you made no edit. Cancel writes nothing.")
                            .arg(file_name, change.encoding, change.written_as);
      } else if (change.written_as == change.encoding) {
        question.text = QStringLiteral("%1 is in %2, which cannot hold %3 of the text: %4 (first on line %5).\n\n"
                                       "Saving writes the replacement character U+FFFD (\uFFFD) in %6 place. "
                                       "Cancel writes nothing.")
                            .arg(file_name, change.encoding, plural(change.count, "character", "characters"),
                                 change.examples)
                            .arg(change.first_line)
                            .arg(QLatin1String(change.count == 1 ? "its" : "their"));
      } else {
        question.text = QStringLiteral("%1 is in %2, which cannot hold %3 of the text: %4 (first on line %5).\n\n"
                                       "Saving it in %6 keeps every character, but every character outside ASCII is "
                                       "then written with other bytes than before, also where you made no edit. "
                                       "Cancel writes nothing.")
                            .arg(file_name, change.encoding, plural(change.count, "character", "characters"),
                                 change.examples)
                            .arg(change.first_line)
                            .arg(change.written_as);
      }
      // encode_text_file names a declaration for this kind only when it fell back to UTF-8 under a
      // declaration of another encoding. The two wordings separate a declaration that is changed
      // along with the save from one the user still has to correct.
      if (!change.declaration.isEmpty() && change.written_as != change.encoding) {
        question.text += change.declaration_updated
                             ? QStringLiteral("\n\nIts %1 (line %2) named %3; saving changes it to name %4, so what "
                                              "reads the file by it reads it as written.")
                                   .arg(change.declaration)
                                   .arg(change.declaration_line)
                                   .arg(change.declared, change.written_as)
                             : QStringLiteral("\n\nIts %1 (line %2) names %3 and could not be changed: change it to "
                                              "name %4 yourself, or what reads the file by it reads it wrongly.")
                                   .arg(change.declaration)
                                   .arg(change.declaration_line)
                                   .arg(change.declared, change.written_as);
      }
      question.accept = change.written_as == change.encoding ? QStringLiteral("Save Anyway")
                                                               : QStringLiteral("Save as %1").arg(change.written_as);
      return question;
    case TextFormatChange::Kind::DeclaredEncoding:
      question.title = QStringLiteral("Save in %1?").arg(change.written_as);
      question.text = QStringLiteral("%1 was read as %2; its %3 (line %4) now names %5.\n\nSaving writes it in %5, as "
                                     "the %3 says: every character outside ASCII is then written with other bytes than "
                                     "before, also where you made no edit. Cancel writes nothing.")
                          .arg(file_name, change.encoding, change.declaration)
                          .arg(change.declaration_line)
                          .arg(change.written_as);
      question.accept = QStringLiteral("Save as %1").arg(change.written_as);
      return question;
    case TextFormatChange::Kind::NotText:
      question.title = QStringLiteral("%1 Is Not Text").arg(file_name);
      question.text = QStringLiteral("%1 holds %2, which no text holds. Saving writes the editor's text in its place. "
                                     "Cancel writes nothing.")
                          .arg(file_name, plural(change.count, "NUL byte", "NUL bytes"));
      question.accept = QStringLiteral("Save Anyway");
      return question;
    case TextFormatChange::Kind::UndecodableBytes:
      break;
  }
  // Picks singular or plural for the five phrases below that depend on the number of bytes.
  const bool one = change.count == 1;
  question.title = QStringLiteral("Invalid Bytes in %1").arg(file_name);
  question.text = QStringLiteral("%1 holds %2 that %3 not valid %4 (first on line %5); the editor shows %6 as "
                                 "\uFFFD.\n\nSaving writes the replacement character U+FFFD in %7 place, so %8. "
                                 "Cancel writes nothing.")
                      .arg(file_name, plural(change.count, "byte", "bytes"), QLatin1String(one ? "is" : "are"),
                           change.encoding)
                      .arg(change.first_line)
                      .arg(QLatin1String(one ? "it" : "them"), QLatin1String(one ? "its" : "their"),
                           QLatin1String(one ? "the original byte is lost" : "the original bytes are lost"));
  question.accept = QStringLiteral("Save Anyway");
  return question;
}

}  // namespace zelo::workspace
