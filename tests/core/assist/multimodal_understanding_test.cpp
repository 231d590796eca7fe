/*
 * Checks the engine that reads a request from text, images and code and merges the findings into
 * one result. The helpers make base64 PNGs, either encoded by Qt from a painted image or put
 * together byte by byte when the header must declare a size the data does not have. Most tests
 * call one analyser alone to pin its rules; others go through understand_multimodal, where the
 * confidence is the mean over the kinds of input given. One test also measures the memory of the
 * process through /proc, which ties that measurement to Linux.
 */
#include "core/assist/multimodal_understanding.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include "core/assist/assist_engines.h"

namespace zelo::assist {
namespace {

using nlohmann::ordered_json;

// The buffer writes into the local byte array, which must therefore outlive it. PNG is lossless,
// so the engine sees exactly the pixels a test painted.
QString png_base64(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return QString::fromLatin1(bytes.toBase64());
}

QImage filled(int w, int h, QColor color, QImage::Format format = QImage::Format_RGB32) {
  QImage image(w, h, format);
  // A new QImage holds uninitialised memory, so without the fill the pixels would be arbitrary.
  image.fill(color);
  return image;
}

// The bitwise CRC-32 that PNG uses. The mask 0 - (crc & 1) is all ones when the low bit is set and
// zero otherwise, so the polynomial is applied without a branch. The cast to uint8_t matters where
// char is signed: a byte such as 0x89 would otherwise extend its sign and flip the upper 24 bits.
uint32_t crc32(const QByteArray& data) {
  uint32_t crc = 0xffffffffu;
  for (const char c : data) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores numbers with the highest byte first: 60000, or 0xEA60, becomes 00 00 EA 60.
QByteArray be32(uint32_t v) {
  QByteArray out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  return out;
}

// The length counts the body alone, while the checksum covers the type and the body. Mixing the
// two up gives a chunk that decoders reject as corrupt.
QByteArray chunk(const char* type, const QByteArray& body) {
  const QByteArray typed = QByteArray(type) + body;
  return be32(static_cast<uint32_t>(body.size())) + typed + be32(crc32(typed));
}

// A well-formed PNG header declaring a huge image, padded to ~300 bytes.
QByteArray huge_png_header(uint32_t width, uint32_t height) {
  // Width, height and the five bytes below make the 13 bytes of an IHDR body. Those five need
  // their explicit length, since a plain C string would end at the first zero byte.
  QByteArray ihdr = be32(width) + be32(height);
  ihdr += QByteArray("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray(240, '\0')) +
         chunk("IEND", {});
}

// Finds the line that starts with the field, such as "VmRSS:   1234 kB", and returns its number.
// The field must include the colon, or the first word left is ":" and the result is 0. Gives -1
// when the file cannot be opened or has no such line.
long status_kib(const char* field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').front().toLong();
  }
  return -1;
}

TEST(MultiModalUnderstandingTest, TextWithoutKeywordsIsAUiRequestOfNoConfidence) {
  const UnderstandingResult r = MultiModalUnderstanding().understand_multimodal({QStringLiteral("merhaba dünya")});
  EXPECT_EQ(r.primary_intent, "create_ui");
  EXPECT_TRUE(r.secondary_intents.isEmpty());
  EXPECT_DOUBLE_EQ(r.confidence, 0.0);
  EXPECT_EQ(r.suggested_actions, (ordered_json{{{"type", "generate_ui_code"}, {"description", "Generate UI component code"}},
                                               {{"type", "create_html"}, {"description", "Create HTML structure"}},
                                               {{"type", "create_css"}, {"description", "Create CSS styling"}}}));
  EXPECT_EQ(r.code_elements, ordered_json::array());
}

TEST(MultiModalUnderstandingTest, ErrorRequestInTurkish) {
  const MultiModalUnderstanding engine;
  const QString text = QStringLiteral("Bu kodda hata var, lütfen düzelt");
  const UnderstandingResult r = engine.understand_multimodal({text});
  EXPECT_EQ(r.primary_intent, "fix_error");
  // Two of the six fix_error keywords occur in the text, and with text as the sole input that
  // share is the whole confidence.
  EXPECT_NEAR(r.confidence, 2.0 / 6.0, 1e-12);
  EXPECT_EQ(r.suggested_actions[0]["type"], "analyze_error");
  EXPECT_EQ(r.suggested_actions.size(), 3u);
  const ordered_json understood = engine.understand_text(text);
  EXPECT_EQ(understood["sentiment"], "negative");
  // Stop words and three-letter words are dropped.
  EXPECT_EQ(understood["keywords"], (ordered_json{"kodda", "hata", "lütfen", "düzelt"}));
  EXPECT_EQ(r.entities["text_keywords"], understood["keywords"]);
}

TEST(MultiModalUnderstandingTest, SentimentAndComplexity) {
  const MultiModalUnderstanding engine;
  struct Case {
    const char* text;
    const char* sentiment;
    const char* complexity;
  };
  // Two positive words outweigh one negative, and one against one is neutral. For complexity, six
  // words are still simple and the twelve of the last row are moderate.
  const Case cases[] = {
      // "kötü" weighs double against one positive word.
      {"güzel ama kötü", "negative", "simple"},
      {"harika ve iyi ama sorun var", "positive", "simple"},
      {"güzel ama hata", "neutral", "simple"},
      {"bir iki üç dört beş altı yedi sekiz dokuz on on bir", "neutral", "moderate"},
  };
  for (const Case& c : cases) {
    // The texts hold Turkish letters in UTF-8. Read as Latin-1, "kötü" would become other
    // characters and match no word list.
    const ordered_json t = engine.understand_text(QString::fromUtf8(c.text));
    EXPECT_EQ(t["sentiment"], c.sentiment) << c.text;
    EXPECT_EQ(t["complexity"], c.complexity) << c.text;
  }
  const UnderstandingResult mixed =
      engine.understand_multimodal({QStringLiteral("yeni bir ekran ve form oluştur, hata ve sorun çöz")});
  EXPECT_EQ(mixed.primary_intent, "create_ui");  // 3/6 against 3/6: the first in table order
  // The intent that loses the tie is not dropped but listed as secondary.
  EXPECT_EQ(mixed.secondary_intents, QStringList{"fix_error"});
}

TEST(MultiModalUnderstandingTest, DominantColoursOfAFourColourImage) {
  // The 2,500 counted pixels are a quarter of the 10,000. Halving each side keeps the edges at 60
  // exact, which gives 30 x 30 red, 20 x 30 green, 30 x 20 blue and 20 x 20 = 400 white.
  QImage image(100, 100, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(0, 0, 60, 60, Qt::red);
  painter.fillRect(60, 0, 40, 60, Qt::green);
  painter.fillRect(0, 60, 60, 40, Qt::blue);
  painter.fillRect(60, 60, 40, 40, Qt::white);
  painter.end();
  const ordered_json a = MultiModalUnderstanding().analyze_image(png_base64(image));
  ASSERT_FALSE(a.contains("error")) << a.dump();
  // Red 900 of the 2,500 pixels; green and blue 600 each, green met first.
  EXPECT_EQ(a["dominant_colors"], (ordered_json{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}));
  EXPECT_EQ(a["size"], (ordered_json{100, 100}));
  EXPECT_EQ(a["mode"], "RGB");
  EXPECT_EQ(a["detected_elements"], ordered_json::array());
}

TEST(MultiModalUnderstandingTest, WindowScansFindDarkBrightVariedAndRegularAreas) {
  const MultiModalUnderstanding engine;
  // Window positions go in steps of 10 and stop before the image size minus the window size: 71 -
  // 60 = 11 allows x = 0 and 10, and 21 - 20 = 1 allows y = 0.
  const ordered_json dark = engine.analyze_image(png_base64(filled(71, 21, Qt::black)));
  // Windows of 60 x 20 at x = 0 and 10, y = 0.
  ASSERT_EQ(dark["ui_elements"].size(), 2u);
  EXPECT_EQ(dark["ui_elements"][1],
            (ordered_json{{"type", "button"}, {"position", {10, 0}}, {"size", {60, 20}}, {"color", {0, 0, 0}}}));
  EXPECT_EQ(dark["text_regions"], ordered_json::array());  // uniform: no variance

  // At 16 pixels high no 60 x 20 button window fits, so the single find comes from the scan for
  // bright areas.
  const ordered_json bright = engine.analyze_image(png_base64(filled(101, 16, Qt::white)));
  ASSERT_EQ(bright["ui_elements"].size(), 1u);
  EXPECT_EQ(bright["ui_elements"][0]["type"], "input");

  // Black and white stripes one pixel wide: high variance, no uniform column.
  QImage stripes(51, 11, QImage::Format_RGB32);
  for (int x = 0; x < 51; ++x) {
    for (int y = 0; y < 11; ++y) stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  }
  const ordered_json striped = engine.analyze_image(png_base64(stripes));
  ASSERT_EQ(striped["text_regions"].size(), 1u);
  EXPECT_GT(striped["text_regions"][0]["variance"].get<double>(), 0.3);

  // A uniform block: every row and column is regular.
  const ordered_json block = engine.analyze_image(png_base64(filled(81, 31, Qt::gray)));
  ASSERT_EQ(block["code_blocks"].size(), 1u);
  EXPECT_DOUBLE_EQ(block["code_blocks"][0]["structure_score"].get<double>(), 1.0);
}

TEST(MultiModalUnderstandingTest, SmallAndGreyImagesFindNothing) {
  const MultiModalUnderstanding engine;
  // One pixel short of a button window in each direction.
  const ordered_json small = engine.analyze_image(png_base64(filled(60, 20, Qt::black)));
  // An image of exactly the window's size is not scanned, because 60 - 60 = 0 leaves no position
  // before the end.
  EXPECT_EQ(small["ui_elements"], ordered_json::array());
  EXPECT_EQ(small["code_blocks"], ordered_json::array());

  // Grey-scale pixels are single values: colours, but no window findings.
  const ordered_json grey = engine.analyze_image(png_base64(filled(200, 100, QColor(0, 0, 0), QImage::Format_Grayscale8)));
  ASSERT_FALSE(grey.contains("error")) << grey.dump();
  EXPECT_EQ(grey["mode"], "L");
  EXPECT_EQ(grey["dominant_colors"], (ordered_json{{0, 0, 0}}));
  // Black at 200 x 100 is dark and large enough for button windows, so it is the single-channel
  // format, not the size, that gives empty lists.
  EXPECT_EQ(grey["ui_elements"], ordered_json::array());
  EXPECT_EQ(grey["code_blocks"], ordered_json::array());
}

TEST(MultiModalUnderstandingTest, HostileImagesGiveTheirErrorEntryWithoutDecoding) {
  const MultiModalUnderstanding engine;
  QByteArray valid;
  {
    QBuffer buffer(&valid);
    buffer.open(QIODevice::WriteOnly);
    // Half of these bytes are used below: the header is intact but the pixel data breaks off.
    filled(300, 300, Qt::blue).save(&buffer, "PNG");
  }
  // '!' is not in the base64 alphabet, so this long text holds nothing to decode.
  QString garbage(40 * 1024 * 1024, QLatin1Char('!'));
  const QByteArray huge = huge_png_header(60000, 60000);
  // 8 bytes of signature, 25 for IHDR, 252 for IDAT and 12 for IEND make 297, however large the
  // declared image.
  ASSERT_LT(huge.size(), 320);
  const QStringList images{
      QString::fromLatin1(huge.toBase64()),
      QString::fromLatin1(valid.left(valid.size() / 2).toBase64()),  // truncated
      garbage,
      QStringLiteral("bm90IGFuIGltYWdl"),  // "not an image"
  };
  // Must be read after the inputs exist: the 40 Mi characters of garbage take 80 MiB as 16-bit
  // units and belong to the baseline, not to the engine's growth.
  const long rss_before = status_kib("VmRSS:");
  {
    // Restart the peak-memory mark from the present use.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // QFile buffers the write, so it reaches the kernel when the file closes at the end of this
    // block, before the engine runs.
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
  }
  MultiModalInput input{QStringLiteral("ekran tasarla"), images};
  const UnderstandingResult r = engine.understand_multimodal(input);
  const long peak = status_kib("VmHWM:");
  const ordered_json& found = r.entities["visual_elements"];
  // Each image keeps an entry in its given place even when it fails, so index 0 below is the huge
  // header.
  ASSERT_EQ(found.size(), images.size());
  for (const auto& entry : found) EXPECT_TRUE(entry.contains("error")) << entry.dump();
  // The declared size in the message shows that the header was read and the image refused for its
  // dimensions.
  EXPECT_NE(found[0]["error"].get<std::string>().find("60000x60000"), std::string::npos);
  // Undecodable images still count as given: (2/6 + 0.8) / 2.
  EXPECT_NEAR(r.confidence, (2.0 / 6.0 + 0.8) / 2.0, 1e-12);
  // Where either reading failed, with -1, the limit is not checked. Both values are in KiB, so 50
  // * 1024 means 50 MiB.
  if (rss_before > 0 && peak > 0) {
    EXPECT_LT(peak - rss_before, 50 * 1024);
  }
}

TEST(MultiModalUnderstandingTest, CodeMetrics) {
  const MultiModalUnderstanding engine;
  struct Case {
    const char* why;
    const char* code;
    const char* language;
    int cyclomatic;
  };
  // The count starts at 1 and else adds nothing. In the second row "if" is found twice, once
  // inside "elif", and elif adds its own point: 1 + 2 + 1 = 4. The third row is 1 + if + && + || =
  // 4.
  const Case cases[] = {
      {"if and else", "if a:\n    pass\nelse:\n    pass\n", "python", 2},
      {"elif counts as if too", "if a:\n    pass\nelif b:\n    pass\n", "python", 4},
      {"operators", "if (a && b || c) { x(); }", "python", 4},
      {"c++", "#include <vector>\nint main() { std::cout << 1; }", "cpp", 1},
      {"javascript", "const a = 1;\nlet b = 2;\nfunction f() {}", "javascript", 1},
  };
  for (const Case& c : cases) {
    const ordered_json r = engine.understand_code(QString::fromUtf8(c.code));
    // The brace-style operators row has no mark of C++ or JavaScript and is reported as python.
    EXPECT_EQ(r["language"], c.language) << c.why;
    EXPECT_EQ(r["complexity"]["cyclomatic_complexity"], c.cyclomatic) << c.why;
  }
  const ordered_json py = engine.understand_code(
      "import os.path\nimport x from 'react'\nclass A(B):\n    def run(self):\n        for i in x:\n"
      "            while y: pass\n        try:\n            pass\n        except E:\n            raise\n"
      "class A:\n    def run(self): pass\n");
  // run and A are each defined twice in the snippet but listed once.
  EXPECT_EQ(py["functions"], (ordered_json{"run"}));
  EXPECT_EQ(py["classes"], (ordered_json{"A"}));
  // Both the word after "import" and the one after "from" are taken, the latter with its quotes.
  EXPECT_EQ(py["imports"], (ordered_json{"os.path", "x", "'react'"}));
  EXPECT_EQ(py["complexity"]["nested_loops"], 1);
  // Twelve lines of code, plus the empty one after the final newline.
  EXPECT_EQ(py["complexity"]["line_count"], 13);
  EXPECT_EQ(py["patterns"], (ordered_json{"error_handling"}));

  MultiModalInput input{QStringLiteral("fonksiyon ekle"), {}, QStringLiteral("def f():\n    pass\n")};
  input.file_context = ordered_json{{"files", {"a.py", "b.py", "Makefile", "x.tar.gz"}}};
  const UnderstandingResult r = engine.understand_multimodal(input);
  EXPECT_EQ(r.primary_intent, "implement_feature");
  // Text gives 0.5 and code 0.9. No image was given, so images do not enter the mean.
  EXPECT_NEAR(r.confidence, (0.5 + 0.9) / 2.0, 1e-12);
  EXPECT_EQ(r.code_elements["functions"], (ordered_json{"f"}));
  // Files are counted by their last suffix, and a name without a dot, such as Makefile, goes under
  // "unknown".
  EXPECT_EQ(r.entities["file_types"], (ordered_json{{"py", 2}, {"unknown", 1}, {"gz", 1}}));
}

TEST(MultiModalUnderstandingTest, TheFactoryBuildsTheEngine) {
  EXPECT_NE(AssistEngineFactory().make_multimodal_understanding(), nullptr);
}

}  // namespace
}  // namespace zelo::assist
