/*
 * Turns plain facts about code into decisions, mainly by fixed rules tested from top to bottom,
 * where the first that holds settles the action, confidence, Turkish reason text and JSON
 * parameters. The order of the tests is therefore part of the rules. Only analyze_imports looks at
 * source text, through a tree source that defaults to the shared Python service. The rule methods
 * record nothing themselves; a decision enters the log and the confidence history through
 * log_decision, and one mutex guards both.
 */
#include "core/common/json_io.h"
#include "core/assist/ai_autonomy_manager.h"

#include <QSet>
#include <algorithm>

#include "core/analysis/python_syntax_service.h"
#include "core/common/text_utils.h"

namespace zelo::assist {

using common::to_utf8;
using nlohmann::ordered_json;

namespace {

// Without parameters the decision carries an empty JSON object rather than null. In the calls
// below, a braced list of name and value pairs becomes such an object.
AutonomyDecision decide(const char* action, double confidence, const QString& reason,
                        ordered_json parameters = ordered_json::object()) {
  return AutonomyDecision{QString::fromLatin1(action), confidence, reason, std::move(parameters)};
}

// Python's list[:n] for a count that may be negative.
QStringList python_head(const QStringList& items, int64_t count) {
  const qsizetype size = items.size();
  // A negative count drops that many from the end: of five items, 2 keeps two, -1 keeps four, and
  // -7 gives -2, which is raised to 0.
  const qsizetype keep = count >= 0 ? std::min<int64_t>(count, size) : std::max<int64_t>(0, size + count);
  return items.mid(0, keep);
}

template <class T>
void trim_log(std::vector<T>& log) {
  // Trimming starts only past the limit and then goes down to the newest kLogKeep entries at once,
  // so the front of the vector is not shifted on every entry. kLogKeep must not exceed kLogLimit,
  // or the erased range could start at a point before the vector.
  if (log.size() > AIAutonomyManager::kLogLimit) {
    log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(AIAutonomyManager::kLogKeep));
  }
}

}  // namespace

QString autonomy_value(AutonomyLevel v) {
  // The enumerator's number is the index, here and in the overloads below, so each table must list
  // its texts in the order of its enum and grow with it.
  static const char* const kNames[] = {"minimal", "balanced", "full"};
  return QString::fromLatin1(kNames[static_cast<int>(v)]);
}
QString autonomy_value(TestStrategy v) {
  static const char* const kNames[] = {"unit", "integration", "e2e", "none"};
  return QString::fromLatin1(kNames[static_cast<int>(v)]);
}
QString autonomy_value(ReviewDepth v) {
  static const char* const kNames[] = {"quick", "standard", "deep"};
  return QString::fromLatin1(kNames[static_cast<int>(v)]);
}
QString autonomy_value(OptimizationLevel v) {
  static const char* const kNames[] = {"none", "basic", "aggressive"};
  return QString::fromLatin1(kNames[static_cast<int>(v)]);
}
QString autonomy_value(SecurityLevel v) {
  static const char* const kNames[] = {"basic", "standard", "strict"};
  return QString::fromLatin1(kNames[static_cast<int>(v)]);
}

AIAutonomyManager::AIAutonomyManager(ordered_json settings, TreeSource tree)
    : settings_(std::move(settings)), tree_(std::move(tree)) {
  // The service is fetched when a tree is needed, not at construction. Its default options list
  // all names, imports and built-ins; analyze_imports reads all three, so a source passed in must
  // supply them too.
  if (!tree_) tree_ = [](const QString& source) { return analysis::get_python_syntax_service().tree(source); };
}

// The order matters where conditions overlap: a simple syntax error is fixed even at critical
// severity, and a logic error of medium severity even when the fix is complex. Otherwise a complex
// critical error gives ask_user with 0.5, not 0.3, and whatever no test catches is fixed at 0.6.
AutonomyDecision AIAutonomyManager::should_auto_fix(const QString& error_type, const QString& error_severity,
                                                    const QString& fix_complexity) {
  const ordered_json params{{"error_type", to_utf8(error_type)}, {"severity", to_utf8(error_severity)}};
  if (error_type == QLatin1String("syntax") && fix_complexity == QLatin1String("simple")) {
    return decide("auto_fix", 0.95, QStringLiteral("Basit syntax hatası, otomatik düzeltilebilir"), params);
  }
  if (error_type == QLatin1String("logic") &&
      (error_severity == QLatin1String("low") || error_severity == QLatin1String("medium"))) {
    return decide("auto_fix", 0.75, QStringLiteral("Orta seviye logic hatası, AI düzeltebilir"), params);
  }
  if (fix_complexity == QLatin1String("complex")) {
    return decide("ask_user", 0.5, QStringLiteral("Karmaşık hata, kullanıcı onayı gerekebilir"), params);
  }
  if (error_severity == QLatin1String("critical")) {
    return decide("ask_user", 0.3, QStringLiteral("Kritik hata, AI otomatik düzeltmemeli"), params);
  }
  return decide("auto_fix", 0.6, QStringLiteral("Standart düzeltme prosedürü"), params);
}

