/*
 * Tests each line of a text against a table of error patterns and adjusts a pattern's confidence
 * from feedback. The table starts with the built-ins and grows through add_new_pattern and
 * import_patterns, which both store through _store_locked; that call also opens the feedback
 * tracker without which learn_from_feedback does nothing. Patterns, trackers and the history of
 * runs share one mutex, and the methods ending in _locked expect it to be held. Patterns from
 * outside are compiled before they are stored, so an invalid one never reaches the table.
 */
#include "core/assist/quality/error_predictor.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/common/regex_factory.h"
#include "core/logging/qstring_format.h"
#include "core/services/app_services.h"

namespace zelo::assist::quality {

namespace {

// The texts are UTF-8 literals, so those with Turkish letters must be read with fromUtf8. The
// message stays here and is looked up by id, as ErrorPattern does not carry it.
struct Builtin {
  const char* id;
  const char* type;
  const char* severity;
  double confidence;
  const char* tip;
  QStringList examples;
  const char* pattern;
  const char* message;  // %1: the trimmed line
};

// Table order is the order of findings within a line, and ids must stay unique because lookups
// stop at the first match.
const std::vector<Builtin>& builtins() {
  static const std::vector<Builtin> table{
      {"unclosed_bracket", "syntax", "medium", 0.7, "Parantezleri kapatmayı unutmayın",
       {"function test(", "if (condition", "let obj = {"}, R"([\[\{\(][^)\]\}]*$)", "Kapatılmamış parantez: %1"},
      // Needs a line break inside one line, so it never matches a line.
      {"missing_semicolon", "syntax", "low", 0.6, "Satır sonuna noktalı virgül ekleyin",
       {"let x = 5", "console.log('hello')", "return true"}, R"(^[^;]*\n(?!\s*//|\s*\n|\s*\}))",
       "Eksik noktalı virgül: %1"},
      // A line with exactly one or exactly three quote characters.
      {"unclosed_string", "syntax", "high", 0.8, "String tırnaklarını kapatın",
       {"console.log(\"hello", "let text = 'test", "return \"value"},
       R"(^[^'"]*['"][^'"]*$|^[^'"]*['"][^'"]*['"][^'"]*['"][^'"]*$)", "Kapatılmamış string: %1"},
      {"invalid_assignment", "syntax", "medium", 0.5, "Atama operatörü (=) kullanın",
       {"let x 5", "const arr []", "var obj {}"}, R"(^\s*[a-zA-Z_]\w*\s*[^=]\s*[a-zA-Z_])", "Geçersiz atama: %1"},
      {"infinite_loop", "logic", "high", 0.6, "Loop condition'ını kontrol edin",
       {"for(let i=0; i<10; i++)", "while(true)"},
       R"(for\s*\(\s*let\s+\w+\s*=\s*0\s*;\s*\w+\s*[<>]\s*\d+\s*;\s*\w*\+\+.*\))", "Potansiyel sonsuz loop: %1"},
      {"null_reference", "logic", "medium", 0.4, "Null check ekleyin", {"obj.method()", "data.value", "user.name"},
       R"(\w+\.\w+\s*(?!\s*=\s*null\s*\|\|))", "Null reference riski: %1"},
      {"async_await_missing", "logic", "medium", 0.5, "Async function içinde kullanın",
       {"await fetch", "await data", "await result"}, R"(await\s+\w+\s*(?!\s*\(\s*\)))",
       "Async/await kullanım hatası: %1"},
  };
  return table;
}

// Matches by id alone, so a built-in whose expression was replaced keeps its message. Other ids
// get a general text made from the error type.
QString message_for(const ErrorPattern& p, const QString& line) {
  for (const auto& b : builtins()) {
    if (p.pattern_id == QLatin1String(b.id)) return QString::fromUtf8(b.message).arg(line.trimmed());
  }
  return QStringLiteral("Potansiyel %1 hatası").arg(p.error_type);
}

// Compiles a pattern that came from outside; an invalid one gives nothing.
std::optional<QRegularExpression> compile(const QString& pattern) {
  QRegularExpression re(common::translate_python_pattern(pattern), QRegularExpression::UseUnicodePropertiesOption);
  if (!re.isValid()) {
    spdlog::warn("Error pattern refused, not a valid regular expression: {} ({})", pattern, re.errorString());
    return std::nullopt;
  }
  re.optimize();
  return re;
}

QString text_of(const nlohmann::ordered_json& obj, const char* key) {
  // A missing key makes at throw. That exception and the one below both derive from
  // std::exception, which import_patterns catches to return false.
  const auto& v = obj.at(key);
  if (!v.is_string()) throw std::runtime_error(std::string("field is not text: ") + key);
  return QString::fromStdString(v.get<std::string>());
}

}  // namespace

nlohmann::ordered_json ErrorPrediction::to_json() const {
  return {{"line", line},
          {"column", column},
          {"error_type", error_type.toStdString()},
          {"severity", severity.toStdString()},
          {"confidence", confidence},
          {"message", message.toStdString()},
          {"prevention_tip", prevention_tip.toStdString()},
          {"pattern_id", pattern_id.toStdString()}};
}

