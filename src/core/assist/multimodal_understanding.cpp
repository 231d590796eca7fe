/*
 * Judges a request of text, images, code and a file list by fixed keyword lists, regular
 * expressions and pixel thresholds, and folds the findings into one result. understand_multimodal
 * leads through it: the text is analysed on each call, the other parts only when present, and then
 * the text scores choose the intent, from which confidence and suggested actions follow. The
 * methods are const and keep no findings between calls; word lists and compiled expressions are
 * local statics built on first use.
 */
#include "core/common/json_io.h"
#include "core/assist/multimodal_understanding.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "core/assist/learning/user_records.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/logging/log.h"

namespace zelo::assist {

using common::from_utf8;
using common::make_regex;
using common::RegexFlag;
using common::to_utf8;
using nlohmann::ordered_json;

namespace {

std::shared_ptr<spdlog::logger> multimodal_log() {
  static const auto logger = logging::get_logger("core.assist.multimodal");
  return logger;
}

// One intent and the words that speak for it. The score divides by the length of the list, so
// adding a keyword lowers the weight of the others.
struct Intent {
  const char* name;
  std::vector<const char*> keywords;
};

// The row order matters, because on equal scores the earlier row becomes the primary intent.
// "geliştir" alone gives implement_feature and generate_code 1/4 each, and implement_feature wins.
const std::vector<Intent>& intents() {
  static const std::vector<Intent> kIntents = {
      {"create_ui", {"oluştur", "tasarla", "arayüz", "button", "form", "ekran"}},
      {"fix_error", {"hata", "sorun", "düzelt", "çöz", "debug", "fix"}},
      {"implement_feature", {"özellik", "fonksiyon", "ekle", "geliştir"}},
      {"analyze_design", {"analiz et", "incele", "yorumla", "açıkla"}},
      {"generate_code", {"kod yaz", "implement et", "geliştir", "programla"}},
      {"optimize", {"iyileştir", "hızlandır", "optimize et", "daha iyi"}},
  };
  return kIntents;
}

ordered_json pair_of(int a, int b) { return ordered_json::array({a, b}); }

using Rgb = std::array<int, 3>;

// The pixels of an image as stored, first three channels, one row at a
// time; empty for images whose pixels are single values.
class PixelGrid {
 public:
  explicit PixelGrid(const QImage& image) : width_(image.width()), height_(image.height()) {
    switch (image.format()) {
      case QImage::Format_Indexed8:
      case QImage::Format_Grayscale8:
      case QImage::Format_Grayscale16:
      case QImage::Format_Alpha8:
      case QImage::Format_Mono:
      case QImage::Format_MonoLSB:
        // Leaves rgb_ null. usable() is then false and the window passes find nothing, while width
        // and height remain set.
        return;
      default:
        break;
    }
    rgb_ = image.convertToFormat(QImage::Format_RGB888);
  }
  bool usable() const { return !rgb_.isNull(); }
  int width() const { return width_; }
  int height() const { return height_; }
  // No bounds check: the grid must be usable and the point inside it. The format has three bytes
  // per pixel in the order red, green, blue; constScanLine accounts for the padding at row ends.
  Rgb at(int x, int y) const {
    const uchar* p = rgb_.constScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
  }

 private:
  int width_;
  int height_;
  QImage rgb_;
};

// Integer division drops the fraction in each channel: 10 and 13 average to 11. No pixels give
// black.
Rgb average(const std::vector<Rgb>& pixels) {
  if (pixels.empty()) return {0, 0, 0};
  std::array<long long, 3> sum{0, 0, 0};
  for (const Rgb& p : pixels) {
    for (int c = 0; c < 3; ++c) sum[c] += p[c];
  }
  const long long n = static_cast<long long>(pixels.size());
  return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
}

// The mean absolute distance from the average colour, divided by 255, not a squared variance. Half
// black and half white has average 127 and distances 127 and 128, which gives 0.5, about the top
// of the scale. The thresholds 0.1 and 0.3 used below are to be read against that.
double variance(const std::vector<Rgb>& pixels) {
  if (pixels.size() < 2) return 0.0;
  const Rgb avg = average(pixels);
  long long total = 0;
  for (const Rgb& p : pixels) {
    for (int c = 0; c < 3; ++c) total += std::abs(p[c] - avg[c]);
  }
  return static_cast<double>(total) / (static_cast<double>(pixels.size()) * 3.0 * 255.0);
}

double brightness(const Rgb& c) { return (c[0] + c[1] + c[2]) / 3.0; }

ordered_json rgb_json(const Rgb& c) { return ordered_json::array({c[0], c[1], c[2]}); }

// The caller keeps the window inside the image; the limits in each_window see to that.
std::vector<Rgb> window(const PixelGrid& grid, int x0, int y0, int w, int h) {
  std::vector<Rgb> pixels;
  pixels.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) pixels.push_back(grid.at(x, y));
  }
  return pixels;
}