// Small code is settled first, so 3 functions at complexity 3 get unit tests even with external
// dependencies. The e2e answer needs complexity 7, 10 functions and no external dependencies;
// complexity 8 with 4 functions falls through to unit with a target of 70.
AutonomyDecision AIAutonomyManager::select_test_strategy(int64_t code_complexity, int64_t function_count,
                                                         bool has_external_deps) {
  if (function_count <= 3 && code_complexity <= 3) {
    return decide("unit", 0.9, QStringLiteral("Basit fonksiyonlar için unit test yeterli"), {{"coverage_target", 80}});
  }
  if (has_external_deps) {
    return decide("integration", 0.85, QStringLiteral("Dış bağımlılıklar var, integration test gerekli"),
                  {{"mock_external", true}});
  }
  if (code_complexity >= 7 && function_count >= 10) {
    return decide("e2e", 0.8, QStringLiteral("Karmaşık akış, E2E test gerekli"), {{"scenario_count", 3}});
  }
  return decide("unit", 0.75, QStringLiteral("Varsayılan olarak unit test"), {{"coverage_target", 70}});
}

// A critical file goes deep whatever its size or author. Experience is tested before size, so 10
// changed lines in another file get the standard review for a junior author and the quick one,
// with auto_approve, for others.
AutonomyDecision AIAutonomyManager::determine_review_depth(int64_t change_size, bool is_critical_file,
                                                           const QString& author_experience) {
  if (is_critical_file) {
    return decide("deep", 0.95, QStringLiteral("Kritik dosya, derinlemesine inceleme gerekli"), {{"security_focus", true}});
  }
  if (author_experience == QLatin1String("junior")) {
    return decide("standard", 0.8, QStringLiteral("Junior kod, dikkatli inceleme"), {{"mentor_mode", true}});
  }
  if (change_size <= 10) {
    return decide("quick", 0.9, QStringLiteral("Küçük değişiklik, hızlı review yeterli"), {{"auto_approve", true}});
  }
  return decide("standard", 0.75, QStringLiteral("Standart inceleme prosedürü"));
}

// A debt score of 70 or more wins in any phase, so 75 during testing is still refactor_now. Below
// that, development needs 3 smells for boy_scout_refactor, and 2 end at minor_cleanup.
AutonomyDecision AIAutonomyManager::should_refactor_now(double technical_debt_score, int64_t code_smell_count,
                                                        const QString& current_sprint_phase) {
  if (technical_debt_score >= 70) {
    return decide("refactor_now", 0.9, QStringLiteral("Yüksek teknik borç, acil refactor gerekli"),
                  {{"priority", "high"}, {"scope", "targeted"}});
  }
  if (current_sprint_phase == QLatin1String("development") && code_smell_count >= 3) {
    return decide("boy_scout_refactor", 0.85, QStringLiteral("Gitmeden önce ortalığı temizle"), {{"max_time", 15}});
  }
  if (current_sprint_phase == QLatin1String("testing")) {
    return decide("defer_refactor", 0.8, QStringLiteral("Test fazında refactor riskli, sonraya ertele"),
                  {{"todo_item", "Refactor: " + std::to_string(code_smell_count) + " code smells"}});
  }
  return decide("minor_cleanup", 0.7, QStringLiteral("Küçük temizlik yeterli"));
}