ErrorPredictor::ErrorPredictor() {
  // Built-ins are added directly, not through _store_locked, so they start without a tracker and
  // feedback on their ids returns early until an import stores the same id.
  for (const auto& b : builtins()) {
    ErrorPattern p{b.id, b.type, QString::fromUtf8(b.pattern), b.severity, b.confidence, QString::fromUtf8(b.tip),
                   b.examples, 0.0};
    _patterns.push_back({p, common::make_regex(p.pattern)});
  }
}

std::vector<ErrorPrediction> ErrorPredictor::predict_errors(const QString& code) {
  std::lock_guard lock(_mutex);
  std::vector<ErrorPrediction> out;
  // Matching is per line, so an expression cannot span two lines. A text ending in a line break
  // gives one more, empty line.
  const QStringList lines = code.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    for (const auto& entry : _patterns) {
      const auto m = common::re_search(entry.regex, lines[i], 0, u"a predicted line");
      if (!m.hasMatch()) continue;
      const auto& p = entry.pattern;
      out.push_back({i + 1, static_cast<int>(m.capturedStart()), p.error_type, p.severity, p.confidence,
                     message_for(p, lines[i]), p.prevention_tip, p.pattern_id});
    }
  }
  const QString hash =
      QString::fromLatin1(QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Md5).toHex());
  _history.push_back({QDateTime::currentSecsSinceEpoch(), out, hash});
  return out;
}

std::vector<ErrorPrediction> ErrorPredictor::predict_code_errors(const QString& code, const QString&) {
  return predict_errors(code);
}

void ErrorPredictor::learn_from_feedback(const QString& pattern_id, bool was_correct) {
  std::lock_guard lock(_mutex);
  auto tracker = std::find_if(_trackers.begin(), _trackers.end(), [&](const auto& t) { return t.first == pattern_id; });
  if (tracker == _trackers.end()) return;
  auto& counts = tracker->second;
  ++counts.predicted;
  if (was_correct) ++counts.correct;
  Entry* entry = _find_locked(pattern_id);
  if (!entry) return;
  auto& p = entry->pattern;
  // A pattern at 0.5 judged right once has rate 1 and rises to 0.55. Three wrong verdicts then
  // give 1/2, 1/3 and 1/4: the first two lie between the thresholds and change nothing, the last
  // is below 0.3 and takes it back to 0.5.
  p.success_rate = static_cast<double>(counts.correct) / counts.predicted;
  if (p.success_rate > 0.8) {
    p.confidence = std::min(1.0, p.confidence + 0.05);
  } else if (p.success_rate < 0.3) {
    p.confidence = std::max(0.1, p.confidence - 0.05);
  }
}

AccuracyMetrics ErrorPredictor::get_accuracy_metrics() const {
  std::lock_guard lock(_mutex);
  AccuracyMetrics m;
  int correct = 0;
  // Weighted by the number of verdicts: 9 of 10 and 0 of 2 give 9/12 = 0.75, not the mean of the
  // two rates. Patterns without verdicts are left out of the list.
  for (const auto& [id, t] : _trackers) {
    m.total_predictions += t.predicted;
    correct += t.correct;
    if (t.predicted > 0) m.pattern_accuracies.emplace_back(id, static_cast<double>(t.correct) / t.predicted);
  }
  m.overall_accuracy = m.total_predictions > 0 ? static_cast<double>(correct) / m.total_predictions : 0.0;
  m.pattern_count = static_cast<int>(_patterns.size());
  return m;
}

std::optional<QString> ErrorPredictor::add_new_pattern(const QString& error_type, const QString& pattern,
                                                       const QString& severity, const QString& prevention_tip,
                                                       const QStringList& examples) {
  auto regex = compile(pattern);
  if (!regex) return std::nullopt;
  std::lock_guard lock(_mutex);
  // Numbered by table size, which counts the seven built-ins, so the first pattern added to a
  // fresh predictor is custom_7.
  const QString id = QStringLiteral("custom_%1").arg(_patterns.size());
  _store_locked({{id, error_type, pattern, severity, 0.5, prevention_tip, examples, 0.0}, *regex});
  return id;
}

bool ErrorPredictor::improve_pattern(const QString& pattern_id, const QString& new_pattern,
                                     std::optional<double> new_confidence) {
  std::optional<QRegularExpression> regex;
  // An empty expression means keep the present one, so the confidence can be changed alone. An
  // invalid one returns before anything is touched, the confidence included.
  if (!new_pattern.isEmpty()) {
    regex = compile(new_pattern);
    if (!regex) return false;
  }
  std::lock_guard lock(_mutex);
  Entry* entry = _find_locked(pattern_id);
  if (!entry) return false;
  if (regex) {
    // Text and compiled form change together, or export_patterns would show an expression other
    // than the one in use. The tracker keeps its counts, unlike after an import.
    entry->pattern.pattern = new_pattern;
    entry->regex = *regex;
  }
  if (new_confidence) entry->pattern.confidence = std::clamp(*new_confidence, 0.1, 1.0);
  return true;
}

