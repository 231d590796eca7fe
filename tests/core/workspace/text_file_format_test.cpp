// Files as they lie on disk, read as the editor reads them (encoding,
// byte-order mark, line endings) and written back: every byte outside the
// edit stays as it was, and what cannot stay is reported before a save.
#include "core/workspace/text_file_format.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

template <size_t N>
QByteArray raw(const char (&bytes)[N]) {
  return QByteArray(bytes, static_cast<int>(N - 1));
}

QString utf8(const char* text) { return QString::fromUtf8(text); }

const QByteArray kTurkishWindows =
    raw("\x93G\xfcne\xfeli g\xfcnler ge\xe7ti; \xfeimdi so\xf0uk k\xfd\xfe geldi.\x94 \x85 10\x80\x0d\x0a\xd6\xf0"
        "retmen \xddstanbul'da.\x0d\x0a");
const QByteArray kTurkishIso = raw("G\xfcne\xfeli g\xfcnler ge\xe7ti; \xfeimdi so\xf0uk k\xfd\xfe geldi.\x0d\x0a");
// 0x8E is a control character in ISO-8859-9 and no character in Windows-1254.
const QByteArray kTurkishIsoControl = raw("\xfeimdi\x8e so\xf0uk\n");
const QByteArray kJapanese =
    raw("\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x90\xa2\x8a" "E\x81" "A\x8c\xb3\x8b" "C\x82\xc5\x82\xb7\x82\xa9"
        "\x81" "B\x93\xfa\x96{\x8c\xea\x82\xcc\x83" "e\x83L\x83X\x83g\x82\xc5\x82\xb7\x81" "B\x0a");

struct DiskFile {
  const char* why;
  QByteArray bytes;
  // What the status bar names, and what the editor shows.
  QString encoding;
  QString ending;
  QString text;
  // "word" in the file's encoding (typed at the end of the text).
  QByteArray word = QByteArrayLiteral("word");
};

std::vector<DiskFile> disk_files() {
  const QByteArray utf16le_word = raw("w\0o\0r\0d\0");
  return {
      {"UTF-8 without a mark", raw("Merhaba d\xc3\xbcnya\n\xc4\x9f\xc3\xbc\xc5\x9f\n"), "UTF-8", "LF",
       utf8("Merhaba dünya\nğüş\n")},
      {"UTF-8 with a mark and CR LF", raw("\xef\xbb\xbf" "a\r\nb\r\n"), "UTF-8 with BOM", "CRLF", "a\nb\n"},
      {"UTF-16 LE with a mark",
       raw("\xff\xfeM\x00" "e\x00r\x00h\x00" "a\x00" "b\x00" "a\x00 \x00" "d\x00\xfc\x00n\x00y\x00" "a\x00\x0d\x00\x0a"
           "\x00\x1f\x01\xfc\x00_\x01\x0d\x00\x0a\x00"),
       "UTF-16 LE with BOM", "CRLF", utf8("Merhaba dünya\nğüş\n"), utf16le_word},
      {"UTF-16 BE with a mark", raw("\xfe\xff\x00M\x00" "a\x01\x1f\x00\x0a"), "UTF-16 BE with BOM", "LF",
       utf8("Mağ\n"), raw("\0w\0o\0r\0d")},
      {"UTF-32 LE with a mark (its mark begins as the UTF-16 LE one)",
       raw("\xff\xfe\x00\x00" "a\x00\x00\x00\x1f\x01\x00\x00\x0a\x00\x00\x00"), "UTF-32 LE with BOM", "LF",
       utf8("ağ\n"), raw("w\0\0\0o\0\0\0r\0\0\0d\0\0\0")},
      {"Latin-1: Windows-1252, which has every Latin-1 letter at its byte", raw("caf\xe9 cr\xe8me\n"), "Windows-1252",
       "LF", utf8("café crème\n")},
      {"Turkish Windows-1254: quotes, an ellipsis and the euro sign use bytes ISO-8859-9 leaves to control "
       "characters",
       kTurkishWindows, "Windows-1254", "CRLF", utf8("“Güneşli günler geçti; şimdi soğuk kış geldi.” … 10€\nÖğretmen İstanbul'da.\n")},
      {"Turkish without those bytes, as ISO-8859-9 writes it: Windows-1254 all the same",
       kTurkishIso, "Windows-1254", "CRLF",
       utf8("Güneşli günler geçti; şimdi soğuk kış geldi.\n")},
      {"Russian Windows-1251",
       raw("\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0, \xea\xe0\xea \xe4\xe5\xeb\xe0? \xc2\xf1\xb8 \xf5\xee\xf0\xee\xf8\xee"
           ".\x0a"),
       "Windows-1251", "LF", utf8("Привет мир, как дела? Всё хорошо.\n")},
      {"Japanese Shift_JIS, a multi-byte encoding", kJapanese, "Shift_JIS", "LF", utf8("こんにちは世界、元気ですか。日本語のテキストです。\n")},
      {"CR LF and LF mixed", raw("a\r\nb\nc\r\n"), "UTF-8", "Mixed", "a\nb\nc\n"},
      {"lone CR (old Mac files)", raw("a\rb\r"), "UTF-8", "CR", "a\nb\n"},
      {"all three kinds", raw("a\rb\r\nc\nd"), "UTF-8", "Mixed", "a\nb\nc\nd"},
      {"ASCII with one stray high byte is single-byte text, read exactly", raw("hello \xff world\n"), "Windows-1252",
       "LF", utf8("hello ÿ world\n")},
      {"empty", QByteArray(), "UTF-8", "LF", ""},
      {"a second mark after the first stays a character", raw("\xef\xbb\xbf\xef\xbb\xbfx"), "UTF-8 with BOM", "LF",
       QString(QChar(0xFEFF)) + "x"},
      {"a NUL byte: the editor shows it (the model's edits keep out)", raw("a\0b\n"), "UTF-8", "LF",
       QString("a") + QChar(0) + "b\n"},
  };
}