AutonomyDecision AIAutonomyManager::determine_doc_level(bool is_public_api, int64_t function_complexity,
                                                        bool has_examples) {
  if (is_public_api) {
    // include_examples is the reverse of has_examples: examples are asked for only when there are
    // none yet.
    return decide("detailed_docstring", 0.95, QStringLiteral("Public API, detaylı dokümantasyon gerekli"),
                  {{"include_params", true},
                   {"include_returns", true},
                   {"include_examples", !has_examples},
                   {"include_raises", true}});
  }
  if (function_complexity >= 5) {
    return decide("moderate_docstring", 0.8, QStringLiteral("Karmaşık fonksiyon, açıklama gerekli"),
                  {{"include_params", true}, {"include_returns", true}, {"include_examples", false}, {"include_raises", false}});
  }
  return decide("minimal_comment", 0.85, QStringLiteral("Basit fonksiyon, minimal dokümantasyon yeterli"),
                {{"one_liner", true}});
}

AutonomyDecision AIAutonomyManager::analyze_imports(const QString& code, const QString&) {
  const analysis::PythonParseResult parsed = tree_(code);
  if (!parsed.parsed()) {
    // An unavailable parser gets a fixed text; for other failures the parser's own message is
    // passed on. Either way the confidence is 0.0 and no import is judged.
    const QString message = parsed.status == analysis::PythonParseResult::Status::Unavailable
                                ? QStringLiteral("Python parser unavailable")
                                : parsed.message;
    return decide("error", 0.0, QStringLiteral("Import analizi hatası: %1").arg(message));
  }
  // The set answers lookups and the list keeps the order of first appearance, which a QSet does
  // not. All names are gathered before any import is judged, since uses can come later in the tree
  // than the import.
  QSet<QString> used;
  QStringList used_order;
  for (const analysis::PythonTreeNode& node : parsed.tree) {
    if (node.kind == QLatin1String("Name") && !used.contains(node.name)) {
      used.insert(node.name);
      used_order << node.name;
    }
  }
  QStringList unused;
  for (const analysis::PythonTreeNode& node : parsed.tree) {
    // Only plain imports are judged; "from m import x" is never reported as unused.
    if (node.kind != QLatin1String("Import")) continue;
    for (const auto& [name, alias] : node.aliases) {
      // "import numpy as np" is used through np, so the alias is what must appear among the names.
      const QString bound = alias.isEmpty() ? name : alias;
      if (!used.contains(bound)) unused << bound;
    }
  }
  if (!unused.isEmpty()) {
    return decide("clean_imports", 0.9, QStringLiteral("%1 kullanılmayan import tespit edildi").arg(unused.size()),
                  {{"unused_imports", common::text_list_json(unused)}, {"auto_remove", true}});
  }
  // Reached only when no plain import was found unused, so one call reports either unused imports
  // or undefined names, not both.
  QSet<QString> known(parsed.builtins.begin(), parsed.builtins.end());
  for (const char* common_module : {"os", "re", "sys", "json", "typing", "logging"}) {
    known.insert(QString::fromLatin1(common_module));
  }
  QStringList undefined;
  for (const QString& name : used_order) {
    if (!known.contains(name)) undefined << name;
  }
  if (!undefined.isEmpty()) {
    return decide("check_missing_imports", 0.7, QStringLiteral("Potansiyel eksik importlar tespit edildi"),
                  {{"undefined_names", common::text_list_json(undefined)}});
  }
  return decide("no_action", 0.95, QStringLiteral("Importlar düzgün"));
}

// The wish for speed is tested first and turns optimisation off even for performance-critical
// code; balanced counts only when the code is not critical.
AutonomyDecision AIAutonomyManager::select_optimization_level(bool performance_critical, int64_t,
                                                              const QString& user_preference) {
  if (user_preference == QLatin1String("fast")) {
    return decide("none", 0.95, QStringLiteral("Kullanıcı hızlı sonuç istiyor, optimizasyon atlanıyor"));
  }
  if (performance_critical) {
    return decide("aggressive", 0.85, QStringLiteral("Performans kritik, agresif optimizasyon gerekli"),
                  {{"cache_results", true}, {"parallelize", true}});
  }
  if (user_preference == QLatin1String("balanced")) {
    return decide("basic", 0.8, QStringLiteral("Dengeli optimizasyon"),
                  {{"loop_unrolling", true}, {"dead_code_elimination", true}});
  }
  return decide("none", 0.75, QStringLiteral("Varsayılan: optimizasyon yok"));
}

