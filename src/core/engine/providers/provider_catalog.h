#pragma once
// The model providers the user can connect: the eight hosted providers and
// the local Ollama server, with the names they go by, how their keys are
// entered, what the model menu suggests for them before any discovery, and
// which providers stand in for one that is unavailable.
//
// One table serves the "Add Models" popup (its order is the popup's), the
// key dialogs, discovery and the provider controller (which lists the same
// providers in an order of its own and under longer names). Pure data and
// pure functions; any thread.
#include <QString>
#include <QStringList>

namespace zelo::engine::providers {

// How a provider's keys and settings are entered.
enum class KeyEntry {
  Plain,      // one masked key field
  Azure,      // endpoint, API version and key
  Anthropic,  // key and the prompt-cache record
  Kimi,       // key and the Kimi record
  Pull,       // the local server: no key, a model is pulled instead
};

struct ProviderInfo {
  QString id;            // "openai": the prefix of its model names
  QString display_name;  // "OpenAI": the popup, the dialogs and the chat lines
  QString status_name;   // "OpenAI": the provider controller's messages
  bool key_needed = true;
  bool local = false;
  KeyEntry entry = KeyEntry::Plain;
  // The environment variable that may hold a key for it (empty: none).
  QString key_variable;
  // Where the provider hands out keys (empty: none).
  QString key_page;
  // Menu entries offered once a key is saved while nothing was discovered.
  QStringList suggestions;
  // The providers tried in its place, in order.
  QStringList fallbacks;
};

// Every provider, in the popup's order: Anthropic, DeepSeek, OpenAI, Kimi,
// xAI, Google, OpenRouter, Azure, Ollama.
const std::vector<ProviderInfo>& provider_catalog();

// The provider named by its id or display name, matched trimmed and without
// regard to case; null for any other text.
const ProviderInfo* find_provider(const QString& name);

// The ids in the provider controller's order: anthropic, openai, deepseek,
// kimi, google, xai, openrouter, ollama, azure.
const QStringList& controller_provider_order();

// The ids whose keys the key dialogs save and Clear APIs removes (every
// hosted provider, in the popup's order).
QStringList hosted_key_providers();

// The fallbacks of a provider id; "openai" alone for an unknown one.
QStringList fallback_providers(const QString& provider_id);

// The menu entries for a provider's discovered ids ("openai:gpt-4o"; the
// ids as they are for Kimi and Ollama), or its suggestions when there are
// none. Blank ids are skipped.
QStringList provider_menu_entries(const QString& provider_id, const QStringList& discovered_ids);

}  // namespace zelo::engine::providers