TEST(TextFileFormat, EachFileIsReadInItsOwnForm) {
  for (const DiskFile& file : disk_files()) {
    SCOPED_TRACE(file.why);
    const DecodedText decoded = decode_text_file(file.bytes);
    EXPECT_EQ(decoded.text, file.text);
    EXPECT_EQ(encoding_label(decoded.format), file.encoding);
    EXPECT_EQ(line_ending_label(decoded.format), file.ending);
    EXPECT_EQ(decoded.format.undecodable_bytes, 0);
  }
}

TEST(TextFileFormat, AnUneditedFileIsWrittenBackByteForByte) {
  for (const DiskFile& file : disk_files()) {
    SCOPED_TRACE(file.why);
    const DecodedText decoded = decode_text_file(file.bytes);
    const EncodedText encoded = encode_text_file(decoded.text, decoded.format);
    EXPECT_FALSE(encoded.change.has_value());
    EXPECT_EQ(encoded.bytes.toHex().toStdString(), file.bytes.toHex().toStdString());
  }
}

TEST(TextFileFormat, AWordTypedAtTheEndChangesOnlyTheEnd) {
  for (const DiskFile& file : disk_files()) {
    SCOPED_TRACE(file.why);
    const DecodedText decoded = decode_text_file(file.bytes);
    const EncodedText encoded = encode_text_file(decoded.text + "word", decoded.format);
    EXPECT_FALSE(encoded.change.has_value());
    EXPECT_EQ(encoded.bytes.toHex().toStdString(), (file.bytes + file.word).toHex().toStdString());
    // Saved again, in the form of what was written.
    EXPECT_EQ(encoding_label(encoded.format), file.encoding);
    const EncodedText again = encode_text_file(decoded.text + "word", encoded.format);
    EXPECT_EQ(again.bytes, encoded.bytes);
  }
}

