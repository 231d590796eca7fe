/*
 * Reads call options leniently: a value that can't be read falls back to a default instead of
 * failing the call. read() joins three static readers that don't depend on each other's results,
 * so each can also be used alone.
 */
#include "core/engine/providers/call_settings.h"

#include "core/common/text_utils.h"
#include "core/engine/providers/provider_config.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

int64_t CallSettings::output_limit(const ordered_json& options, const ordered_json& ai_max_tokens) {
  int64_t limit = read_whole_number(ai_max_tokens).value_or(0);
  if (limit == 0) limit = 4096;
  if (!options.is_object()) return limit;
  // Presence decides here, not readability: with a setting of 2000, an unreadable num_predict
  // beside a max_tokens of 100 gives 2000. The replacement of 0 by 4096 above applies to the
  // setting alone; a 0 read from an option is returned as it is.
  if (const auto it = options.find("num_predict"); it != options.end()) {
    return read_whole_number(*it).value_or(limit);
  }
  if (const auto it = options.find("max_tokens"); it != options.end()) {
    return read_whole_number(*it).value_or(limit);
  }
  return limit;
}

double CallSettings::temperature_of(const ordered_json& options, double fallback) {
  return read_number(protocol::plain_get(options, "temperature")).value_or(fallback);
}

QStringList CallSettings::stop_sequences(const ordered_json& options) {
  const ordered_json* stop = &protocol::plain_get(options, "stop");
  if (!protocol::plain_truthy(*stop)) stop = &protocol::plain_get(options, "stop_sequences");
  QStringList out;
  if (stop->is_array()) {
    for (const auto& item : *stop) {
      if (item.is_null()) continue;
      // List items stay untrimmed because whitespace can be the whole stop sequence: ["\n"] keeps
      // its newline, whereas the plain text "\n" is trimmed to nothing below.
      const QString text = protocol::plain_text(item);
      if (!text.isEmpty()) out << text;
    }
  } else if (stop->is_string()) {
    const QString text = common::py_strip(protocol::plain_text(*stop));
    if (!text.isEmpty()) out << text;
  }
  return out;
}

CallSettings CallSettings::read(const ordered_json& options, const ordered_json& ai_max_tokens,
                                double default_temperature) {
  CallSettings s;
  s.max_tokens = output_limit(options, ai_max_tokens);
  s.temperature = temperature_of(options, default_temperature);
  s.stop = stop_sequences(options);
  return s;
}

}  // namespace zelo::engine::providers
