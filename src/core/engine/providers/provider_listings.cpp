/*
 * Cleans listed model ids and passes listing requests on to the chat engine, whose pointer is
 * borrowed and may be null. A hosted listing reports a failure as an error result, while the local
 * one logs it and returns an empty list.
 */
#include "core/engine/providers/provider_listings.h"

#include "core/engine/ai_engine.h"
#include "core/engine/ollama_client.h"
#include "core/engine/providers/provider_log.h"

#include <QSet>

#include "core/common/text_utils.h"

namespace zelo::engine::providers {

namespace {

bool has_control_character(const QString& text) {
  for (const QChar c : text) {
    const QChar::Category category = c.category();
    // U+2028 and U+2029 have categories of their own, so the control category alone would let
    // these line breaks through.
    if (category == QChar::Other_Control || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph) {
      return true;
    }
  }
  return false;
}

}  // namespace

UsableIds usable_model_ids(const QStringList& listed) {
  UsableIds out;
  QSet<QString> seen;
  seen.reserve(listed.size());
  for (const QString& raw : listed) {
    const QString id = common::py_strip(raw);
    if (id.isEmpty() || has_control_character(id)) {
      ++out.dropped;
      continue;
    }
    // A repeat is skipped without counting as dropped: " a ", "a" and "" give the one id "a" and
    // dropped = 1.
    if (seen.contains(id)) continue;
    seen.insert(id);
    out.ids << id;
  }
  return out;
}

common::Result<QStringList> EngineProviderListings::list_models(const QString& provider_id,
                                                                const common::StopEvent* stop) {
  if (!engine_) return common::Err(QStringLiteral("No chat engine is available."));
  return engine_->list_provider_models(provider_id, stop);
}

QStringList EngineProviderListings::local_models(const common::StopEvent* stop) {
  if (!engine_) return {};
  try {
    return engine_->ollama().model_names(stop);
  } catch (const std::exception& e) {
    provider_log()->warn("Failed to get Ollama models: {}", e.what());
    return {};
  }
}

}  // namespace zelo::engine::providers
