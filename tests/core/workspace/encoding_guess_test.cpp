// Short files as this application's users have them, in Turkish and
// Western single-byte encodings (written by the system's iconv, not by the
// code under test): each opens with the right letters, and letters typed
// into it are saved in its own encoding with every other byte unchanged,
// as iconv reads the saved file back. Then the choice itself, rule by rule,
// against the guesses a detector makes on a few words.
#include "core/workspace/encoding_guess.h"

#include <QStringList>
#include <gtest/gtest.h>

#include "core/workspace/file_manager.h"
#include "core/workspace/loaded_file_record.h"
#include "core/workspace/text_file_format.h"
#include "support/iconv.h"
#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

QByteArray from_utf8(const char* to, const QString& text) { return test::iconv_from_utf8(to, text); }
QString to_utf8(const char* from, const QByteArray& bytes) { return test::iconv_to_utf8(from, bytes); }

const QString kTurkishTyped = utf8("ş ğ ı İ");
const QString kWesternTyped = utf8("ñ é");

struct Sample {
  QString text;
  // iconv's name of the encoding the file is written in.
  const char* written_in;
  // The encoding the editor shows and saves in.
  const char* shown;
  QString typed;
  // ASCII before the text, as a long file has it.
  qsizetype ascii_before = 0;
};

std::vector<Sample> samples() {
  std::vector<Sample> all;
  // Every Turkish letter alone and in words, in both Turkish encodings:
  // the six letters Western sets do not have, the three they share.
  const char* turkish[] = {
      "ş", "ğ", "ı", "İ", "Ş", "Ğ", "ç", "ö", "ü", "şişe", "dağ", "ılık", "İstanbul", "Şubat", "YAĞMUR",
      "çiçek", "göz", "üzüm", "# şifre", "# şifre doğru mu? ışık", "print(\"Güle güle\")", "öneri", "üç",
  };
  for (const char* encoding : {"WINDOWS-1254", "ISO-8859-9"}) {
    for (const char* text : turkish) all.push_back({utf8(text), encoding, "Windows-1254", kTurkishTyped});
  }
  for (const char* encoding : {"WINDOWS-1252", "ISO-8859-1"}) {
    for (const char* text : {"año nuevo", "café", "Grüße", "naïve"})
      all.push_back({utf8(text), encoding, "Windows-1252", kWesternTyped});
  }
  for (const char* text : {"€ 5", "“quoted”", "don’t"})
    all.push_back({utf8(text), "WINDOWS-1252", "Windows-1252", kWesternTyped});
  // Typed € and curly quotes are Windows characters too.
  all.push_back({utf8("fiyatı"), "WINDOWS-1254", "Windows-1254", utf8(" “10 €”")});
  all.push_back({utf8("café"), "WINDOWS-1252", "Windows-1252", utf8(" “5 €”")});
  // A byte in 0x80-0x9F the Windows encoding has no character for: the
  // ISO one, which reads it as the control character it is.
  all.push_back({utf8("şişe \u008e"), "ISO-8859-9", "ISO-8859-9", kTurkishTyped});
  all.push_back({utf8("café \u0081"), "ISO-8859-1", "ISO-8859-1", kWesternTyped});
  // Long files whose first MiB, and first ten, are ASCII.
  for (const qsizetype before : {qsizetype{1} << 20, qsizetype{10} << 20}) {
    all.push_back({utf8("ağaç şişe"), "WINDOWS-1254", "Windows-1254", kTurkishTyped, before});
    all.push_back({utf8("año nuevo"), "ISO-8859-1", "Windows-1252", kWesternTyped, before});
  }
  return all;
}

// Lines of ASCII, at least `size` bytes of them.
QByteArray ascii_lines(qsizetype size) {
  const QByteArray line = "    total = total + value  # plain ASCII line\n";
  return line.repeated(static_cast<int>(size / line.size() + 1));
}

SystemMemory plenty_of_memory() { return make_system_memory(1000, 600); }

class EncodingGuessTest : public test::TempProjectTest {
 protected:
  FileManager files{project.path(), [] { return plenty_of_memory(); }};
};

