/*
 * Checks the line-based error predictor: which patterns fire on a line, how feedback moves a
 * pattern's confidence, and how patterns are added, changed, exported and imported. Each test
 * builds its own predictor, since runs are recorded and learning changes it. Predictions for a
 * line come in the order of the patterns, with added ones last, which is why tests can pick the
 * first or last entry.
 */
#include <gtest/gtest.h>

#include "core/assist/quality/error_predictor.h"

using namespace zelo::assist::quality;

namespace {

QStringList pattern_ids(const std::vector<ErrorPrediction>& predictions) {
  QStringList out;
  for (const auto& p : predictions) out << p.pattern_id;
  return out;
}

// The -1.0 for an unknown id lies outside the confidence range, whose top is 1.0, so a comparison
// with a real confidence fails.
double confidence_of(const ErrorPredictor& predictor, const QString& id) {
  for (const auto& p : predictor.patterns()) {
    if (p.pattern_id == id) return p.confidence;
  }
  return -1.0;
}

}  // namespace

TEST(ErrorPredictor, PredictsLineByLineInPatternOrder) {
  struct Case {
    const char* line;
    QStringList expected;
  } cases[] = {
      {"", {}},
      // Opening bracket with nothing closing after it, at its column.
      {"  call(a, b", {"unclosed_bracket", "invalid_assignment"}},
      // One quote opens a string; two close it; three leave one open.
      {"x = 'a", {"unclosed_string"}},
      {"x = 'a'", {}},
      {"x = '''a", {"unclosed_string"}},
      // A plain assignment is no invalid assignment; a bare word pair is.
      {"a = b", {}},
      {"let x 5", {"invalid_assignment"}},
      {"for(let i=0; i<10; i++) {}", {"invalid_assignment", "infinite_loop"}},
      // A call on a name reads as two words without an equals sign.
      {"obj.method()", {"invalid_assignment", "null_reference"}},
      {"await data", {"invalid_assignment", "async_await_missing"}},
      // The semicolon pattern needs a break inside the line: never.
      {"let x = 5", {"invalid_assignment"}},
      {"x = 5", {}},
  };
  ErrorPredictor predictor;
  for (const auto& c : cases) EXPECT_EQ(pattern_ids(predictor.predict_errors(c.line)), c.expected) << c.line;

  const auto bracket = predictor.predict_errors("ok\n  call(a, b");
  ASSERT_FALSE(bracket.empty());
  // The line counts from one but the column from zero: two blanks and the four letters of call put
  // the bracket at 6. The message quotes the line trimmed.
  EXPECT_EQ(bracket[0].line, 2);
  EXPECT_EQ(bracket[0].column, 6);
  EXPECT_EQ(bracket[0].message, "Kapatılmamış parantez: call(a, b");
  EXPECT_EQ(bracket[0].prevention_tip, "Parantezleri kapatmayı unutmayın");
  EXPECT_EQ(predictor.predict_errors("s = \"x")[0].severity, "high");
}

TEST(ErrorPredictor, EveryRunIsRecorded) {
  ErrorPredictor predictor;
  EXPECT_TRUE(predictor.predict_errors("").empty());
  const auto history = predictor.prediction_history();
  // A run on empty text with no findings still leaves one history entry.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0].predictions.empty());
  EXPECT_EQ(history[0].code_hash.size(), 32);
}

TEST(ErrorPredictor, LearnsOnlyForAddedPatterns) {
  ErrorPredictor predictor;
  for (int i = 0; i < 5; ++i) predictor.learn_from_feedback("null_reference", true);
  // Five confirmations leave a built-in pattern at its starting confidence, and they do not enter
  // the totals either.
  EXPECT_DOUBLE_EQ(confidence_of(predictor, "null_reference"), 0.4);
  EXPECT_EQ(predictor.get_accuracy_metrics().total_predictions, 0);

  const auto good = predictor.add_new_pattern("logic", "TODO", "low", "Bitir");
  // There are seven built-in patterns, and a new one is numbered by the count before it, hence
  // custom_7 and custom_8, and nine patterns at the end.
  ASSERT_EQ(good, QString("custom_7"));
  const auto bad = predictor.add_new_pattern("logic", "FIXME", "low", "Bitir");
  ASSERT_EQ(bad, QString("custom_8"));
  for (int i = 0; i < 5; ++i) {
    predictor.learn_from_feedback(*good, true);
    predictor.learn_from_feedback(*bad, false);
  }
  // Alternating feedback must not mix: five confirmations end at 0.75 and five rejections at 0.25.
  // The totals count these ten answers, not prediction runs, and half were confirmations.
  EXPECT_DOUBLE_EQ(confidence_of(predictor, *good), 0.75);
  EXPECT_DOUBLE_EQ(confidence_of(predictor, *bad), 0.25);
  const auto metrics = predictor.get_accuracy_metrics();
  EXPECT_EQ(metrics.total_predictions, 10);
  EXPECT_DOUBLE_EQ(metrics.overall_accuracy, 0.5);
  EXPECT_EQ(metrics.pattern_count, 9);
  // A custom pattern's message names its type.
  EXPECT_EQ(predictor.predict_errors("TODO").back().message, "Potansiyel logic hatası");
}

