#pragma once
// Lets the log take QString arguments directly: spdlog::info("{}", path).
// The text is written as UTF-8.
#include <QByteArray>
#include <QString>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

template <>
struct fmt::formatter<QString> : fmt::formatter<fmt::string_view> {
  template <class FormatContext>
  auto format(const QString& text, FormatContext& ctx) const -> decltype(ctx.out()) {
    const QByteArray utf8 = text.toUtf8();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(utf8.constData(), utf8.size()), ctx);
  }
};