// Calls `visit(x, y)` for every window position: from 0 while below the
// image size minus the window, at `step`.
template <class Visit>
void each_window(const PixelGrid& grid, int w, int h, int step, Visit visit) {
  // Without pixels there are no scan lines for the visitors to read.
  if (!grid.usable()) return;
  // The limit is exclusive. At width 100 a window of 60 with step 10 starts at 0, 10, 20 and 30
  // but not at 40, and an image exactly as large as the window gets no visit.
  for (int y = 0; y < grid.height() - h; y += step) {
    for (int x = 0; x < grid.width() - w; x += step) visit(x, y);
  }
}

// Counts the rows and columns that are nearly of one colour. In an 80 by 30 window there are 110
// lines and the share is doubled, so 34 even lines give 0.62 and pass the 0.6 limit of the caller.
// One flat colour would give 2 and is capped at 1.
double structure_score(const PixelGrid& grid, int x0, int y0, int w, int h) {
  int rows = 0;
  int columns = 0;
  std::vector<Rgb> line;
  for (int y = y0; y < y0 + h; ++y) {
    line.clear();
    for (int x = x0; x < x0 + w; ++x) line.push_back(grid.at(x, y));
    if (variance(line) < 0.1) ++rows;
  }
  for (int x = x0; x < x0 + w; ++x) {
    line.clear();
    for (int y = y0; y < y0 + h; ++y) line.push_back(grid.at(x, y));
    if (variance(line) < 0.1) ++columns;
  }
  return std::min(2.0 * (rows + columns) / (w + h), 1.0);
}

ordered_json dominant_colors(const QImage& image) {
  // Shrinking to 2500 pixels bounds the linear search below. The fast transformation picks
  // existing pixels instead of blending them, so the colours counted occur in the image. The
  // proportions don't matter for a tally.
  const QImage small =
      image.convertToFormat(QImage::Format_RGB888).scaled(50, 50, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  std::vector<std::pair<Rgb, int>> counts;
  for (int y = 0; y < small.height(); ++y) {
    const uchar* line = small.constScanLine(y);
    for (int x = 0; x < small.width(); ++x) {
      const Rgb c{line[3 * x], line[3 * x + 1], line[3 * x + 2]};
      // Only identical colours are counted together; two neighbouring shades are separate entries.
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == c; });
      if (it == counts.end()) {
        counts.emplace_back(c, 1);
      } else {
        ++it->second;
      }
    }
  }
  // Stable, so equally frequent colours stay in the order the scan met them, row by row.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  ordered_json out = ordered_json::array();
  for (size_t i = 0; i < counts.size() && i < 5; ++i) out.push_back(rgb_json(counts[i].first));
  return out;
}

QString mode_name(QImage::Format format) {
  switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      return QStringLiteral("1");
    case QImage::Format_Indexed8:
      return QStringLiteral("P");
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
      return QStringLiteral("L");
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBA64:
      return QStringLiteral("RGBA");
    // A format not listed above is reported as RGB.
    default:
      return QStringLiteral("RGB");
  }
}

// Python's str.count: non-overlapping occurrences.
int count_of(const QString& text, const QString& what) {
  int n = 0;
  // Steps past each hit, so "aaaa" holds "aa" twice. The search text must not be empty, or the
  // position would not advance and the loop would not end.
  for (qsizetype at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + what.size())) ++n;
  return n;
}

// Keeps the order of first appearance, which becomes the order in the output.
void add_unique(QStringList& list, const QString& item) {
  if (!list.contains(item)) list << item;
}

}  // namespace

