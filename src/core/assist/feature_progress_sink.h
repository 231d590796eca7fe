#pragma once
// Where the assistance features report how far they have come: the editor's
// Tab completion pushes "code_completion", the refactoring keys
// "refactoring", the project-aware features "user_adaptation" and
// "project_understanding". A pusher ignores what the receiver does with the
// value; a receiver caps, records or drops it as it sees fit.
//
// The null sink stands in until a receiver (the progress dashboard) exists.
// Threads: UI thread only, like the pushers.
#include <QString>

namespace zelo::assist {

class FeatureProgressSink {
 public:
  virtual ~FeatureProgressSink() = default;
  // The feature's latest progress value, in the feature's own units.
  virtual void update_feature_progress(const QString& feature, double value) = 0;
};

class NullFeatureProgressSink final : public FeatureProgressSink {
 public:
  void update_feature_progress(const QString&, double) override {}
};

}  // namespace zelo::assist
