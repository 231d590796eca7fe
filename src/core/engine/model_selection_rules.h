#pragma once
// The rules of model selection that the toolbar, the settings controller
// and the agent turn share: the entries of the model menu, which concrete
// model "Auto Model" stands for, which hosted provider must lend a key for
// a model of the Auto Model configuration, Kimi models, and how the
// configuration's numbers are read. Pure functions; any thread.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::engine {

// The model menu's entries: "Auto Model", then the local server's models in
// its order, then the discovered models of `provider_models` (provider id ->
// list of model ids, in stored order) as "provider:id" ("kimi" and "ollama"
// ids bare). Blank names are skipped and every entry is listed once.
QStringList compose_model_menu(const QStringList& local_models, const nlohmann::ordered_json& provider_models);
// The menu entry of one discovered model id: "provider:id", or the id as it
// is for "kimi" and "ollama"; empty for a blank id. The provider id is
// taken as given (lower-case).
QString discovered_menu_entry(const QString& provider_id, const QString& model_id);

// The concrete model meant by the menu text `model_text`: any text other
// than "Auto Model" as it is (trimmed); for "Auto Model" the first of the
// engine's model, the setting `ai_model` and "Auto Model" itself that is
// neither blank nor "Auto Model" (the last always is taken).
QString resolve_effective_model_name(const QString& model_text, const QString& engine_model, const QString& ai_model);

// Kimi models ("kimi:", "kimi-" or "moonshot-" in any letter case) take
// only their own temperature.
bool is_kimi_model(const QString& model_name);

// The provider whose key an Auto Model configuration's model needs, by the
// first matching prefix in any letter case: "deepseek:", "openai:",
// "anthropic:", "xai:", "google:" and "gemini:" (both "google"), "kimi:".
// Any other model (local, "openrouter:", "azure:", a bare id) needs none.
std::optional<QString> auto_model_key_provider(const QString& model_name);

// A number of the configuration read as a program in Python would: a JSON
// number or a text holding one; a real number is cut to a whole one.
// Nothing for anything else (also for a non-finite value).
std::optional<int64_t> read_whole_number(const nlohmann::ordered_json& value);
std::optional<double> read_real_number(const nlohmann::ordered_json& value);

// A temperature within 0..1: `value` when it is a number, else `fallback`.
double normalize_temperature(const std::optional<double>& value, double fallback);
// Rounded to two decimals, as stored.
double round_to_hundredths(double value);

}  // namespace zelo::engine