// Works by substrings of the lower-cased text, so a keyword is also found with a suffix attached.
// Only the keyword list is cut at word boundaries.
ordered_json MultiModalUnderstanding::understand_text(const QString& text) const {
  const QString lower = common::py_lower(text);

  static const QRegularExpression word = make_regex(QStringLiteral("\\b[a-zA-ZğüşıöçİĞÜŞÖÇ]{3,}\\b"));
  static const QStringList kStopWords{"o", "bu", "ve", "ama", "ile", "ancak", "fakat", "şu", "için"};
  QStringList keywords;
  for (const QString& w : common::re_findall(word, lower, u"the request text")) {
    // The expression accepts three letters, but this drops those words too, so the shortest
    // keyword kept has four.
    if (kStopWords.contains(w) || w.size() <= 3) continue;
    add_unique(keywords, w);
  }

  static const QStringList kPositive{"güzel", "harika", "mükemmel", "başarılı", "iyi", "sev"};
  // "kötü" stands twice, so it weighs double.
  static const QStringList kNegative{"kötü", "hata", "sorun", "başarısız", "kötü", "beğenme"};
  int positive = 0;
  int negative = 0;
  // Each list entry counts once, however often the text repeats it. "iyi ama hata var, sorun" has
  // one positive and two negative hits and is negative; equal counts, also none at all, are
  // neutral.
  for (const QString& w : kPositive) positive += lower.contains(w) ? 1 : 0;
  for (const QString& w : kNegative) negative += lower.contains(w) ? 1 : 0;
  const char* sentiment = positive > negative ? "positive" : negative > positive ? "negative" : "neutral";

  const double words = static_cast<double>(common::py_split_whitespace(text).size());
  // The split yields at least one part, so the ratio has no zero divisor. A closing full stop adds
  // an empty part: three words and a full stop give 3 / 2 = 1.5.
  const double sentences = static_cast<double>(text.split(QLatin1Char('.')).size());
  const double ratio = words / sentences;
  const char* complexity = ratio < 10 ? "simple" : ratio < 20 ? "moderate" : "complex";

  ordered_json scores = ordered_json::object();
  for (const Intent& intent : intents()) {
    int hits = 0;
    for (const char* k : intent.keywords) hits += lower.contains(QString::fromUtf8(k)) ? 1 : 0;
    // The share of the intent's keywords found: "button ve form" hits two of six for create_ui and
    // scores 0.33.
    scores[intent.name] = std::min(static_cast<double>(hits) / static_cast<double>(intent.keywords.size()), 1.0);
  }
  return ordered_json{{"keywords", common::text_list_json(keywords)},
                      {"sentiment", sentiment},
                      {"complexity", complexity},
                      {"intent_scores", std::move(scores)}};
}

// Failures come back as an object with the single key "error", which understand_images tests for;
// nothing is thrown for a bad image. The checks run from cheap to costly: text length, declared
// size, then decoding.
ordered_json MultiModalUnderstanding::analyze_image(const QString& base64) const {
  // Outside input: its size is checked before anything is decoded.
  if (base64.size() > kMaxBase64Bytes) {
    return ordered_json{{"error", "image data too large (over 32 MB of Base64 text)"}};
  }
  // Qt skips characters that are not Base64, so malformed text shows up below as an image that
  // cannot be identified. The buffer reads from these bytes without owning them, so they must
  // outlive it.
  QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Asks for the size before the pixels are decoded. A format that cannot tell its size in advance
  // is refused as well.
  const QSize declared = reader.size();
  if (!declared.isValid()) {
    return ordered_json{{"error", "cannot identify image file: " + to_utf8(reader.errorString())}};
  }
  // Widened before multiplying, because the product of two int sizes can overflow.
  if (static_cast<qint64>(declared.width()) * declared.height() > kMaxPixels) {
    return ordered_json{{"error", "image too large: " + std::to_string(declared.width()) + "x" +
                                      std::to_string(declared.height()) + " pixels (at most 16 megapixels)"}};
  }
  QImage image;
  // A valid header does not promise valid pixel data, so decoding has its own error.
  if (!reader.read(&image) || image.isNull()) {
    return ordered_json{{"error", "image could not be decoded: " + to_utf8(reader.errorString())}};
  }

  // The four passes below share this grid. Each window that meets a test becomes an entry of its
  // own, and overlapping hits are not merged, so one area can appear many times.
  const PixelGrid grid(image);
  ordered_json buttons = ordered_json::array();
  ordered_json inputs = ordered_json::array();
  ordered_json texts = ordered_json::array();
  ordered_json blocks = ordered_json::array();
  each_window(grid, 60, 20, 10, [&](int x, int y) {
    const Rgb avg = average(window(grid, x, y, 60, 20));
    // The mean brightness alone decides: below 128 is a button, above it an input in the next
    // pass, and exactly 128 is neither.
    if (brightness(avg) < 128) {
      buttons.push_back({{"type", "button"}, {"position", pair_of(x, y)}, {"size", pair_of(60, 20)}, {"color", rgb_json(avg)}});
    }
  });
  // A plain white image of 200 by 100 has 10 start columns and 9 start rows here and so reports 90
  // inputs.
  each_window(grid, 100, 15, 10, [&](int x, int y) {
    const Rgb avg = average(window(grid, x, y, 100, 15));
    if (brightness(avg) > 128) {
      inputs.push_back({{"type", "input"}, {"position", pair_of(x, y)}, {"size", pair_of(100, 15)}, {"color", rgb_json(avg)}});
    }
  });
  each_window(grid, 50, 10, 5, [&](int x, int y) {
    const double v = variance(window(grid, x, y, 50, 10));
    // Needs strong contrast, since the measure tops out near 0.5.
    if (v > 0.3) {
      texts.push_back({{"type", "text"}, {"position", pair_of(x, y)}, {"size", pair_of(50, 10)}, {"variance", v}});
    }
  });
  // The costliest test, as each window is read once by rows and once by columns; the step of 15
  // keeps the number of windows down.
  each_window(grid, 80, 30, 15, [&](int x, int y) {
    const double score = structure_score(grid, x, y, 80, 30);
    if (score > 0.6) {
      blocks.push_back(
          {{"type", "code_block"}, {"position", pair_of(x, y)}, {"size", pair_of(80, 30)}, {"structure_score", score}});
    }
  });
  // Buttons come first, then inputs, each group in scan order.
  ordered_json ui = std::move(buttons);
  for (auto& input : inputs) ui.push_back(std::move(input));
  return ordered_json{{"size", pair_of(image.width(), image.height())},
                      {"mode", to_utf8(mode_name(image.format()))},
                      {"detected_elements", ordered_json::array()},
                      {"dominant_colors", dominant_colors(image)},
                      {"ui_elements", std::move(ui)},
                      {"text_regions", std::move(texts)},
                      {"code_blocks", std::move(blocks)}};
}