// An edit in the middle of a file of mixed endings: the edited line keeps
// its ending, every other line its own, save after save.
TEST(TextFileFormat, MixedEndingsStayLineByLineSaveAfterSave) {
  const DecodedText decoded = decode_text_file(raw("one\r\ntwo\nthree\r\nfour\rfive\n"));
  ASSERT_EQ(decoded.text, "one\ntwo\nthree\nfour\nfive\n");
  const EncodedText first = encode_text_file("one\nTWO\nthree\nfour\nfive\n", decoded.format);
  EXPECT_EQ(first.bytes, raw("one\r\nTWO\nthree\r\nfour\rfive\n"));
  const EncodedText second = encode_text_file("one\nTWO\nthree\nnew\nfour\nfive\n", first.format);
  EXPECT_EQ(second.bytes, raw("one\r\nTWO\nthree\r\nnew\r\nfour\rfive\n"));
  // Once only one kind is left, the file is of that kind.
  const EncodedText uniform = encode_text_file("one\n", second.format);
  EXPECT_EQ(uniform.bytes, raw("one\r\n"));
  EXPECT_EQ(line_ending_label(uniform.format), "CRLF");
}

DecodedText read_text(const QByteArray& bytes) { return decode_text_file(bytes); }

TEST(TextFileFormat, ACharacterTheEncodingCannotHoldIsReportedAndWrittenAsUtf8) {
  struct Case {
    const char* why;
    QByteArray file;
    QString typed;
    // Empty: it fits.
    QString examples;
    int64_t count = 0;
  };
  const Case cases[] = {
      {"Windows-1252 holds the euro sign but no Turkish ş", raw("caf\xe9 cr\xe8me\n"), utf8("ş€ş"), utf8("ş"), 2},
      {"Windows-1254 holds both", kTurkishWindows, utf8("ş€")},
      {"Windows-1254 also for a file ISO-8859-9 wrote", kTurkishIso, utf8("ş€")},
      {"ISO-8859-9, for a byte Windows-1254 has no character for, holds ş but no euro sign", kTurkishIsoControl,
       utf8("ş€"), utf8("€"), 1},
      {"Shift_JIS holds no ğ", kJapanese, utf8("ğ"), utf8("ğ"), 1},
      {"UTF-8 holds every character", raw("a\n"), utf8("ş€✓😀")},
      {"UTF-16 too, a character beyond the first plane included", raw("\xff\xfe" "a\0"), utf8("😀")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const DecodedText decoded = read_text(c.file);
    const QString edited = decoded.text + "x\n" + c.typed;
    const EncodedText encoded = encode_text_file(edited, decoded.format);
    if (c.examples.isEmpty()) {
      EXPECT_FALSE(encoded.change.has_value());
      continue;
    }
    ASSERT_TRUE(encoded.change.has_value());
    EXPECT_EQ(encoded.change->kind, TextFormatChange::Kind::UnrepresentableCharacters);
    EXPECT_EQ(encoded.change->encoding, encoding_label(decoded.format));
    EXPECT_EQ(encoded.change->examples, c.examples);
    EXPECT_EQ(encoded.change->count, c.count);
    EXPECT_EQ(encoded.change->first_line, decoded.text.count('\n') + 2) << "typed on the line after the x";
    // What the answer "Save as UTF-8" writes: every character, no mark.
    EXPECT_EQ(encoded.change->written_as, "UTF-8");
    QString with_breaks = edited;
    if (decoded.format.line_ending == LineEnding::CRLF) with_breaks.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    EXPECT_EQ(encoded.bytes, with_breaks.toUtf8());
    EXPECT_EQ(encoding_label(encoded.format), "UTF-8");
  }
}

TEST(TextFileFormat, BytesThatDidNotDecodeAreReportedWhereTheirStandInsStay) {
  struct Case {
    const char* why;
    QByteArray file;
    QString label;
    int64_t count;
    int64_t first_line;
  };
  const Case cases[] = {
      {"one invalid byte in UTF-8 text", raw("d\xc3\xbcnya \xc4\x9f\xc3\xbc\nbozuk \xff bayt\n"), "UTF-8 (1 invalid byte)", 1,
       2},
      {"a sequence cut at the end of the file", raw("d\xc3\xbcnya \xc4\x9f\xc3\xbc\nson \xc4"), "UTF-8 (1 invalid byte)", 1,
       2},
      {"a cut sequence and a stray byte, with a mark", raw("\xef\xbb\xbfg\xc3\xbcl\r\n\xc4\n\n\x9f"),
       "UTF-8 with BOM (2 invalid bytes)", 2, 2},
      {"UTF-16 with an odd last byte", raw("\xff\xfe" "a\0\n\0b"), "UTF-16 LE with BOM (1 invalid byte)", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const DecodedText decoded = decode_text_file(c.file);
    EXPECT_EQ(encoding_label(decoded.format), c.label);
    EXPECT_TRUE(decoded.text.contains(QChar(QChar::ReplacementCharacter)));
    const EncodedText encoded = encode_text_file(decoded.text + "word", decoded.format);
    ASSERT_TRUE(encoded.change.has_value());
    EXPECT_EQ(encoded.change->kind, TextFormatChange::Kind::UndecodableBytes);
    EXPECT_EQ(encoded.change->count, c.count);
    EXPECT_EQ(encoded.change->first_line, c.first_line);
    // The bytes of what was read, the stand-ins included, plus the word:
    // a plain re-encoding of the expected text, and valid from then on.
    EXPECT_EQ(decode_text_file(encoded.bytes).text, decoded.text + "word");
    EXPECT_EQ(encoded.format.undecodable_bytes, 0);
    EXPECT_FALSE(encode_text_file(decoded.text, encoded.format).change.has_value());
    // An edit that removed every stand-in writes nothing it was not asked to.
    QString clean = decoded.text;
    clean.remove(QChar(QChar::ReplacementCharacter));
    EXPECT_FALSE(encode_text_file(clean, decoded.format).change.has_value());
  }
  // Mostly not UTF-8 at all: another encoding, read exactly, nothing lost.
  const DecodedText latin = decode_text_file(raw("\xe9t\xe9 \xe0 \xc3\xa9 \xe8\n"));
  EXPECT_EQ(latin.format.undecodable_bytes, 0);
  EXPECT_NE(latin.format.encoding, "UTF-8");
}

TEST(TextFileFormat, TheQuestionNamesTheFileTheEncodingAndWhatChanges) {
  const DecodedText latin = decode_text_file(raw("caf\xe9 cr\xe8me\n"));
  const EncodedText unrepresentable = encode_text_file(latin.text + utf8("ş"), latin.format);
  ASSERT_TRUE(unrepresentable.change.has_value());
  const FormatChangeQuestion to_utf8 = format_change_question("notes.txt", *unrepresentable.change);
  EXPECT_EQ(to_utf8.title, "Save in UTF-8?");
  EXPECT_EQ(to_utf8.accept, "Save as UTF-8");
  for (const QString& part : {QStringLiteral("notes.txt is in Windows-1252"), QStringLiteral("1 character"),
                              utf8("ş (first on line 2)"), QStringLiteral("Cancel writes nothing")}) {
    EXPECT_TRUE(to_utf8.text.contains(part)) << part.toStdString() << " in " << to_utf8.text.toStdString();
  }
  EXPECT_EQ(describe_format_change(*unrepresentable.change),
            utf8("Windows-1252 cannot hold 1 character of the text (ş, first on line 2)"));

  const DecodedText damaged = decode_text_file(raw("g\xc3\xbczel \xc4\x9f\xc3\xbcl\n\xff\xfe\n"));
  const EncodedText undecodable = encode_text_file(damaged.text, damaged.format);
  ASSERT_TRUE(undecodable.change.has_value());
  const FormatChangeQuestion replace = format_change_question("data.txt", *undecodable.change);
  EXPECT_EQ(replace.accept, "Save Anyway");
  for (const QString& part : {QStringLiteral("data.txt holds 2 bytes that are not valid UTF-8 (first on line 2); the "
                                             "editor shows them as"),
                              QStringLiteral("U+FFFD in their place, so the original bytes are lost"),
                              QStringLiteral("Cancel writes nothing")}) {
    EXPECT_TRUE(replace.text.contains(part)) << part.toStdString() << " in " << replace.text.toStdString();
  }
  EXPECT_EQ(describe_format_change(*undecodable.change), "2 bytes of the file are not valid UTF-8 (first on line 2)");
}

// What python3 prints running `source` (its errors, when it fails).
QString python_prints(const QByteArray& source) {
  test::TempDir dir;
  const QString script = dir.write(QStringLiteral("pep263.py"), source);
  QProcess python;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
  python.setProcessEnvironment(env);
  python.start(QStringLiteral("python3"), {script});
  EXPECT_TRUE(python.waitForFinished(static_cast<int>(test::kHangGuard.count() * 1000)));
  if (python.exitCode() != 0) return QString::fromUtf8(python.readAllStandardError());
  return QString::fromUtf8(python.readAllStandardOutput());
}

// A declaration decides only what the bytes allow: well-formed UTF-8 with
// letters beyond ASCII is UTF-8 under an old template's ISO-8859-1 meta,
// read and written so by the editor and by the model's edit alike, and the
// status bar names the disagreement; a page whose bytes are Latin-1 keeps
// its declared encoding; a declared UTF-8 the bytes break is not believed.
TEST(TextFileFormat, ADeclarationDecidesOnlyWhatTheBytesAllow) {
  const QByteArray page = "<html><head><meta charset=\"iso-8859-1\"></head>\n<p>caf\xc3\xa9</p>\n";
  const DecodedText read = decode_text_file(page);
  EXPECT_EQ(read.text, utf8("<html><head><meta charset=\"iso-8859-1\"></head>\n<p>café</p>\n"));
  EXPECT_EQ(encoding_label(read.format), "UTF-8 (declares ISO-8859-1)");
  const QString menu = utf8("<p>Menü: crème brûlée</p>\n");
  const QByteArray with_menu = page + menu.toUtf8();
  // The editor's save, and the model's write over the file.
  const EncodedText saved = encode_text_file(read.text + menu, read.format);
  EXPECT_FALSE(saved.change.has_value());
  EXPECT_EQ(saved.bytes, with_menu);
  EXPECT_EQ(encoding_label(saved.format), "UTF-8 (declares ISO-8859-1)");
  const EncodedText written = encode_text_over_file(page, read.text + menu);
  EXPECT_FALSE(written.change.has_value());
  EXPECT_EQ(written.bytes, with_menu);

  const QByteArray latin_page = "<meta charset=\"iso-8859-1\">\n<p>caf\xe9</p>\n";
  const DecodedText latin = decode_text_file(latin_page);
  EXPECT_EQ(encoding_label(latin.format), "ISO-8859-1");
  EXPECT_EQ(encode_text_over_file(latin_page, latin.text + utf8("<p>crème</p>\n")).bytes,
            latin_page + "<p>cr\xe8me</p>\n");

  const DecodedText broken = decode_text_file("# coding: utf-8\nprint(\"caf\xe9\")\n");
  EXPECT_EQ(encoding_label(broken.format), "Windows-1252 (declares UTF-8)");
  EXPECT_EQ(broken.text, utf8("# coding: utf-8\nprint(\"café\")\n"));
}

// A Python file is saved as its coding line says, as python3 reads it: a
// Latin-1 file given a character Latin-1 cannot hold is saved in UTF-8 only
// with its coding line changed to name UTF-8 (the editor takes the same
// edit), and a coding line the user changed to utf-8 makes the save UTF-8
// (asked first: every letter beyond ASCII changes its bytes). Each file
// reopens as it was saved.
TEST(TextFileFormat, APythonFileIsSavedAsItsCodingLineSays) {
  const QByteArray latin = "# -*- coding: latin-1 -*-\nprint(\"caf\xe9 cr\xe8me\")\n";
  ASSERT_EQ(python_prints(latin), utf8("café crème\n"));
  const DecodedText read = decode_text_file(latin);
  EXPECT_EQ(encoding_label(read.format), "ISO-8859-1");

  QString typed = read.text;
  typed.replace(QStringLiteral("me\")"), utf8("me €\")"));
  const EncodedText to_utf8 = encode_text_file(typed, read.format);
  ASSERT_TRUE(to_utf8.change.has_value());
  EXPECT_EQ(to_utf8.change->written_as, "UTF-8");
  EXPECT_TRUE(to_utf8.change->declaration_updated);
  EXPECT_EQ(to_utf8.bytes, utf8("# -*- coding: utf-8 -*-\nprint(\"café crème €\")\n").toUtf8());
  EXPECT_EQ(python_prints(to_utf8.bytes), utf8("café crème €\n"));
  const FormatChangeQuestion question = format_change_question(QStringLiteral("pep263.py"), *to_utf8.change);
  EXPECT_TRUE(question.text.contains(
      QStringLiteral("Its coding line (line 1) named ISO-8859-1; saving changes it to name UTF-8")))
      << question.text.toStdString();
  ASSERT_TRUE(to_utf8.text_edit.has_value());
  QString in_editor = typed;
  in_editor.replace(to_utf8.text_edit->at, to_utf8.text_edit->size, to_utf8.text_edit->replacement);
  const DecodedText reopened = decode_text_file(to_utf8.bytes);
  EXPECT_EQ(reopened.text, in_editor) << "the editor holds what was written";
  EXPECT_EQ(encoding_label(reopened.format), "UTF-8");
  EXPECT_EQ(encoding_label(to_utf8.format), "UTF-8");

  QString declared_utf8 = read.text;
  declared_utf8.replace(QStringLiteral("latin-1"), QStringLiteral("utf-8"));
  const EncodedText edited = encode_text_file(declared_utf8, read.format);
  ASSERT_TRUE(edited.change.has_value());
  EXPECT_EQ(edited.change->kind, TextFormatChange::Kind::DeclaredEncoding);
  EXPECT_EQ(describe_format_change(*edited.change),
            "its coding line (line 1) names UTF-8, and it was read as ISO-8859-1");
  const FormatChangeQuestion asked = format_change_question(QStringLiteral("pep263.py"), *edited.change);
  EXPECT_EQ(asked.accept, "Save as UTF-8");
  EXPECT_FALSE(edited.text_edit.has_value());
  EXPECT_EQ(python_prints(edited.bytes), utf8("café crème\n"));
  const DecodedText reread = decode_text_file(edited.bytes);
  EXPECT_EQ(reread.text, declared_utf8);
  EXPECT_EQ(encoding_label(reread.format), "UTF-8");
  // Saved again as it now is, nothing is asked.
  EXPECT_FALSE(encode_text_file(reread.text, reread.format).change.has_value());
}

// A file that holds NUL bytes outside UTF-16 and UTF-32 is not text: a text
// written over it is refused, saying so; one in UTF-16 with its mark is
// text like any other.
TEST(TextFileFormat, AFileOfNulBytesIsNotText) {
  QByteArray binary;
  for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
  binary = binary + "MARK" + binary;
  const DecodedText read = decode_text_file_as_written(binary);
  EXPECT_EQ(read.format.nul_bytes, 2);
  const EncodedText refused = encode_text_over_file(binary, QString(read.text).replace(QStringLiteral("MARK"), "mark"));
  ASSERT_TRUE(refused.change.has_value());
  EXPECT_EQ(describe_format_change(*refused.change), "the file is not text (it holds 2 NUL bytes)");
  const QByteArray utf16 = QByteArray("\xff\xfe", 2) + QByteArray("a\0b\0", 4);
  EXPECT_EQ(decode_text_file(utf16).format.nul_bytes, 0);
  EXPECT_FALSE(encode_text_over_file(utf16, QStringLiteral("abc")).change.has_value());
}

TEST(TextFileFormat, AnUntitledBufferIsUtf8WithLineFeeds) {
  const EncodedText encoded = encode_text_file(utf8("ş\nx"), TextFileFormat{});
  EXPECT_EQ(encoded.bytes, utf8("ş\nx").toUtf8());
  EXPECT_FALSE(encoded.change.has_value());
  EXPECT_EQ(encoding_label(TextFileFormat{}), "UTF-8");
  EXPECT_EQ(line_ending_label(TextFileFormat{}), "LF");
}

}  // namespace
}  // namespace zelo::workspace
