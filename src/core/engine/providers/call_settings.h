#pragma once
// The values every hosted provider call reads the same way from the call's
// options and the settings: the output limit, the temperature and the stop
// sequences.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace zelo::engine::providers {

struct CallSettings {
  int64_t max_tokens = 4096;
  double temperature = 0.1;
  QStringList stop;

  // The setting `ai_max_tokens` (4096 when it is 0 or unreadable), replaced
  // by the option `num_predict` when that reads as a whole number, else by
  // `max_tokens`. A `num_predict` that is present but unreadable keeps the
  // setting's value and does not fall through to `max_tokens`.
  static int64_t output_limit(const nlohmann::ordered_json& options, const nlohmann::ordered_json& ai_max_tokens);
  // The option `temperature` when it reads as a number, else `fallback`.
  static double temperature_of(const nlohmann::ordered_json& options, double fallback);
  // The option `stop`, or when that is absent or empty `stop_sequences`: a
  // list gives the text of each item that is not null and not empty (items
  // are not trimmed); a text that is not blank gives itself, trimmed;
  // anything else gives none.
  static QStringList stop_sequences(const nlohmann::ordered_json& options);

  // All three, with `default_temperature` before the option.
  static CallSettings read(const nlohmann::ordered_json& options, const nlohmann::ordered_json& ai_max_tokens,
                           double default_temperature = 0.1);
};

}  // namespace zelo::engine::providers
