#pragma once
// Predicts likely errors in a text line by line from a table of regular
// expressions (unclosed brackets and strings, odd assignments, counting
// loops, unchecked member access, misplaced await), each with a confidence,
// a Turkish message and a Turkish prevention tip.
//
// Patterns added, improved or imported later are compiled first and refused
// when they are not valid regular expressions (logged), so that one bad
// pattern can never stop prediction. Only those patterns learn from
// feedback; the built-in seven have no counters.
//
// Threads: one lock guards the table, the counters and the history; any
// thread may call.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/services/slot_key.h"

namespace zelo::assist::quality {

struct ErrorPattern {
  QString pattern_id;
  QString error_type;
  QString pattern;
  QString severity;
  double confidence = 0.5;
  QString prevention_tip;
  QStringList examples;
  double success_rate = 0.0;
};

struct ErrorPrediction {
  int line = 1;    // 1-based
  int column = 0;  // 0-based position of the first match in the line
  QString error_type;
  QString severity;
  double confidence = 0.0;
  QString message;
  QString prevention_tip;
  QString pattern_id;

  nlohmann::ordered_json to_json() const;
};

struct PredictionRun {
  qint64 timestamp = 0;  // seconds since the epoch
  std::vector<ErrorPrediction> predictions;
  QString code_hash;
};

struct AccuracyMetrics {
  double overall_accuracy = 0.0;
  int total_predictions = 0;
  std::vector<std::pair<QString, double>> pattern_accuracies;
  int pattern_count = 0;
};

class ErrorPredictor {
 public:
  ErrorPredictor();

  std::vector<ErrorPrediction> predict_errors(const QString& code);
  // The language only travels with the request; the patterns are the same.
  std::vector<ErrorPrediction> predict_code_errors(const QString& code, const QString& language = {});

  void learn_from_feedback(const QString& pattern_id, bool was_correct);
  AccuracyMetrics get_accuracy_metrics() const;
  // The new id ("custom_" + the number of patterns before), or nothing when
  // the pattern is not a valid regular expression.
  std::optional<QString> add_new_pattern(const QString& error_type, const QString& pattern, const QString& severity,
                                         const QString& prevention_tip, const QStringList& examples = {});
  // False (nothing changed) for an unknown id or an invalid new pattern.
  bool improve_pattern(const QString& pattern_id, const QString& new_pattern = {},
                       std::optional<double> new_confidence = std::nullopt);
  // JSON, indented by two, non-ASCII escaped.
  QString export_patterns() const;
  // False when the import stopped early (bad JSON, a missing field, an
  // invalid pattern); members stored before the failure stay.
  bool import_patterns(const QString& patterns_json);

  std::vector<ErrorPattern> patterns() const;
  std::vector<PredictionRun> prediction_history() const;

 private:
  struct Entry {
    ErrorPattern pattern;
    QRegularExpression regex;
  };
  struct Tracker {
    int predicted = 0;
    int correct = 0;
  };
  void _store_locked(Entry entry);
  Entry* _find_locked(const QString& id);

  mutable std::mutex _mutex;
  std::vector<Entry> _patterns;
  std::vector<std::pair<QString, Tracker>> _trackers;
  std::vector<PredictionRun> _history;
};

// The slot of the process-wide error predictor in the application services.
extern const services::SlotKey<ErrorPredictor> kErrorPredictorSlot;

// The process-wide predictor (an AppServices slot) and its functions.
std::shared_ptr<ErrorPredictor> get_error_predictor();
std::vector<ErrorPrediction> predict_code_errors(const QString& code);
AccuracyMetrics get_error_prediction_accuracy();
void learn_from_error_feedback(const QString& pattern_id, bool was_correct);

}  // namespace zelo::assist::quality
