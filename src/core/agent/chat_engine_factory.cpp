/*
 * Makes up to two attempts at an engine and folds both ways the first can fail, an exception or a
 * null pointer, into one reason text. Notices gather in the same build object that carries the
 * engine, so a fallback result holds the warning with its reason, followed by the fallback line.
 */
#include "core/agent/chat_engine_factory.h"

#include <spdlog/spdlog.h>

#include <exception>

#include "core/engine/ai_engine.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/logging/qstring_format.h"

namespace zelo::agent {
namespace {

// Rethrows the stored exception to recover its type, so both catch (...) blocks below can share
// it. The pointer must not be null, which holds for std::current_exception() inside a handler.
QString what_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

common::Result<ChatEngineBuild> create_chat_engine(const QString& model_name, workspace::FileManager* file_manager,
                                                   const EngineBuilder& optimized, const EngineBuilder& standard) {
  ChatEngineBuild build;
  QString unavailable;
  try {
    if (optimized) {
      build.engine = optimized(model_name, file_manager);
    } else {
      build.engine = engine::create_optimized_engine(model_name, file_manager);
    }
    if (build.engine) {
      build.notices.push_back({QStringLiteral("[SYSTEM] ✅ Using Optimized AI Engine"), QStringLiteral("system")});
      return build;
    }
    unavailable = QStringLiteral("the optimized engine builder returned nothing");
  } catch (...) {
    unavailable = what_of(std::current_exception());
  }
  spdlog::warn("Optimized AI Engine not available: {}", unavailable);
  build.notices.push_back(
      {QStringLiteral("[SYSTEM] ⚠️ Optimized AI Engine not available: %1").arg(unavailable), QStringLiteral("warning")});
  build.notices.push_back({QStringLiteral("[SYSTEM] 🔄 Falling back to standard AI Engine"), QStringLiteral("system")});
  try {
    build.engine = standard ? standard(model_name, file_manager)
                            : std::make_unique<engine::AIEngine>(model_name, file_manager);
  } catch (...) {
    return common::Err(QStringLiteral("The AI engine could not be started: %1").arg(what_of(std::current_exception())));
  }
  // A builder may return null without throwing; the check keeps a successful result from ever
  // carrying an empty engine pointer.
  if (!build.engine) return common::Err(QStringLiteral("The AI engine could not be started."));
  return build;
}

}  // namespace zelo::agent