ordered_json MultiModalUnderstanding::understand_images(const QStringList& images) const {
  ordered_json found = ordered_json::array();
  for (qsizetype i = 0; i < images.size(); ++i) {
    ordered_json analysis = analyze_image(images[i]);
    if (analysis.contains("error")) {
      multimodal_log()->warn("Error analyzing image {}: {}", i, analysis["error"].get<std::string>());
    }
    // A failed image keeps its place with its error object, so the entries match the input images
    // by position.
    found.push_back(std::move(analysis));
  }
  return ordered_json{{"elements_found", std::move(found)},
                      {"layout_analysis", ordered_json::object()},
                      {"text_in_images", ordered_json::array()},
                      {"code_in_images", ordered_json::array()},
                      {"ui_components", ordered_json::array()}};
}

ordered_json MultiModalUnderstanding::understand_code(const QString& code) const {
  struct Language {
    const char* name;
    std::vector<QRegularExpression> patterns;
  };
  // Compiles without regard to case. It serves the static tables below, so its work is done on the
  // first call.
  auto ci = [](const char* p) { return make_regex(QString::fromLatin1(p), RegexFlag::IgnoreCase); };
  static const std::vector<Language> kLanguages = {
      {"python", {ci(R"(import\s+\w+)"), ci(R"(def\s+\w+\s*\()"), ci(R"(class\s+\w+\s*:)")}},
      {"javascript", {ci(R"(function\s+\w+\s*\()"), ci(R"(const\s+\w+\s*=)"), ci(R"(let\s+\w+\s*=)")}},
      {"html", {ci("<html"), ci("<div"), ci("<span"), ci("<body")}},
      {"css", {ci(R"(\.+\s*\{)"), ci("@media"), ci(R"(#[a-zA-Z-]+\s*\{)")}},
      {"java", {ci(R"(public\s+class)"), ci(R"(import\s+java\.)"), ci(R"(system\.out\.println)")}},
      {"cpp", {ci(R"(#include\s*<)"), ci("std::"), ci(R"(cout\s*<<)")}},
  };
  // Python is the answer when nothing matches. The comparison is strict, so on a tie the earlier
  // row stays.
  const char* language = "python";
  int best = 0;
  for (const Language& l : kLanguages) {
    int score = 0;
    // A pattern adds one however often it matches. "import java.util.List; public class A {" gives
    // python 1 for the import and java 2, so java wins.
    for (const auto& re : l.patterns) score += common::re_search(re, code, 0, u"the code").hasMatch() ? 1 : 0;
    if (score > best) {
      best = score;
      language = l.name;
    }
  }

  // Unlike the language patterns, these four are case-sensitive. Group 1 is the part that is
  // collected.
  static const QRegularExpression function_re = make_regex(R"((?:def|function)\s+([a-zA-Z_][a-zA-Z0-9_]*)\s*\()");
  static const QRegularExpression class_re = make_regex(R"(class\s+([a-zA-Z_][a-zA-Z0-9_]*)\s*(?:[:(]|\{))");
  static const QRegularExpression import_re = make_regex(R"(import\s+([\w.]+))");
  static const QRegularExpression from_re = make_regex(R"(import\s+.*?\s+from\s+(['"][^'"]*['"]))");
  auto captures = [&](const QRegularExpression& re, QStringList& into) {
    // A name found several times is listed once, so the counts below are of distinct names.
    for (const auto& m : common::re_find_all(re, code, u"the code").matches) add_unique(into, m.captured(1));
  };
  QStringList functions;
  QStringList classes;
  QStringList imports;
  captures(function_re, functions);
  captures(class_re, classes);
  // Both import expressions fill one list. From import React from 'react' the first takes React
  // and the second takes 'react' with its quotes.
  captures(import_re, imports);
  captures(from_re, imports);

  // The line count is one more than the number of newlines, so a final newline counts as a further
  // line.
  const QStringList lines = code.split(QLatin1Char('\n'));
  int max_length = 0;
  int nested = 0;
  int cyclomatic = 1;
  static const QStringList kBranches{"if", "elif", "for", "while", "case", "catch", "&&", "||"};
  for (const QString& line : lines) {
    // Measured in code points: a character outside the basic plane is one, where QString's size
    // would say two.
    max_length = std::max(max_length, static_cast<int>(line.toStdU32String().size()));
    const QString lower = common::py_lower(line);
    // The highest number of these words on one line, matched as substrings; indentation and blocks
    // are not followed. "for a in x: for b in y" gives 2.
    nested = std::max(nested, count_of(lower, QStringLiteral("for")) + count_of(lower, QStringLiteral("while")) +
                                  count_of(lower, QStringLiteral("do")));
    // Starts from 1 for code without branches and adds each occurrence as a substring. The single
    // line "if (a && b)" gives 1 + 1 + 1 = 3.
    for (const QString& b : kBranches) cyclomatic += count_of(lower, b);
  }
  const ordered_json complexity{{"line_count", lines.size()},
                                {"function_count", functions.size()},
                                {"class_count", classes.size()},
                                {"import_count", imports.size()},
                                {"max_line_length", max_length},
                                {"nested_loops", nested},
                                {"cyclomatic_complexity", cyclomatic}};

  // A tag needs just one hit anywhere in the code, and the words also match inside longer names:
  // updateView sets database_operations. The tags come out in table order.
  static const std::vector<std::pair<const char*, QRegularExpression>> kPatterns = {
      {"error_handling", ci("(try|catch|except|throw|raise)")},
      {"database_operations", ci("(select|insert|update|delete|create|drop)")},
      {"api_calls", ci(R"((\.get\(|\.post\(|\.put\(|\.delete\())")},
      {"async_operations", ci("(async|await|promise|callback)")},
      {"security_patterns", ci("(hash|encrypt|decrypt|auth|token|jwt)")},
      {"design_patterns", ci("(singleton|factory|observer|strategy|decorator)")},
  };
  ordered_json patterns = ordered_json::array();
  for (const auto& [name, re] : kPatterns) {
    if (common::re_search(re, code, 0, u"the code").hasMatch()) patterns.push_back(name);
  }
  return ordered_json{{"language", language},           {"functions", common::text_list_json(functions)},
                      {"classes", common::text_list_json(classes)},  {"imports", common::text_list_json(imports)},
                      {"complexity", complexity},       {"patterns", std::move(patterns)}};
}

