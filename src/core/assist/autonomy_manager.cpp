#include "core/assist/autonomy_manager.h"

#include "core/services/app_services.h"

namespace zelo::assist {

using nlohmann::ordered_json;

namespace {

// Every decision is the cautious one: the user is asked, nothing is done on
// the assistant's own initiative, and the chat engine's fallback follows.
class CautiousAutonomyManager final : public AutonomyManager {
 public:
  AutonomyDecision should_auto_fix(const QString&, const QString&, const QString&) override {
    return decide("ask_user");
  }
  AutonomyDecision select_test_strategy(int64_t, int64_t, bool) override { return decide("unit"); }
  AutonomyDecision determine_review_depth(int64_t, bool, const QString&) override { return decide("standard"); }
  AutonomyDecision should_refactor_now(double, int64_t, const QString&) override { return decide("defer"); }
  AutonomyDecision determine_doc_level(bool, int64_t, bool) override { return decide("moderate_docstring"); }
  AutonomyDecision analyze_imports(const QString&, const QString&) override {
    return decide("no_action", ordered_json{{"action", "no_action"}, {"unused_imports", ordered_json::array()}});
  }
  AutonomyDecision select_optimization_level(bool, int64_t, const QString&) override { return decide("none"); }
  AutonomyDecision determine_security_level(bool, bool, bool) override { return decide("standard"); }
  // No "selected_files": the caller keeps the first files of its list.
  AutonomyDecision select_context_files(const QString&, const QStringList&, int64_t) override {
    return decide("default_selection");
  }
  AutonomyDecision evaluate_confidence(double, const QString&, const QString&) override {
    return decide("suggest_to_user");
  }
  void log_decision(const AutonomyDecision&) override {}

 private:
  static AutonomyDecision decide(const char* action, ordered_json parameters = ordered_json::object()) {
    return AutonomyDecision{QString::fromLatin1(action), 0.0, QStringLiteral("Autonomy rules not available"),
                            std::move(parameters)};
  }
};

}  // namespace

std::shared_ptr<AutonomyManager> get_autonomy_manager() {
  return services::current().autonomy_manager.get(
      []() -> std::shared_ptr<AutonomyManager> { return std::make_shared<CautiousAutonomyManager>(); });
}

}  // namespace zelo::assist
