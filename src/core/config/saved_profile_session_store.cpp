#include "core/config/saved_profile_session_store.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <spdlog/spdlog.h>
#include <exception>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/config/settings_access.h"
#include "core/config/settings_manager.h"

namespace zelo::config {

using nlohmann::ordered_json;

SessionTokenAccess settings_token_access() {
  return {[] { return get_setting_string("remote_api_token", QString()); },
          [](const QString& token) {
            try {
              return set_setting("remote_api_token", token.toStdString());
            } catch (const std::exception&) {
              return false;
            }
          },
          [] { return get_settings_manager().secret_store_persistent(); }};
}

SavedProfileSessionStore::SavedProfileSessionStore(QString app_dir, SessionTokenAccess token)
    : app_dir_(std::move(app_dir)), token_(std::move(token)) {}

QString SavedProfileSessionStore::session_file() const { return QDir(app_dir_).filePath(USER_SESSION_FILENAME); }

ProfileSession SavedProfileSessionStore::load_saved_profile_session() const {
  std::lock_guard lock(mutex_);
  ProfileSession session;
  auto document = common::read_json_object_file(session_file(), common::JsonBom::Skip);
  if (document) {
    if (auto legacy = document->find("token"); legacy != document->end()) {
      // An older file kept the token in the clear: move it into the
      // protected setting, then drop it from the file.
      const QString old_token =
          legacy->is_string() ? QString::fromStdString(legacy->get<std::string>()).trimmed() : QString();
      // A token already in the protected setting is newer than the file's.
      const bool moved = old_token.isEmpty() || !token_.read().trimmed().isEmpty() || token_.write(old_token);
      if (moved) {
        ordered_json rest = *document;
        rest.erase("token");
        (void)common::write_json_file(session_file(), rest, 2, /*ensure_ascii=*/false);
      }
    }
    if (auto user = document->find("user"); user != document->end() && user->is_object()) session.user = *user;
  }
  const QString token = token_.read().trimmed();
  if (!token.isEmpty()) session.token = token;
  return session;
}

common::Result<void> SavedProfileSessionStore::store_session(const ordered_json& user, const QString& token) {
  std::lock_guard lock(mutex_);
  // The token first: a user file without its token would come back at the
  // next start as a session that cannot sign anything.
  const QString previous = token_.read();
  if (!token_.write(token)) {
    return common::Err(QStringLiteral("the protected store refused the session token"));
  }
  if (auto written = common::write_json_file(session_file(), ordered_json{{"user", user}}, 2, false); !written) {
    // Nothing half-stored: the earlier session keeps its own token.
    if (!token_.write(previous)) spdlog::warn("The earlier session token could not be put back");
    return written;
  }
  return common::Ok();
}

bool SavedProfileSessionStore::token_persists() const { return !token_.persists || token_.persists(); }

void SavedProfileSessionStore::clear_session() {
  std::lock_guard lock(mutex_);
  QFile::remove(session_file());
  (void)token_.write(QString());
}

QString read_or_make_device_id(const QString& app_dir) {
  const QString path = QDir(app_dir).filePath(DEVICE_ID_FILENAME);
  if (const auto stored = common::read_regular_file(path)) {
    const QString id = QString::fromUtf8(*stored).trimmed();
    if (!id.isEmpty()) return id;
  }
  // Missing, unreadable or empty (a write cut short by a full disk leaves
  // an empty file): a new id, written whole or not at all.
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (const auto written = common::atomic_write_file(path, id.toUtf8()); !written)
    spdlog::warn("The device id could not be stored: {}", written.error().toStdString());
  return id;
}

}  // namespace zelo::config
