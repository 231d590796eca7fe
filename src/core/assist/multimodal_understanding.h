#pragma once
// Reads one request made of text, optional images, optional code and an
// optional list of project files, by heuristics only: keyword tests on the
// text (Turkish and English intents, keywords, sentiment, complexity), fixed
// pixel-window scans of each image (dominant colours, dark button-like and
// bright input-like areas, varied text-like areas, regular code-like
// blocks), regular-expression metrics of the code, and extension counts of
// the files. The synthesis gives the main and secondary intents, the
// entities, a confidence and suggested next actions.
//
// Images arrive as Base64 text from outside; each is checked before it is
// decoded: Base64 text over 32 MB, a header that cannot be read, or more
// than 16 megapixels gives that image's error entry (the image still counts
// as given). Grey-scale and palette images have single-value pixels: they
// give colours but no window findings.
//
// Threads: any thread; the engine keeps no state besides its tables.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::assist {

struct MultiModalInput {
  QString text;
  QStringList images;  // Base64-encoded image files
  std::optional<QString> code_context;
  // Project information; "files" holds a list of file paths.
  std::optional<nlohmann::ordered_json> file_context;
  std::optional<nlohmann::ordered_json> metadata;  // carried, not read
};

struct UnderstandingResult {
  QString primary_intent;
  QStringList secondary_intents;
  // text_keywords, visual_elements, code_functions, code_classes, file_types
  nlohmann::ordered_json entities = nlohmann::ordered_json::object();
  nlohmann::ordered_json visual_elements = nlohmann::ordered_json::array();
  // language, functions, classes, complexity; an empty list without code.
  nlohmann::ordered_json code_elements = nlohmann::ordered_json::array();
  double confidence = 0.0;
  nlohmann::ordered_json suggested_actions = nlohmann::ordered_json::array();  // {type, description}
};

class MultiModalUnderstanding {
 public:
  static constexpr qsizetype kMaxBase64Bytes = 32 * 1024 * 1024;
  static constexpr qint64 kMaxPixels = 16'000'000;

  UnderstandingResult understand_multimodal(const MultiModalInput& input) const;

  // The parts, public for their tests.
  // keywords, sentiment, complexity, intent_scores (table order).
  nlohmann::ordered_json understand_text(const QString& text) const;
  // elements_found (one analysis or error entry per image) and the empty
  // layout_analysis, text_in_images, code_in_images, ui_components.
  nlohmann::ordered_json understand_images(const QStringList& images) const;
  // language, functions, classes, imports, complexity, patterns.
  nlohmann::ordered_json understand_code(const QString& code) const;
  // file_types and the empty project_structure, dependencies, recent_changes.
  nlohmann::ordered_json understand_files(const nlohmann::ordered_json& file_context) const;
  // The analysis of one Base64 image, or {"error": text}.
  nlohmann::ordered_json analyze_image(const QString& base64) const;
};

}  // namespace zelo::assist