QString ErrorPredictor::export_patterns() const {
  std::lock_guard lock(_mutex);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& entry : _patterns) {
    const auto& p = entry.pattern;
    nlohmann::ordered_json examples = nlohmann::ordered_json::array();
    for (const auto& e : p.examples) examples.push_back(e.toStdString());
    out[p.pattern_id.toStdString()] = {{"error_type", p.error_type.toStdString()},
                                       {"pattern", p.pattern.toStdString()},
                                       {"severity", p.severity.toStdString()},
                                       {"confidence", p.confidence},
                                       {"prevention_tip", p.prevention_tip.toStdString()},
                                       {"examples", examples},
                                       {"success_rate", p.success_rate}};
  }
  // Indents by 2 and escapes non-ASCII letters, so the text is plain ASCII; the replace handler
  // substitutes invalid UTF-8 where dump would otherwise throw.
  return QString::fromStdString(out.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
}

// Entries are stored one by one: a bad third entry makes the result false, yet the first two stay
// in the table. Unknown ids are added, known ones replaced.
bool ErrorPredictor::import_patterns(const QString& patterns_json) {
  try {
    const auto doc = nlohmann::ordered_json::parse(patterns_json.toStdString());
    if (!doc.is_object()) throw std::runtime_error("patterns must be a JSON object");
    for (const auto& [key, value] : doc.items()) {
      ErrorPattern p;
      p.pattern_id = QString::fromStdString(key);
      p.error_type = text_of(value, "error_type");
      p.pattern = text_of(value, "pattern");
      p.severity = text_of(value, "severity");
      p.confidence = value.at("confidence").get<double>();
      p.prevention_tip = text_of(value, "prevention_tip");
      if (value.contains("examples")) {
        for (const auto& e : value.at("examples")) p.examples << QString::fromStdString(e.get<std::string>());
      }
      p.success_rate = value.contains("success_rate") ? value.at("success_rate").get<double>() : 0.0;
      auto regex = compile(p.pattern);
      if (!regex) throw std::runtime_error("invalid regular expression in " + key);
      // Held for one entry at a time, so a prediction on another thread may run between two
      // entries.
      std::lock_guard lock(_mutex);
      _store_locked({std::move(p), *regex});
    }
    return true;
  } catch (const std::exception& e) {
    spdlog::warn("Pattern import failed: {}", e.what());
    return false;
  }
}

std::vector<ErrorPattern> ErrorPredictor::patterns() const {
  std::lock_guard lock(_mutex);
  std::vector<ErrorPattern> out;
  for (const auto& entry : _patterns) out.push_back(entry.pattern);
  return out;
}

// Returns a copy, since the list may grow as soon as the lock is released.
std::vector<PredictionRun> ErrorPredictor::prediction_history() const {
  std::lock_guard lock(_mutex);
  return _history;
}

void ErrorPredictor::_store_locked(Entry entry) {
  // Copied first, because entry is moved from before the tracker lookup needs the id.
  const QString id = entry.pattern.pattern_id;
  if (Entry* existing = _find_locked(id)) {
    *existing = std::move(entry);
  } else {
    _patterns.push_back(std::move(entry));
  }
  auto tracker = std::find_if(_trackers.begin(), _trackers.end(), [&](const auto& t) { return t.first == id; });
  if (tracker == _trackers.end()) {
    _trackers.emplace_back(id, Tracker{});
  } else {
    // Verdicts on the replaced expression say nothing about the new one, so the counts start
    // afresh.
    tracker->second = Tracker{};
  }
}

// The pointer leads into _patterns, so use it only while the lock is held and before the vector
// grows.
ErrorPredictor::Entry* ErrorPredictor::_find_locked(const QString& id) {
  auto it = std::find_if(_patterns.begin(), _patterns.end(), [&](const Entry& e) { return e.pattern.pattern_id == id; });
  return it == _patterns.end() ? nullptr : &*it;
}

constinit const services::SlotKey<ErrorPredictor> kErrorPredictorSlot{"the error predictor"};

std::shared_ptr<ErrorPredictor> get_error_predictor() {
  return services::current().get(kErrorPredictorSlot, [] { return std::make_shared<ErrorPredictor>(); });
}

// Goes through the shared predictor, so the run joins its history.
std::vector<ErrorPrediction> predict_code_errors(const QString& code) {
  return get_error_predictor()->predict_errors(code);
}

AccuracyMetrics get_error_prediction_accuracy() { return get_error_predictor()->get_accuracy_metrics(); }

void learn_from_error_feedback(const QString& pattern_id, bool was_correct) {
  get_error_predictor()->learn_from_feedback(pattern_id, was_correct);
}

}  // namespace zelo::assist::quality