// Opened as the editor opens a file, typed into at the end, saved as the
// editor saves: iconv reads the saved bytes as the text plus what was typed.
TEST_F(EncodingGuessTest, TypedLettersAreSavedInTheFilesOwnEncoding) {
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.text.toStdString() + " in " + sample.written_in +
                 (sample.ascii_before ? " after " + std::to_string(sample.ascii_before) + " ASCII bytes" : ""));
    const QByteArray ascii = sample.ascii_before ? ascii_lines(sample.ascii_before) : QByteArray();
    const QByteArray original = ascii + from_utf8(sample.written_in, sample.text);
    const QString path = project.write(QStringLiteral("sample.txt"), original);

    const auto read = read_with_record(files, path);
    ASSERT_TRUE(read && read->record && read->record->format);
    EXPECT_TRUE(read->text == QString::fromLatin1(ascii) + sample.text)
        << "opened as: " << read->text.right(40).toStdString();
    EXPECT_EQ(encoding_label(*read->record->format), sample.shown);

    const EncodedText saved = encode_text_file(read->text + sample.typed, *read->record->format);
    EXPECT_FALSE(saved.change.has_value()) << "nothing to ask: " << describe_format_change(*saved.change).toStdString();
    EXPECT_EQ(encoding_label(saved.format), sample.shown) << "the status bar after the save";
    ASSERT_TRUE(files.write_file_bytes(path, saved.bytes));

    const QByteArray on_disk = project.read(QStringLiteral("sample.txt"));
    EXPECT_TRUE(on_disk.startsWith(original)) << "every byte before the typed text is as it was";
    const QString typed_back = to_utf8(sample.written_in, on_disk.mid(original.size()));
    EXPECT_EQ(typed_back, sample.typed);
    EXPECT_TRUE(to_utf8(sample.written_in, on_disk) == read->text + sample.typed);
  }
}

