/*
 * Reads JSON sent by providers, trying the text as it came and repairing invalid UTF-8 only when
 * that fails, so the usual reply is parsed once. The parse_provider_json pair reports failure as a
 * discarded value or as the reader's exception; parse_listing_json raises a ProviderError instead.
 */
#include "core/engine/providers/provider_json.h"

#include <QByteArray>
#include <QString>

#include "core/common/json_io.h"
#include "core/engine/providers/provider_error.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

namespace {

// The text with undecodable bytes replaced; empty when nothing changes.
QByteArray repaired_utf8(std::string_view text) {
  const QByteArray repaired = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
  // Empty tells callers that a second attempt would read the same bytes and fail again.
  if (std::string_view(repaired.constData(), static_cast<size_t>(repaired.size())) == text) return {};
  return repaired;
}

}  // namespace

ordered_json parse_provider_json(std::string_view text) {
  // substr clamps to the text's length, so a body shorter than the mark is handled.
  if (text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) text.remove_prefix(kUtf8ByteOrderMark.size());
  ordered_json parsed = ordered_json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) return parsed;
  const QByteArray repaired = repaired_utf8(text);
  if (repaired.isEmpty()) return parsed;
  return ordered_json::parse(repaired.constData(), repaired.constData() + repaired.size(), nullptr, false);
}

ordered_json parse_provider_json_or_throw(std::string_view text) {
  ordered_json parsed = parse_provider_json(text);
  if (!parsed.is_discarded()) return parsed;
  // Parsed again with exceptions on, just to raise the error for the original bytes.
  return ordered_json::parse(text);  // throws the reader's error
}

ordered_json parse_listing_json(std::string_view text, const QString& label) {
  common::Result<ordered_json> parsed = common::parse_json_checked(text);
  if (!parsed) {
    const QByteArray repaired = repaired_utf8(text);
    if (!repaired.isEmpty()) {
      common::Result<ordered_json> again =
          common::parse_json_checked(std::string_view(repaired.constData(), static_cast<size_t>(repaired.size())));
      if (again) return std::move(*again);
    }
    // Quotes the first attempt's error, so the position refers to the body as received, not to the
    // repaired copy.
    throw ProviderError(QStringLiteral("%1 model list is unreadable (%2)").arg(label, parsed.error()));
  }
  return std::move(*parsed);
}

}  // namespace zelo::engine::providers
