/*
 * Text helpers around provider keys: cleaning typed input, masking a secret, condensing an error
 * reply to one short line, and naming the owners of a set of keys.
 */
#include "core/engine/providers/provider_key_text.h"

#include "core/common/masked_cut.h"
#include "core/common/secret_mask.h"
#include "core/common/text_utils.h"
#include "core/engine/providers/provider_catalog.h"

namespace zelo::engine::providers {

namespace {

constexpr qsizetype kMaxErrorChars = 300;

bool looks_like_html(const QString& text) {
  return text.contains(QLatin1String("<html"), Qt::CaseInsensitive) ||
         text.contains(QLatin1String("<!doctype"), Qt::CaseInsensitive) ||
         text.contains(QLatin1String("<body"), Qt::CaseInsensitive);
}

// The text with every "<...>" span replaced by a blank.
QString without_tags(const QString& text) {
  // A "<" that is not closed drops the rest of the text.
  QString out;
  out.reserve(text.size());
  bool in_tag = false;
  for (const QChar c : text) {
    if (in_tag) {
      if (c == QLatin1Char('>')) {
        in_tag = false;
        out += QLatin1Char(' ');
      }
      continue;
    }
    if (c == QLatin1Char('<')) {
      in_tag = true;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

QString clean_key_text(const QString& text) {
  QString value = common::py_strip(text);
  if (value.size() >= 2) {
    const QChar first = value.front();
    if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first) {
      // Quotes go before the prefix, so a quoted "Bearer abc" ends as abc. Quotes that stand after
      // the prefix are kept.
      value = common::py_strip(value.mid(1, value.size() - 2));
    }
  }
  if (value.left(7).compare(QLatin1String("bearer "), Qt::CaseInsensitive) == 0) {
    value = common::py_strip(value.mid(7));
  }
  return value;
}

QString mask_secret(const QString& text, const QString& secret) {
  common::SecretMask mask;
  mask.add(secret);
  return mask.apply(text);
}

QString one_line_error(const QString& text) {
  // Tags are removed only from text that looks like HTML, so a "<" in an ordinary message
  // survives. Blanks are collapsed before the cut, so they do not use up the limit.
  const QString plain = looks_like_html(text) ? without_tags(text) : text;
  const QString joined = common::py_split_whitespace(plain).join(QLatin1Char(' '));
  return common::masked_truncate(joined, kMaxErrorChars, QStringLiteral("…"));
}

QString key_owner_names(const std::map<QString, QString>& by_provider) {
  QStringList names;
  const QStringList hosted = hosted_key_providers();
  for (const QString& id : hosted) {
    if (by_provider.count(id) == 0) continue;
    const ProviderInfo* info = find_provider(id);
    names << (info ? info->display_name : id);
  }
  // The first pass gives hosted providers in catalogue order; this one appends the remaining ids
  // in the map's sorted order, skipping those already named.
  for (const auto& [id, reason] : by_provider) {
    if (hosted.contains(id)) continue;
    names << (id == QLatin1String("remote_api_token") ? QStringLiteral("the account token") : id);
  }
  return names.join(QStringLiteral(", "));
}

}  // namespace zelo::engine::providers
