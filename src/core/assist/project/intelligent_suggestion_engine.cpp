/*
 * Ranks code suggestions for a cursor position by joining what a project scan says about the
 * codebase with what the text around the cursor shows. A request fetches the project context, from
 * a timed cache or a fresh analysis, and builds a cursor context of language, imports, variables
 * and enclosing names. Three producers then turn these into suggestions: completions, refactorings
 * and fixed hints per architecture style. The results are merged, sorted by a weighted score and
 * cut to a maximum. Live engines register themselves in a process-wide set, so that one call can
 * clear the cache in each of them.
 */
#include "core/assist/project/intelligent_suggestion_engine.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <set>

#include "core/assist/autocomplete/smart_completion_engine.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/services/app_services.h"

namespace zelo::assist::project {

namespace {

using common::make_regex;

// Weights of the three parts of a score. They add up to 0.7, so with parts between 0 and 1 a score
// stays at or below 0.7; only the order of scores matters here.
constexpr double kContextWeight = 0.3;
constexpr double kProjectWeight = 0.25;
constexpr double kPatternWeight = 0.15;

// Three pattern names per architecture style.
const std::vector<std::pair<const char*, std::vector<const char*>>>& pattern_library() {
  // The keys are compared exactly with the project's architecture_style; a style without a row
  // yields no hints.
  static const std::vector<std::pair<const char*, std::vector<const char*>>> rows{
      {"mvc", {"controller_method", "model_validation", "view_template"}},
      {"rest_api", {"endpoint_handler", "request_validation", "response_format"}},
      {"microservice", {"service_method", "data_transfer_object", "error_handling"}},
      {"component", {"component_lifecycle", "props_validation", "state_management"}},
      {"data_pipeline", {"data_transformation", "error_handling", "logging"}},
  };
  return rows;
}

// A number from 0 to 9999 without padding. Different texts can share one, so the ids built here
// also carry a readable part next to it.
QString id_hash(const QString& text) { return QString::number(qHash(text) % 10000u); }

bool is_script(const QString& language) {
  return language == QLatin1String("javascript") || language == QLatin1String("typescript") ||
         language == QLatin1String("react") || language == QLatin1String("react_typescript");
}

// Judges by the lowercased suffix alone, so "Main.PY" is python. For "unknown", and for the markup
// and style languages, the cursor context holds only text and position, with no imports, variables
// or enclosing names.
QString language_of(const QString& file_path) {
  static const std::pair<const char*, const char*> table[] = {
      {".py", "python"}, {".js", "javascript"}, {".ts", "typescript"}, {".jsx", "react"},
      {".tsx", "react_typescript"}, {".html", "html"}, {".css", "css"}, {".scss", "scss"}, {".sass", "sass"},
  };
  const QString extension = common::py_path_suffix(file_path).toLower();
  for (const auto& [ext, language] : table)
    if (extension == QLatin1String(ext)) return QString::fromLatin1(language);
  return QStringLiteral("unknown");
}

void add_distinct(QStringList& list, const QString& value) {
  if (!value.isEmpty() && !list.contains(value)) list << value;
}

// Returns the first capture group, or an empty string without a match. Callers treat empty as "no
// name here" and carry on.
QString captured_name(const QRegularExpression& re, const QString& line) {
  const auto m = common::re_match(re, line);
  return m.hasMatch() ? m.captured(1) : QString();
}

// Both limits are strict: a sum of exactly 1.0 is low and exactly 1.5 is medium. Confidence plays
// no part, so priority and score can rank two suggestions differently.
QString priority_for(double relevance, double awareness) {
  const double sum = relevance + awareness;
  if (sum > 1.5) return QStringLiteral("high");
  if (sum > 1.0) return QStringLiteral("medium");
  return QStringLiteral("low");
}

// Engines alive now, for clearing every cache when the settings change.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
// Holds plain pointers that own nothing. Access it only under registry_mutex(); each engine adds
// itself when constructed and removes itself when destroyed.
std::set<IntelligentSuggestionEngine*>& registry() {
  static std::set<IntelligentSuggestionEngine*> engines;
  return engines;
}

}  // namespace

double IntelligentSuggestion::score() const {
  return kContextWeight * context_relevance + kProjectWeight * project_awareness + kPatternWeight * confidence;
}

nlohmann::ordered_json IntelligentSuggestion::to_json() const {
  // Created explicitly as an array, so that a suggestion without related files is written as []
  // and not as null.
  nlohmann::ordered_json related = nlohmann::ordered_json::array();
  for (const QString& f : related_files) related.push_back(f.toStdString());
  // The ordered JSON type keeps the keys in the order written here. The score is not part of the
  // output.
  return {{"suggestion_id", suggestion_id.toStdString()},
          {"suggestion_type", suggestion_type.toStdString()},
          {"title", title.toStdString()},
          {"description", description.toStdString()},
          {"context_relevance", context_relevance},
          {"project_awareness", project_awareness},
          {"confidence", confidence},
          {"priority", priority.toStdString()},
          {"reasoning", reasoning.toStdString()},
          {"related_files", related},
          {"suggested_code", suggested_code.toStdString()},
          {"impact_assessment", impact_assessment.toStdString()}};
}

// Fills in only the sources left empty, so a caller can replace one and keep the defaults for the
// others. The clock is held as a pointer without ownership and must outlive the engine.
IntelligentSuggestionEngine::IntelligentSuggestionEngine(SuggestionSources sources, const common::Clock* clock)
    : sources_(std::move(sources)), clock_(clock ? clock : &common::system_clock()) {
  if (!sources_.project_context)
    sources_.project_context = [](const QString& path) { return understand_project_context(path); };
  if (!sources_.completions) sources_.completions = autocomplete::get_code_completions;
  if (!sources_.refactorings) sources_.refactorings = quality::get_refactoring_suggestions;
  // Registering comes last: if an earlier step throws, no pointer to a half-built engine stays in
  // the registry.
  std::lock_guard lock(registry_mutex());
  registry().insert(this);
}

// Waits while clear_all_context_caches() walks the registry. The members are destroyed only after
// this body ends, so that walk does not touch a dead engine.
IntelligentSuggestionEngine::~IntelligentSuggestionEngine() {
  std::lock_guard lock(registry_mutex());
  registry().erase(this);
}

void IntelligentSuggestionEngine::clear_context_cache() {
  std::lock_guard lock(cache_mutex_);
  context_cache_.clear();
}

// Takes the registry lock first and then each engine's cache lock. Code that holds a cache lock
// must not ask for the registry lock, or the two could deadlock.
void IntelligentSuggestionEngine::clear_all_context_caches() {
  std::lock_guard lock(registry_mutex());
  for (auto* engine : registry()) engine->clear_context_cache();
}

// Returns a copy of the cached context while it is younger than kCacheTimeout, otherwise analyses
// the project again. Two callers that miss at the same time both run the analysis, and the later
// one to finish replaces the entry. If the source throws, nothing is stored and the next call
// tries again.
ProjectContext IntelligentSuggestionEngine::project_context(const QString& project_path) {
  // Read before the analysis, so an entry's age includes the time spent producing it.
  const auto now = clock_->steady_now();
  {
    std::lock_guard lock(cache_mutex_);
    auto it = context_cache_.find(project_path);
    if (it != context_cache_.end() && now - it->second.second < kCacheTimeout) return *it->second.first;
  }
  // Analysed outside the lock: a clear meanwhile is not held up by it.
  auto context = std::make_shared<const ProjectContext>(sources_.project_context(project_path));
  std::lock_guard lock(cache_mutex_);
  context_cache_[project_path] = {context, now};
  return *context;
}

// Works on plain text without parsing. The incoming position counts code points, while QString
// indexes UTF-16 units, so it is clamped to the text and converted before use. Example: for
// "ab\ncd" and position 4, the line number is 1, the line starts at 3 and the prefix is "c".
CursorContext IntelligentSuggestionEngine::cursor_context(const QString& file_path, const QString& code,
                                                          int64_t cursor_position) {
  CursorContext c;
  c.file_path = file_path;
  c.language = language_of(file_path);
  const qsizetype cursor = common::cp_index_to_utf16(
      code, std::clamp<qsizetype>(static_cast<qsizetype>(cursor_position), 0, common::cp_length(code)));
  // Zero-based: the number of line breaks before the cursor. Splitting yields one more line than
  // there are breaks, even for empty text, so this index is valid in lines.
  c.line_number = static_cast<int>(QStringView(code).left(cursor).count(u'\n'));
  const QStringList lines = code.split(u'\n');
  const int n = static_cast<int>(lines.size());
  if (c.line_number < n) c.current_line = lines[c.line_number];
  // At offset 0 the line starts at 0 (a search from -1 would start at the
  // end of the text).
  const qsizetype line_start = cursor == 0 ? 0 : code.lastIndexOf(u'\n', cursor - 1) + 1;
  c.current_prefix = c.current_line.left(cursor - line_start);
  const int first = std::max(0, c.line_number - 3);
  const int last = std::min(n, c.line_number + 4);
  c.surrounding_code = lines.mid(first, last - first).join(u'\n');

  const bool python = c.language == QLatin1String("python");
  const bool script = is_script(c.language);
  if (python) {
    static const auto from = make_regex(R"(^from\s+(\S+)\s+import\b)");
    for (const QString& raw : lines) {
      const QString line = raw.trimmed();
      if (line.startsWith(QLatin1String("import "))) {
        // "import os, sys" adds "os" and "sys". An alias stays in the entry, so "import a as b" is
        // kept as "a as b".
        for (const QString& item : line.mid(7).split(u',')) add_distinct(c.imports, item.trimmed());
      } else if (line.startsWith(QLatin1String("from "))) {
        add_distinct(c.imports, captured_name(from, line));
      }
    }
  } else if (script) {
    static const auto import = make_regex(R"(import\s+.*?\s+from\s+['"]([^'"]+)['"])");
    // Records the quoted module path after "from", not the names bound by the import.
    for (const auto& m : common::re_find_all(import, code).matches) add_distinct(c.imports, m.captured(1));
  }

  const QString recent = lines.mid(std::max(0, c.line_number - 21), c.line_number - std::max(0, c.line_number - 21) + 1)
                             .join(u'\n');
  if (python) {
    // A word followed by an equals sign is taken, so a keyword argument such as key=1 adds "key"
    // as well.
    static const auto assigned = make_regex(R"((\w+)\s*=)");
    for (const auto& m : common::re_find_all(assigned, recent).matches) add_distinct(c.variables, m.captured(1));
  } else if (script) {
    static const auto declared = make_regex(R"((?:const|let|var)\s+(\w+)\s*=)");
    for (const auto& m : common::re_find_all(declared, recent).matches) add_distinct(c.variables, m.captured(1));
  }

  if (!python && !script) return c;
  static const auto def = make_regex(R"(def\s+(\w+)\s*\()");
  static const auto function = make_regex(R"(function\s+(\w+)\s*\()");
  static const auto binding = make_regex(R"((?:const|let|var)\s+(\w+)\s*=)");
  static const auto klass = make_regex(R"(class\s+(\w+))");
  const int top = std::min(c.line_number, n - 1);
  // Walks upwards from the cursor's own line to the nearest function header. Lines are trimmed
  // first, so indented methods match too.
  for (int i = top; i >= 0; --i) {
    const QString line = lines[i].trimmed();
    const bool far = c.line_number - i > 50;
    if (python) {
      if (line.startsWith(QLatin1String("def "))) {
        const QString name = captured_name(def, line);
        if (!name.isEmpty()) {
          c.current_function = name;
          break;
        }
      } else if (line.startsWith(QLatin1String("class "))) {
        // A class header above the cursor with no def in between means the cursor is in the class
        // body, so functions further up are not considered.
        break;
      }
    } else {
      if (line.contains(QLatin1String("function "))) {
        const QString name = captured_name(function, line);
        // An anonymous "function (" gives no name, and the search goes on upwards.
        if (!name.isEmpty()) {
          c.current_function = name;
          break;
        }
      } else if (line.contains(QLatin1String("=>"))) {
        // An arrow counts only on a line that also binds a name: "const add = (a, b) => a + b"
        // gives "add", while a bare callback is passed over.
        const QString name = captured_name(binding, line);
        if (!name.isEmpty()) {
          c.current_function = name;
          break;
        }
      }
      if (line.startsWith(QLatin1String("class ")) && far) break;
    }
  }
  for (int i = top; i >= 0; --i) {
    const QString line = lines[i].trimmed();
    const bool far = c.line_number - i > 50;
    if (line.startsWith(QLatin1String("class "))) {
      const QString name = captured_name(klass, line);
      if (!name.isEmpty()) {
        c.current_class = name;
        break;
      }
    }
    if (python && far && line.startsWith(QLatin1String("def "))) break;
    if (script && far && (line.startsWith(QLatin1String("function ")) || line.startsWith(QLatin1String("const "))))
      break;
  }
  return c;
}

// Asks the completion source about the snippet around the cursor, then rates each answer twice:
// awareness measures its fit with the project, relevance its fit with the cursor. The source's own
// confidence is passed on unchanged.
std::vector<IntelligentSuggestion> IntelligentSuggestionEngine::completions(const CursorContext& cursor,
                                                                            const ProjectContext& project) {
  // The cursor's line starts after the (up to three) lines above it.
  const int above = std::min(cursor.line_number, 3);
  int64_t line_start = 0;
  {
    qsizetype at = 0;
    for (int i = 0; i < above; ++i) at = cursor.surrounding_code.indexOf(u'\n', at) + 1;
    line_start = common::utf16_index_to_cp(cursor.surrounding_code, at);
  }
  auto found = sources_.completions(cursor.surrounding_code, line_start, cursor.file_path);
  // Cut before rating, so the source's order decides which completions are considered at all.
  if (found.size() > static_cast<size_t>(kMaxCompletions)) found.resize(kMaxCompletions);

  // How many files define each name.
  QHash<QString, int> definers;
  for (const auto& f : project.project_structure.files) {
    // A set per file, so a name that occurs several times in one file, or as both function and
    // class, counts once for that file.
    QSet<QString> names;
    for (const QString& n : f.functions) names.insert(n);
    for (const QString& n : f.classes) names.insert(n);
    for (const QString& n : names) definers[n] += 1;
  }
  const QString prefix = cursor.current_prefix.toLower();
  const QString function = cursor.current_function ? cursor.current_function->toLower() : QString();

  std::vector<IntelligentSuggestion> out;
  for (const auto& completion : found) {
    const QString text = completion.text;
    const QString lower = text.toLower();
    double awareness = 0.0;
    const bool in_stack = std::any_of(project.technology_stack.cbegin(), project.technology_stack.cend(),
                                      [&](const QString& t) { return lower.contains(t); });
    if (in_stack) awareness += 0.3;
    for (const QString& pattern : project.common_patterns) {
      const QStringList words = pattern.split(u' ', Qt::SkipEmptyParts);
      // A pattern adds 0.2 once, however many of its words occur in the text.
      if (std::any_of(words.cbegin(), words.cend(), [&](const QString& w) { return lower.contains(w.toLower()); }))
        awareness += 0.2;
    }
    // Grows by 0.1 per defining file up to three files; the lookup is case-sensitive. Example: a
    // stack match, one pattern and two defining files give 0.3 + 0.2 + 0.2 = 0.7.
    awareness += std::min(0.1 * definers.value(text), 0.3);
    awareness = std::min(awareness, 1.0);

    double relevance = 0.0;
    // An empty prefix, with the cursor at the start of a line, matches any text and gives the 0.4
    // to all completions alike.
    if (lower.startsWith(prefix)) relevance += 0.4;
    // The check for a current function is needed: without one the string is empty, and any text
    // contains an empty string.
    if (cursor.current_function && lower.contains(function)) relevance += 0.2;
    const bool imported = cursor.imports.contains(text);
    if (imported) relevance += 0.3;
    relevance = std::min(relevance, 1.0);

    QStringList reasons;
    if (imported) reasons << QStringLiteral("Matches imported module");
    if (in_stack) reasons << QStringLiteral("Part of project's %1 stack").arg(project.technology_stack.value(0));
    if (completion.type == QLatin1String("function") || completion.type == QLatin1String("method"))
      reasons << QStringLiteral("Function/method completion");

    IntelligentSuggestion s;
    // Passing both values in a single arg() call substitutes them in one pass, so a "%2" inside
    // the completion text is left as it is.
    s.suggestion_id = QStringLiteral("completion_%1_%2").arg(text, id_hash(text));
    s.suggestion_type = QStringLiteral("completion");
    s.title = QStringLiteral("Complete: %1").arg(text);
    s.description = QStringLiteral("Project-aware completion for %1").arg(text);
    s.context_relevance = relevance;
    s.project_awareness = awareness;
    s.confidence = completion.confidence;
    s.priority = priority_for(relevance, awareness);
    s.reasoning = reasons.isEmpty() ? QStringLiteral("Contextually relevant completion") : reasons.join(QStringLiteral("; "));
    s.suggested_code = text;
    out.push_back(std::move(s));
  }
  return out;
}

// Relevance and awareness are fixed at 0.7, so the priority comes out as medium (1.4) and only the
// source's confidence orders refactorings among themselves.
std::vector<IntelligentSuggestion> IntelligentSuggestionEngine::refactorings(const CursorContext& cursor,
                                                                             const ProjectContext& project) {
  auto found = sources_.refactorings(cursor.surrounding_code, cursor.file_path);
  if (found.size() > static_cast<size_t>(kMaxRefactorings)) found.resize(kMaxRefactorings);
  std::vector<IntelligentSuggestion> out;
  for (const auto& r : found) {
    IntelligentSuggestion s;
    s.suggestion_id = QStringLiteral("refactoring_%1_%2").arg(r.suggestion_id, id_hash(r.title));
    s.suggestion_type = QStringLiteral("refactoring");
    s.title = r.title;
    s.description = QStringLiteral("Context-aware refactoring: %1").arg(r.description);
    s.context_relevance = 0.7;
    s.project_awareness = 0.7;
    s.confidence = r.confidence;
    s.priority = priority_for(s.context_relevance, s.project_awareness);
    s.reasoning = QStringLiteral("Improves code quality in %1 architecture").arg(project.architecture_style);
    s.suggested_code = r.after_code;
    s.impact_assessment = QStringLiteral("Medium impact on code maintainability");
    out.push_back(std::move(s));
  }
  return out;
}

// Depends on the project alone, not on the cursor. The fixed values score 0.24 + 0.225 + 0.105 =
// 0.57, which puts hints above a refactoring even at confidence 1, with its 0.535.
std::vector<IntelligentSuggestion> IntelligentSuggestionEngine::pattern_hints(const ProjectContext& project) {
  std::vector<IntelligentSuggestion> out;
  const QString& style = project.architecture_style;
  for (const auto& [key, patterns] : pattern_library()) {
    if (style != QLatin1String(key)) continue;
    for (const char* name : patterns) {
      const QString pattern = QString::fromLatin1(name);
      IntelligentSuggestion s;
      s.suggestion_id = QStringLiteral("pattern_%1_%2").arg(pattern, id_hash(pattern));
      s.suggestion_type = QStringLiteral("pattern_suggestion");
      s.title = QStringLiteral("Apply %1 pattern").arg(pattern);
      s.description = QStringLiteral("Suggested %1 pattern for %2 architecture").arg(pattern, style);
      s.context_relevance = 0.8;
      s.project_awareness = 0.9;
      s.confidence = 0.7;
      // Set directly and not through priority_for(), which would return high for 0.8 + 0.9 = 1.7.
      s.priority = QStringLiteral("medium");
      // mid(0, 2) accepts a shorter list, so a stack with one name or none needs no special case.
      s.reasoning = QStringLiteral("This pattern is commonly used in %1 projects with %2")
                        .arg(style, project.technology_stack.mid(0, 2).join(QStringLiteral(", ")));
      s.suggested_code = QStringLiteral("# %1 pattern implementation").arg(pattern);
      out.push_back(std::move(s));
    }
  }
  return out;
}

// The project context comes first because all three producers read it. The order of appending
// matters too: the stable sort keeps it for equal scores, so completions come before refactorings
// and those before hints. The cut follows the sort, so the lowest scores are dropped.
std::vector<IntelligentSuggestion> IntelligentSuggestionEngine::generate_intelligent_suggestions(
    const QString& project_path, const QString& current_file, const QString& current_code, int64_t cursor_position) {
  const ProjectContext project = project_context(project_path);
  const CursorContext cursor = cursor_context(current_file, current_code, cursor_position);
  std::vector<IntelligentSuggestion> all = completions(cursor, project);
  auto refactor = refactorings(cursor, project);
  all.insert(all.end(), std::make_move_iterator(refactor.begin()), std::make_move_iterator(refactor.end()));
  auto hints = pattern_hints(project);
  all.insert(all.end(), std::make_move_iterator(hints.begin()), std::make_move_iterator(hints.end()));
  // Hints from similar files: no similar-file search exists, so none.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.score() > b.score(); });
  if (all.size() > static_cast<size_t>(kMaxSuggestions)) all.resize(kMaxSuggestions);
  return all;
}

// Constant-initialised, so the slot is ready even for code that runs while other static objects
// are still being set up.
constinit const services::SlotKey<IntelligentSuggestionEngine> kIntelligentSuggestionEngineSlot{
    "the intelligent suggestion engine"};

std::shared_ptr<IntelligentSuggestionEngine> get_intelligent_suggestion_engine() {
  return services::current().get(kIntelligentSuggestionEngineSlot,
                                 [] { return std::make_shared<IntelligentSuggestionEngine>(); });
}

// The temporary shared pointer keeps the engine alive until the call has returned.
std::vector<IntelligentSuggestion> generate_intelligent_suggestions(const QString& project_path,
                                                                    const QString& current_file,
                                                                    const QString& current_code,
                                                                    int64_t cursor_position) {
  return get_intelligent_suggestion_engine()->generate_intelligent_suggestions(project_path, current_file,
                                                                               current_code, cursor_position);
}

}  // namespace zelo::assist::project