AutonomyDecision AIAutonomyManager::determine_security_level(bool handles_user_input, bool has_network_ops,
                                                             bool file_operations) {
  // User input with either other risk reaches 70 and is strict, while network and files together
  // make 60 and stay standard. Input alone is 40, also standard; network or files alone is 30,
  // basic.
  const int risk = (handles_user_input ? 40 : 0) + (has_network_ops ? 30 : 0) + (file_operations ? 30 : 0);
  if (risk >= 70) {
    return decide("strict", 0.95, QStringLiteral("Yüksek riskli kod, sıkı güvenlik auditi gerekli"),
                  {{"check_injection", true}, {"check_xss", true}, {"check_path_traversal", true}, {"check_ssrf", true}});
  }
  if (risk >= 40) {
    return decide("standard", 0.85, QStringLiteral("Orta risk, standart güvenlik kontrolü"),
                  {{"check_injection", handles_user_input}, {"check_path_traversal", file_operations}});
  }
  return decide("basic", 0.9, QStringLiteral("Düşük risk, temel kontrol yeterli"), {{"check_common_vulnerabilities", true}});
}

AutonomyDecision AIAutonomyManager::select_context_files(const QString& main_file, const QStringList& all_files,
                                                         int64_t max_context_size) {
  const QString py = QStringLiteral(".py");
  const QString main_name = QString(main_file).remove(py);
  const QString main_bare = QString(main_name).remove(QLatin1Char('_'));
  QStringList related;
  for (const QString& file : all_files) {
    if (file == main_file) continue;
    const QString name = QString(file).remove(py);
    const bool same_family = name.contains(main_name) || main_name.contains(name);
    // Catches tests whose underscores differ: for user_service.py, test_userservice.py is not in
    // the family, but with underscores removed its name contains userservice.
    const bool its_test =
        name.contains(QLatin1String("test")) && QString(name).remove(QLatin1Char('_')).contains(main_bare);
    const bool shared = name.contains(QLatin1String("config")) || name.contains(QLatin1String("utils")) ||
                        name.contains(QLatin1String("common")) || name.contains(QLatin1String("constants"));
    if (same_family || its_test || shared) related << file;
  }
  // There is no ranking: the first related files in the order of all_files are kept, and a limit
  // of 0 selects none.
  const QStringList selected = python_head(related, max_context_size);
  return decide("select_context", 0.8, QStringLiteral("%1 ilgili dosya seçildi").arg(selected.size()),
                {{"selected_files", common::text_list_json(selected)},
                 {"main_file", to_utf8(main_file)},
                 {"total_files", all_files.size()}});
}

// The score is passed on unchanged as the decision's confidence. Each bound belongs to the higher
// answer, so 0.7 gives execute_with_log and 0.69 suggest_to_user; a NaN fails all three tests and
// is rejected.
AutonomyDecision AIAutonomyManager::evaluate_confidence(double confidence_score, const QString&, const QString&) {
  if (confidence_score >= 0.9) {
    return decide("auto_execute", confidence_score, QStringLiteral("Yüksek güven, direkt uygulanıyor"),
                  {{"skip_confirmation", true}});
  }
  if (confidence_score >= 0.7) {
    return decide("execute_with_log", confidence_score, QStringLiteral("İyi güven, uygulanıyor ve loglanıyor"),
                  {{"log_level", "info"}});
  }
  if (confidence_score >= 0.5) {
    return decide("suggest_to_user", confidence_score, QStringLiteral("Orta güven, kullanıcıya öneriliyor"),
                  {{"show_preview", true}});
  }
  return decide("reject", confidence_score, QStringLiteral("Düşük güven, otomatik işlem uygulanmadı"),
                {{"require_confirmation", true}});
}

void AIAutonomyManager::log_decision(const AutonomyDecision& decision) {
  // Both vectors grow and are trimmed under one lock, so the same index means the same decision in
  // each.
  std::lock_guard lock(log_mutex_);
  confidence_history_.push_back(decision.confidence);
  decision_log_.push_back(decision);
  trim_log(confidence_history_);
  trim_log(decision_log_);
}

std::vector<double> AIAutonomyManager::confidence_history() const {
  // Returns a copy, because a reference would be read outside the lock. decision_log takes the
  // lock separately, so another thread may log between the two calls.
  std::lock_guard lock(log_mutex_);
  return confidence_history_;
}

std::vector<AutonomyDecision> AIAutonomyManager::decision_log() const {
  std::lock_guard lock(log_mutex_);
  return decision_log_;
}

}  // namespace zelo::assist
