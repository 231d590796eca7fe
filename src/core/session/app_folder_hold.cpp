/*
 * Turns the answer of a folder claim, asked afresh on every held() call, into at most one log line
 * and one window notice per change. A flag remembers that the loss was told, which keeps repeated
 * saves quiet. Notices either wait in a queue or are posted to the window's scheduler, and
 * releasing the queue sends them through that same posting path in their original order.
 */
#include "core/session/app_folder_hold.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

namespace zelo::session {

AppFolderHold::AppFolderHold(SessionWindowPort& window)
    : window_(window), alive_(std::make_shared<bool>(true)), claim_(std::make_shared<config::HeldFolderClaim>()) {}

// Expires the weak pointers in lines already posted, so a line that runs later skips window_
// instead of reaching through a dead object.
AppFolderHold::~AppFolderHold() { alive_.reset(); }

void AppFolderHold::set_claim(std::shared_ptr<config::AppFolderClaim> claim) {
  claim_ = claim ? std::move(claim) : std::make_shared<config::HeldFolderClaim>();
}

// The answers no, no, yes, yes give one warning, silence, one notice, silence. A first answer of
// yes says nothing, because told_not_held_ starts false.
bool AppFolderHold::held() {
  if (claim_->claim()) {
    if (told_not_held_) {
      told_not_held_ = false;
      spdlog::info("[SYSTEM] The application folder's lock is this copy's now: sessions are saved again");
      tell(QStringLiteral("System: This window holds the application folder now: its chat is saved again."),
           QStringLiteral("system"));
    }
    return true;
  }
  if (!told_not_held_) {
    told_not_held_ = true;
    const QString why = claim_->why_not_held();
    spdlog::warn("[SYSTEM] Not holding the application folder ({}): no shared session file is written, no snapshot "
                 "pruned",
                 why);
    tell(QStringLiteral("[WARNING] This window does not hold the application folder (%1), so another copy of Zelo AI "
                        "Agent may use it: its chat is kept in a file of its own, which the next start adds to the "
                        "project's chat, and no restore point is deleted until it does. It tries again at each save.")
             .arg(why),
         QStringLiteral("warning"));
  }
  return false;
}

void AppFolderHold::tell(const QString& text, const QString& tag) {
  // Told once the step in hand is over; at start, once the load has put the
  // stored chat into the transcript.
  if (holding_notices_) {
    held_notices_.emplace_back(text, tag);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  window_.scheduler().call_later(0, [this, alive, text, tag] {
    if (!alive.expired()) window_.write_line(text, tag);
  });
}

void AppFolderHold::release_notices() {
  // Cleared before the loop, otherwise tell() would queue each line again instead of posting it.
  holding_notices_ = false;
  std::vector<std::pair<QString, QString>> held = std::move(held_notices_);
  held_notices_.clear();
  for (const auto& [text, tag] : held) tell(text, tag);
}

}  // namespace zelo::session
