/*
 * Converts between JSON and the Qt and session types used by the forwarder table. On the way in,
 * ForwardArgs reads arguments by position and answers a missing or wrongly typed one with a
 * fallback instead of an exception. On the way out, the to_forward_result overloads are picked by
 * the operation's return type and build the JSON handed back.
 */
#include "ui/controllers/controller_forwarders.h"

namespace zelo::ui::controllers {

using nlohmann::ordered_json;

namespace {

// An empty text stays "", and only an absent one becomes null.
ordered_json text_or_null(const std::optional<QString>& text) {
  return text ? ordered_json(text->toStdString()) : ordered_json(nullptr);
}

}  // namespace

ForwardArgs::ForwardArgs(ordered_json args) {
  // Otherwise args_ keeps its default empty array, so positional reads below always work on an
  // array.
  if (args.is_array()) args_ = std::move(args);
}

// The pointer refers into args_ and is valid only while this object lives.
const ordered_json* ForwardArgs::at(size_t i) const { return i < args_.size() ? &args_[i] : nullptr; }

QString ForwardArgs::text(size_t i, const QString& fallback) const {
  const ordered_json* arg = at(i);
  // No conversion is attempted: a number 5 yields the fallback, not "5".
  if (!arg || !arg->is_string()) return fallback;
  return QString::fromStdString(arg->get<std::string>());
}

std::optional<QString> ForwardArgs::optional_text(size_t i) const {
  const ordered_json* arg = at(i);
  if (!arg || !arg->is_string()) return std::nullopt;
  return QString::fromStdString(arg->get<std::string>());
}

bool ForwardArgs::flag(size_t i, bool fallback) const {
  const ordered_json* arg = at(i);
  return arg && arg->is_boolean() ? arg->get<bool>() : fallback;
}

int64_t ForwardArgs::whole(size_t i, int64_t fallback) const {
  const ordered_json* arg = at(i);
  // Only JSON integers count, so 10 is read as 10 but 10.0 gives the fallback.
  return arg && arg->is_number_integer() ? arg->get<int64_t>() : fallback;
}

QStringList ForwardArgs::texts(size_t i) const {
  QStringList out;
  const ordered_json* arg = at(i);
  if (!arg || !arg->is_array()) return out;
  for (const ordered_json& item : *arg) {
    // Items that are not strings are dropped and the rest keep their order: ["a", 1, "b"] gives a,
    // b.
    if (item.is_string()) out << QString::fromStdString(item.get<std::string>());
  }
  return out;
}

ordered_json ForwardArgs::value(size_t i) const {
  const ordered_json* arg = at(i);
  return arg ? *arg : ordered_json(nullptr);
}

ForwardResult to_forward_result(bool value) { return value; }
ForwardResult to_forward_result(int value) { return value; }
ForwardResult to_forward_result(int64_t value) { return value; }
ForwardResult to_forward_result(const QString& value) { return value.toStdString(); }

ForwardResult to_forward_result(const QStringList& value) {
  // Starting from an array makes an empty list come out as [] rather than null.
  ordered_json out = ordered_json::array();
  for (const QString& item : value) out.push_back(item.toStdString());
  return out;
}

ForwardResult to_forward_result(const std::optional<QString>& value) { return text_or_null(value); }
ForwardResult to_forward_result(const ordered_json& value) { return value; }
ForwardResult to_forward_result(const std::optional<ordered_json>& value) { return value.value_or(nullptr); }

ForwardResult to_forward_result(const std::vector<session::ChatSessionSummary>& value) {
  ordered_json out = ordered_json::array();
  for (const session::ChatSessionSummary& summary : value) {
    // The braced pairs, each led by a string, form one object per summary, with keys kept in the
    // order written here.
    out.push_back({{"id", text_or_null(summary.id)},
                   {"title", text_or_null(summary.title)},
                   {"created_at", text_or_null(summary.created_at)},
                   {"updated_at", text_or_null(summary.updated_at)},
                   {"message_count", summary.message_count},
                   {"token_count", summary.token_count},
                   {"tags", to_forward_result(summary.tags)}});
  }
  return out;
}

ForwardResult to_forward_result(const std::optional<session::ChatSessionStats>& value) {
  // Missing statistics give null, which stays distinct from an object whose totals are zero.
  if (!value) return nullptr;
  return {{"total_sessions", value->total_sessions},
          {"total_messages", value->total_messages},
          {"total_tokens", value->total_tokens},
          {"current_session", text_or_null(value->current_session)},
          {"oldest_session", text_or_null(value->oldest_session)},
          {"newest_session", text_or_null(value->newest_session)}};
}

}  // namespace zelo::ui::controllers