ordered_json MultiModalUnderstanding::understand_files(const ordered_json& file_context) const {
  ordered_json types = ordered_json::object();
  // The key is tested before it is read, because operator[] on a const object requires it to
  // exist.
  if (file_context.is_object() && file_context.contains("files") && file_context["files"].is_array()) {
    for (const auto& path : file_context["files"]) {
      // Entries that are not text are passed over and don't appear in the counts.
      if (!path.is_string()) continue;
      const std::string ext = to_utf8(learning::path_extension(from_utf8(path.get_ref<const std::string&>())));
      // Starts from 0 for a new extension: a.py, b.py and README give py 2 and unknown 1.
      types[ext] = types.value(ext, 0) + 1;
    }
  }
  return ordered_json{{"file_types", std::move(types)},
                      {"project_structure", ordered_json::object()},
                      {"dependencies", ordered_json::array()},
                      {"recent_changes", ordered_json::array()}};
}

// Runs the analyses that apply and combines them. An optional left empty marks a part that was not
// supplied, which decides both the fallback values in the entities and the factors of the
// confidence.
UnderstandingResult MultiModalUnderstanding::understand_multimodal(const MultiModalInput& input) const {
  multimodal_log()->info("🧠 Processing multi-modal input...");
  const ordered_json text = understand_text(input.text);
  std::optional<ordered_json> images;
  if (!input.images.isEmpty()) images = understand_images(input.images);
  std::optional<ordered_json> code;
  // An empty code text is treated like a missing one, so it does not raise the confidence.
  if (input.code_context && !input.code_context->isEmpty()) code = understand_code(*input.code_context);
  std::optional<ordered_json> files;
  if (input.file_context && !input.file_context->empty()) files = understand_files(*input.file_context);

  UnderstandingResult result;
  const ordered_json& scores = text["intent_scores"];
  // Starts below zero so that the first intent is taken even with score 0. A text without any
  // keyword thus ends as create_ui with a best score of 0.
  double best = -1.0;
  for (const auto& [name, score] : scores.items()) {
    if (score.get<double>() > best) {
      best = score.get<double>();
      result.primary_intent = from_utf8(name);
    }
  }
  for (const auto& [name, score] : scores.items()) {
    // One hit in a list of four is 0.25 and stays out; two in a list of six are 0.33 and count.
    if (from_utf8(name) != result.primary_intent && score.get<double>() > 0.3) result.secondary_intents << from_utf8(name);
  }

  // Walked here first, because the entities below take the list over by move.
  ordered_json found = images ? (*images)["elements_found"] : ordered_json::array();
  for (const auto& analysis : found) {
    // A failed image holds only its error.
    if (!analysis.contains("detected_elements")) continue;
    for (const auto& element : analysis["detected_elements"]) result.visual_elements.push_back(element);
  }
  result.entities = ordered_json{{"text_keywords", text["keywords"]},
                                 {"visual_elements", std::move(found)},
                                 {"code_functions", code ? (*code)["functions"] : ordered_json::array()},
                                 {"code_classes", code ? (*code)["classes"] : ordered_json::array()},
                                 {"file_types", files ? (*files)["file_types"] : ordered_json::object()}};
  if (code) {
    result.code_elements = ordered_json{{"language", (*code)["language"]},
                                        {"functions", (*code)["functions"]},
                                        {"classes", (*code)["classes"]},
                                        {"complexity", (*code)["complexity"]}};
  }

  // The mean of the best text score and a fixed value for each kind of input present. A score of
  // 0.5 with images and code gives (0.5 + 0.8 + 0.9) / 3 = 0.73; text alone keeps 0.5. Files add
  // no factor.
  std::vector<double> factors{best};
  if (images) factors.push_back(0.8);
  if (code) factors.push_back(0.9);
  double sum = 0.0;
  for (double f : factors) sum += f;
  result.confidence = sum / static_cast<double>(factors.size());

  auto action = [&](const char* type, const char* description) {
    result.suggested_actions.push_back({{"type", type}, {"description", description}});
  };
  // Three intents bring their own steps. analyze_design, generate_code and optimize have no branch
  // and add none here.
  if (result.primary_intent == QLatin1String("create_ui")) {
    action("generate_ui_code", "Generate UI component code");
    action("create_html", "Create HTML structure");
    action("create_css", "Create CSS styling");
  } else if (result.primary_intent == QLatin1String("fix_error")) {
    action("analyze_error", "Analyze the error");
    action("suggest_fix", "Suggest code fixes");
    action("debug_code", "Debug the problematic code");
  } else if (result.primary_intent == QLatin1String("implement_feature")) {
    action("generate_feature_code", "Generate feature implementation");
    action("create_tests", "Create unit tests");
    action("update_documentation", "Update documentation");
  }
  for (const auto& element : result.visual_elements) {
    const std::string type = element.value("type", "");
    if (type == "button") action("create_button", "Create button component");
    if (type == "input") action("create_input", "Create input field");
  }
  return result;
}

}  // namespace zelo::assist