TEST(ErrorPredictor, InvalidPatternsAreRefusedSoPredictionKeepsWorking) {
  ErrorPredictor predictor;
  EXPECT_FALSE(predictor.add_new_pattern("syntax", "([unclosed", "low", "tip").has_value());
  EXPECT_FALSE(predictor.improve_pattern("unclosed_bracket", "(?<bad"));
  EXPECT_FALSE(predictor.improve_pattern("no_such_pattern", "x"));
  // With no new expression given the old one stays, and a confidence of 7.0 is cut to 1.0.
  EXPECT_TRUE(predictor.improve_pattern("unclosed_bracket", {}, 7.0));
  EXPECT_DOUBLE_EQ(confidence_of(predictor, "unclosed_bracket"), 1.0);

  // The import stops at the bad member; the one before it stays.
  const QString json = R"({"first": {"error_type": "logic", "pattern": "x+", "severity": "low", "confidence": 0.5,
                           "prevention_tip": "t"},
                          "broken": {"error_type": "logic", "pattern": "(", "severity": "low", "confidence": 0.5,
                           "prevention_tip": "t"},
                          "after": {"error_type": "logic", "pattern": "y", "severity": "low", "confidence": 0.5,
                           "prevention_tip": "t"}})";
  EXPECT_FALSE(predictor.import_patterns(json));
  // Seven built-in patterns plus one: nine would mean the import went on past the bad member,
  // seven that it was undone.
  EXPECT_EQ(predictor.patterns().size(), 8u);
  EXPECT_EQ(pattern_ids(predictor.predict_errors("x = (")).first(), "unclosed_bracket");

  EXPECT_FALSE(predictor.import_patterns("not json"));
  EXPECT_FALSE(predictor.import_patterns(R"({"m": {"error_type": "x"}})"));
  EXPECT_EQ(predictor.patterns().size(), 8u);
}

TEST(ErrorPredictor, ExportIsAsciiAndImportsBack) {
  ErrorPredictor source;
  source.add_new_pattern("logic", R"(\bçay\b)", "low", "Çayı soğutun", {"çay"});
  const QString exported = source.export_patterns();
  for (const QChar c : exported) ASSERT_LT(c.unicode(), 128) << exported.toStdString();
  // The escapes are lowercase hex for Ç and ı. The next check shows that members are not sorted by
  // name: the text opens with unclosed_bracket and error_type.
  EXPECT_TRUE(exported.contains("\\u00c7ay\\u0131"));
  EXPECT_TRUE(exported.startsWith("{\n  \"unclosed_bracket\": {\n    \"error_type\": \"syntax\","));

  ErrorPredictor target;
  ASSERT_TRUE(target.import_patterns(exported));
  const auto patterns = target.patterns();
  // Ids already present are replaced rather than added twice: seven built-in ones and custom_7
  // make eight.
  ASSERT_EQ(patterns.size(), 8u);
  EXPECT_EQ(patterns.back().prevention_tip, "Çayı soğutun");
  EXPECT_EQ(patterns.back().examples, QStringList{"çay"});
  // Imported patterns learn, built-in ones included once re-imported.
  target.learn_from_feedback("unclosed_bracket", true);
  EXPECT_EQ(target.get_accuracy_metrics().total_predictions, 1);
  // The word boundary before ç holds just when ç counts as a word character, so this also shows
  // that matching is Unicode-aware after the round trip.
  EXPECT_EQ(pattern_ids(target.predict_errors("bir çay")).last(), "custom_7");
}
