/*
 * Passes records through from the inner stream unchanged and calls the report callback on the way,
 * with the outcome read from the final record or from an exception.
 */
#include "core/engine/providers/usage_reporting_stream.h"

#include <exception>

#include "core/common/text_utils.h"

namespace zelo::engine::providers {

UsageReportingStream::UsageReportingStream(std::unique_ptr<ChatStream> inner, Report report)
    : inner_(std::move(inner)), report_(std::move(report)) {}

std::optional<ChatStreamChunk> UsageReportingStream::next() {
  std::optional<ChatStreamChunk> chunk;
  try {
    chunk = inner_->next();
  } catch (const std::exception&) {
    // The flag goes up before the callback runs, so a callback that throws is not called again by
    // a later failing read.
    if (!reported_) {
      reported_ = true;
      report_(false);
    }
    throw;
  }
  if (chunk && chunk->done) {
    // A missing reason becomes an empty text and counts as success; " Error " becomes "error" and
    // counts as failure.
    const QString reason = common::py_lower(common::py_strip(chunk->done_reason.value_or(QString())));
    reported_ = true;
    report_(reason != QLatin1String("error"));
  }
  return chunk;
}

}  // namespace zelo::engine::providers
