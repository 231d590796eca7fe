/*
 * Holds the provider table and answers questions about it. The table is built once on first use,
 * and the lookups scan it in order, so its order is also that of the lists derived from it. The
 * controller's order is a separate list of the same ids. Menu entries come from discovered models
 * first and from the table's suggestions only when discovery yields nothing usable.
 */
#include "core/engine/providers/provider_catalog.h"

#include "core/common/text_utils.h"
#include "core/engine/model_selection_rules.h"

namespace zelo::engine::providers {

namespace {

std::vector<ProviderInfo> build_catalog() {
  // Leaves key_needed true and local false as the struct sets them, which is what puts these
  // providers into hosted_key_providers().
  const auto hosted = [](QString id, QString display, QString status, KeyEntry entry, QString variable,
                         QString page, QStringList suggestions, QStringList fallbacks) {
    ProviderInfo p;
    p.key_page = std::move(page);
    p.id = std::move(id);
    p.display_name = std::move(display);
    p.status_name = std::move(status);
    p.entry = entry;
    p.key_variable = std::move(variable);
    p.suggestions = std::move(suggestions);
    p.fallbacks = std::move(fallbacks);
    return p;
  };
  std::vector<ProviderInfo> out;
  out.push_back(hosted("anthropic", "Anthropic", "Anthropic", KeyEntry::Anthropic, "ANTHROPIC_API_KEY", "https://console.anthropic.com/settings/keys",
                       {"anthropic:claude-3-5-sonnet", "anthropic:claude-3-opus", "anthropic:claude-3-haiku"},
                       {"openai", "deepseek"}));
  out.push_back(hosted("deepseek", "DeepSeek", "DeepSeek", KeyEntry::Plain, "DEEPSEEK_API_KEY", "https://platform.deepseek.com/api_keys",
                       {"deepseek:deepseek-chat", "deepseek:deepseek-reasoner"}, {"openai", "anthropic"}));
  out.push_back(hosted("openai", "OpenAI", "OpenAI", KeyEntry::Plain, "OPENAI_API_KEY", "https://platform.openai.com/api-keys",
                       {"openai:gpt-4o", "openai:gpt-4.1-mini"}, {"anthropic", "deepseek"}));
  // These suggestions carry no "kimi:" prefix, in line with discovered Kimi ids, which are also
  // shown as they are.
  out.push_back(hosted("kimi", "Kimi", "Kimi (Moonshot)", KeyEntry::Kimi, "MOONSHOT_API_KEY", "https://platform.moonshot.ai/console/api-keys",
                       {"kimi-k2.5", "kimi-k2-turbo-preview", "kimi-k2-thinking", "kimi-k2-0905-preview",
                        "kimi-k2-0711-preview", "moonshot-v1-8k", "moonshot-v1-32k", "moonshot-v1-128k"},
                       {"openai", "deepseek"}));
  out.push_back(hosted("xai", "xAI", "xAI (Grok)", KeyEntry::Plain, "XAI_API_KEY", "https://console.x.ai", {"xai:grok-2"},
                       {"openai", "deepseek"}));
  out.push_back(hosted("google", "Google", "Google Gemini", KeyEntry::Plain, "GOOGLE_API_KEY", "https://aistudio.google.com/app/apikey",
                       {"google:gemini-2.0-pro", "google:gemini-1.5-pro"}, {"openai", "anthropic"}));
  out.push_back(hosted("openrouter", "OpenRouter", "OpenRouter", KeyEntry::Plain, "OPENROUTER_API_KEY", "https://openrouter.ai/keys",
                       {"openrouter:meta-llama-3.1-70b", "openrouter:qwen2.5-72b"}, {"openai"}));
  out.push_back(hosted("azure", "Azure", "Azure OpenAI", KeyEntry::Azure, "AZURE_API_KEY", "https://portal.azure.com", {"azure:openai-gpt-4o"},
                       {"openai"}));
  // Filled in by hand because it reverses the key_needed and local defaults. It has no
  // suggestions, so its menu stays empty until a model is discovered.
  ProviderInfo ollama;
  ollama.id = QStringLiteral("ollama");
  ollama.display_name = QStringLiteral("Ollama");
  ollama.status_name = QStringLiteral("Ollama (Local)");
  ollama.key_needed = false;
  ollama.local = true;
  ollama.entry = KeyEntry::Pull;
  ollama.fallbacks = QStringList{QStringLiteral("openai"), QStringLiteral("deepseek")};
  out.push_back(std::move(ollama));
  return out;
}

}  // namespace

const std::vector<ProviderInfo>& provider_catalog() {
  // Initialisation of a local static is thread-safe, and the vector is never changed afterwards,
  // so the pointers find_provider() returns stay valid while the program runs.
  static const std::vector<ProviderInfo> catalog = build_catalog();
  return catalog;
}

const ProviderInfo* find_provider(const QString& name) {
  const QString wanted = common::py_lower(common::py_strip(name));
  if (wanted.isEmpty()) return nullptr;
  for (const ProviderInfo& p : provider_catalog()) {
    // Both sides are compared in lower case, so " OpenAI " finds "openai". The status name is not
    // compared: "Kimi (Moonshot)" gives null although "Kimi" matches.
    if (p.id == wanted || common::py_lower(p.display_name) == wanted) return &p;
  }
  return nullptr;
}

const QStringList& controller_provider_order() {
  // This list is not derived from the catalog, so a provider added there must be added here as
  // well to appear in the controller's order.
  static const QStringList order = {"anthropic", "openai",     "deepseek", "kimi", "google",
                                    "xai",       "openrouter", "ollama",   "azure"};
  return order;
}

QStringList hosted_key_providers() {
  QStringList ids;
  for (const ProviderInfo& p : provider_catalog()) {
    if (p.key_needed) ids << p.id;
  }
  return ids;
}

QStringList fallback_providers(const QString& provider_id) {
  for (const ProviderInfo& p : provider_catalog()) {
    // The id is compared exactly, without the trimming and case folding of find_provider(), so
    // callers must pass it as the catalog spells it.
    if (p.id == provider_id) return p.fallbacks;
  }
  return {QStringLiteral("openai")};
}

QStringList provider_menu_entries(const QString& provider_id, const QStringList& discovered_ids) {
  QStringList entries;
  for (const QString& id : discovered_ids) {
    const QString entry = discovered_menu_entry(provider_id, id);
    // Different ids may map to the same entry; the first one keeps its place and later ones are
    // dropped.
    if (!entry.isEmpty() && !entries.contains(entry)) entries << entry;
  }
  // Tested after filtering, so a discovery that returned only blank ids still leads to the
  // suggestions.
  if (!entries.isEmpty()) return entries;
  for (const ProviderInfo& p : provider_catalog()) {
    if (p.id == provider_id) return p.suggestions;
  }
  return {};
}

}  // namespace zelo::engine::providers