// Where the detector alone went wrong on a few words (short Turkish text as
// ISO-8859-3, -13, IBM852, even Cyrillic, Thai or Vietnamese), the rules
// decide; text of another script still gets the detector's name.
TEST(EncodingGuess, EachRuleInItsOrderOfTrust) {
  struct Case {
    const char* why;
    QByteArray bytes;
    const char* encoding;
    EncodingEvidence evidence;
    // What a declaration the bytes overrule names.
    const char* declared = "";
  };
  const auto in = [](const char* encoding, const char* text) { return from_utf8(encoding, utf8(text)); };
  const auto many = [](const QByteArray& line, int times) { return line.repeated(times); };
  const Case cases[] = {
      {"a byte-order mark first, whatever follows", "\xEF\xBB\xBF" + in("WINDOWS-1254", "şişe"), "UTF-8",
       EncodingEvidence::ByteOrderMark},
      {"UTF-8 before any single-byte reading", in("UTF-8", "şişe"), "UTF-8", EncodingEvidence::Utf8},
      {"mostly UTF-8, one stray byte", in("UTF-8", "ağaç şişe ") + "\xFE", "UTF-8", EncodingEvidence::MostlyUtf8},
      {"a detector named this print ISO-8859-3", in("WINDOWS-1254", "print(\"Güle güle\")"), "windows-1254",
       EncodingEvidence::TurkishLetters},
      {"... this word Cyrillic", in("WINDOWS-1254", "üç"), "windows-1254", EncodingEvidence::TurkishLetters},
      {"... this one Thai", in("WINDOWS-1254", "öneri"), "windows-1254", EncodingEvidence::TurkishLetters},
      {"... this one Vietnamese", in("WINDOWS-1254", "şiir"), "windows-1254", EncodingEvidence::TurkishLetters},
      {"Turkish words wholly in non-ASCII letters, fewer than make another script", in("WINDOWS-1254", "çığ üç"),
       "windows-1254", EncodingEvidence::TurkishLetters},
      {"only letters both share, all of them Turkish: \"Müller\" too", in("ISO-8859-1", "Müller"), "windows-1254",
       EncodingEvidence::TurkishLetters},
      {"a circumflexed loanword is Turkish", in("WINDOWS-1254", "hâlâ"), "windows-1254",
       EncodingEvidence::TurkishLetters},
      {"a letter Turkish does not write makes it Western", in("WINDOWS-1252", "Müller Grüße"), "windows-1252",
       EncodingEvidence::Western},
      {"one Turkish-only letter makes it Turkish: ð þ ý are rare in Western text",
       in("WINDOWS-1254", "café'de buluşalım"), "windows-1254", EncodingEvidence::TurkishLetters},
      {"no letters at all, only a euro sign", in("WINDOWS-1252", "€ 5"), "windows-1252", EncodingEvidence::Western},
      {"Cyrillic", in("WINDOWS-1251", "Привет мир, как дела? Всё хорошо."), "windows-1251",
       EncodingEvidence::OtherScript},
      {"Cyrillic comments in code",
       in("WINDOWS-1251", "def main():\n    # Запускает сервер и ждёт запросов\n    return serve(port)\n"),
       "windows-1251", EncodingEvidence::OtherScript},
      {"Cyrillic after ten MiB of ASCII: every line counts, wherever it is",
       ascii_lines(qsizetype{10} << 20) + in("WINDOWS-1251", "Привет мир, как дела?"), "windows-1251",
       EncodingEvidence::OtherScript},
      {"Greek", in("ISO-8859-7", "Καλημέρα κόσμε, τι κάνεις σήμερα;"), "ISO-8859-7", EncodingEvidence::OtherScript},
      {"Japanese", in("SHIFT_JIS", "こんにちは世界、元気ですか。日本語のテキストです。"), "Shift_JIS",
       EncodingEvidence::OtherScript},
      {"Chinese", in("GB18030", "你好世界，这是一个测试。我们今天去公园散步。"), "GB18030",
       EncodingEvidence::OtherScript},
      {"many Turkish words: letters in words with ASCII ones outnumber the rest",
       many(in("WINDOWS-1254", "üç çığ küçük düşüş ışık\n"), 50), "windows-1254", EncodingEvidence::TurkishLetters},
      {"a Python coding declaration before the letters' reading",
       in("ISO-8859-1", "# -*- coding: latin-1 -*-\nname = \"Müller\"\n"), "ISO-8859-1",
       EncodingEvidence::Declared},
      {"... on the second line, below a comment",
       in("WINDOWS-1254", "#!/usr/bin/env python\n# vim: set fileencoding=cp1254 :\nad = \"Müller\"\n"),
       "windows-1254", EncodingEvidence::Declared},
      {"... but not below code", in("WINDOWS-1252", "x = 1\n# coding: latin-1\ns = \"Grüße\"\n"), "windows-1252",
       EncodingEvidence::Western},
      {"... over ASCII alone", "# coding: latin-1\ns = 1\n", "ISO-8859-1", EncodingEvidence::Declared},
      {"... but well-formed UTF-8 with multi-byte letters is UTF-8 whatever it declares",
       "# coding: latin-1\ns = \"\xC3\xA9\"\n", "UTF-8", EncodingEvidence::Utf8, "ISO-8859-1"},
      {"a UTF-8 page under an old template's ISO-8859-1 meta",
       "<html><head><meta charset=\"iso-8859-1\"></head><p>caf\xC3\xA9</p></html>", "UTF-8",
       EncodingEvidence::Utf8, "ISO-8859-1"},
      {"a declared UTF-8 the bytes break is not believed", "# coding: utf-8\ns = \"caf\xE9 cr\xE8me\"\n",
       "windows-1252", EncodingEvidence::Western, "UTF-8"},
      {"... untrue when the encoding leaves a byte without a character",
       "# coding: cp1253\ns = \"\xFF\xE7\"\n", "windows-1252", EncodingEvidence::Western, "windows-1253"},
      {"... and never of an encoding that would not hold the declaration itself",
       "# coding: utf-16\n" + in("UTF-8", "s = \"şişe\"\n"), "UTF-8", EncodingEvidence::Utf8},
      {"an XML declaration", in("ISO-8859-9", "<?xml version=\"1.0\" encoding=\"ISO-8859-9\"?>\n<ad>çok</ad>\n"),
       "ISO-8859-9", EncodingEvidence::Declared},
      {"an HTML meta charset", in("ISO-8859-1", "<html><head><meta charset=\"iso-8859-1\"></head>Müller</html>"),
       "ISO-8859-1", EncodingEvidence::Declared},
      {"an HTML meta http-equiv content charset",
       in("WINDOWS-1253", "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1253\">\nγεια"),
       "windows-1253", EncodingEvidence::Declared},
      {"bytes Turkish leaves without a character (Ž ž) make it Western", in("WINDOWS-1252", "Žižek über Müller"),
       "windows-1252", EncodingEvidence::Western},
      {"one line of Cyrillic: whole words of letters Turkish does not write", in("WINDOWS-1251", "# привет\n"),
       "windows-1251", EncodingEvidence::OtherScript},
      {"one line of Greek: its accented letters read as capitals inside Cyrillic words",
       in("WINDOWS-1253", "# ναι, καλά\n"), "windows-1253", EncodingEvidence::OtherScript},
      {"a Western word of one letter alone decides nothing", in("WINDOWS-1252", "à la carte"), "windows-1252",
       EncodingEvidence::Western},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const EncodingGuess guess = guess_encoding(c.bytes);
    EXPECT_EQ(guess.encoding, c.encoding);
    EXPECT_EQ(static_cast<int>(guess.evidence), static_cast<int>(c.evidence));
    EXPECT_EQ(guess.declared, c.declared);
  }
}

}  // namespace
}  // namespace zelo::workspace
