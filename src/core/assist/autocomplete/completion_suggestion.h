#pragma once
// One offline completion suggestion of the smart completion engine, and
// the engine's learning figures.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace zelo::assist::autocomplete {

struct CompletionSuggestion {
  QString text;
  // The database item's type, or "variable", "module", "preference",
  // "recent" for the suggestions drawn from the text and the user's choices.
  QString type;
  // 0 to 1: the filter's score and the second ranking key.
  double confidence = 0.0;
  // Whole part of confidence x 100 for database items; fixed otherwise.
  int priority = 0;
  QString description;
  // What to insert; always the text here.
  QString insert_text;
  QString documentation;
  // 0 to 0.9: the first ranking key.
  double context_relevance = 0.0;

  bool operator==(const CompletionSuggestion&) const = default;
  // The record form the chat engine hands on (every field by name).
  nlohmann::ordered_json to_json() const;
};

struct CompletionMetrics {
  // Texts with a learned preference.
  int total_completions = 0;
  int recent_completions = 0;
  // Mean learned preference; 0 with none.
  double average_preference = 0.0;
  QStringList language_support;
  double learning_rate = 0.1;
};

}  // namespace zelo::assist::autocomplete
