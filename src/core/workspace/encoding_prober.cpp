/*
 * Feeds at most the first kProbedBytes of the input to a uchardet detector and hands back the
 * charset name it settles on.
 */
#include "core/workspace/encoding_prober.h"

#include <algorithm>
#include <memory>
#include <uchardet/uchardet.h>

namespace zelo::workspace {

QByteArray probe_encoding(const QByteArray& bytes) {
  const std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(), &uchardet_delete);
  if (!detector) return {};
  const qsizetype length = std::min<qsizetype>(bytes.size(), kProbedBytes);
  if (uchardet_handle_data(detector.get(), bytes.constData(), static_cast<size_t>(length)) != 0) return {};
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  // The name belongs to the detector, so it is copied before the detector is deleted on return.
  return name ? QByteArray(name) : QByteArray();
}

}  // namespace zelo::workspace
