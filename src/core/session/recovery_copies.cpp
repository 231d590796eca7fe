/*
 * Keeps unsaved text as JSON files in one folder and reads it back. write() picks a free name,
 * builds the JSON body and hands it to an atomic write; list() walks the folder in name order and
 * parses what it finds through recovery_copy_fields(), the counterpart of that body, so a key
 * changed in one must change in the other. The object holds just the folder's path: the files
 * themselves are the state, read afresh by list(). remove() expects the bare name that list()
 * filled in.
 */
#include "core/session/recovery_copies.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/common/os_error_text.h"
#include "core/logging/qstring_format.h"

namespace zelo::session {
namespace {

using nlohmann::ordered_json;

// list() finds copies by this ending, and write() counts its length back from the end of a name to
// place a number, so a name must keep ending in it.
constexpr const char* kCopySuffix = ".recovery.json";
// Longest piece of the file's own name kept in a copy's name.
constexpr int kKeptNameChars = 60;

// The file's name with only characters every file system takes.
QString plain_name_part(const QString& name) {
  // Works on UTF-16 units: one that is not plain becomes one underscore, so "résumé 1.txt" gives
  // "r_sum__1.txt". Different names can thus come out alike; the hash in name_for() keeps their
  // copies apart.
  QString out;
  for (const QChar c : name) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                       c == u'.' || c == u'-' || c == u'_';
    out += plain ? c : u'_';
    if (out.size() >= kKeptNameChars) break;
  }
  // A path such as "/" has no file name, and the copy's name still needs this part.
  return out.isEmpty() ? QStringLiteral("file") : out;
}

// A missing key, a null and a value of another type all give nullopt, so get() is reached with a
// string and has no type error to throw.
std::optional<QString> optional_text(const ordered_json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// Takes the fields one by one; one that is missing or of the wrong type keeps its default and does
// not spoil the rest.
RecoveryCopy recovery_copy_fields(const ordered_json& body) {
  RecoveryCopy copy;
  copy.original_path = optional_text(body, "original_path");
  copy.project_root = optional_text(body, "project_root");
  copy.reason = optional_text(body, "reason").value_or(QString());
  // Missing or malformed text gives an invalid date, which write() would replace with the current
  // time.
  copy.saved_at = QDateTime::fromString(optional_text(body, "saved_at").value_or(QString()), Qt::ISODateWithMs);
  const auto earlier = body.find("earlier_text");
  copy.earlier_text = earlier != body.end() && earlier->is_boolean() && earlier->get<bool>();
  copy.text = optional_text(body, "text").value_or(QString());
  // The file as it was, which the copy's save compares the disk with.
  const auto size = body.find("based_on_size");
  const auto digest = optional_text(body, "based_on_sha256");
  // Size and digest are taken as a pair or not at all, since the comparison with the disk needs
  // both. write() stores them under the same rule.
  if (size != body.end() && size->is_number_integer() && digest && !digest->isEmpty()) {
    copy.based_on_size = size->get<qint64>();
    copy.based_on_digest = QByteArray::fromHex(digest->toLatin1());
  }
  const auto written = body.find("written_size");
  const auto whole = body.find("whole_size");
  // One size without the other cannot tell how much is lost, so `cut` stays unset unless both are
  // integers.
  if (written != body.end() && whole != body.end() && written->is_number_integer() && whole->is_number_integer())
    copy.cut = workspace::CutShortText{written->get<int64_t>(), whole->get<int64_t>()};
  return copy;
}

RecoveryCopies::RecoveryCopies(const QString& app_dir) : folder_(QDir(app_dir).filePath(QStringLiteral("recovery"))) {}

QString RecoveryCopies::name_for(const std::optional<QString>& original_path, const QDateTime& at) {
  // Fixed-width fields from year down to millisecond make text order equal time order, which
  // list() relies on.
  const QString stamp = at.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  if (!original_path || original_path->isEmpty()) return stamp + QStringLiteral("-untitled") + kCopySuffix;
  // Made absolute and cleaned before hashing, so "a/../b.txt" and "b.txt" give one hash when seen
  // from the same working directory.
  const QString full = QDir::cleanPath(QFileInfo(*original_path).absoluteFilePath());
  const QString hash =
      QString::fromLatin1(QCryptographicHash::hash(full.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
  return QStringLiteral("%1-%2-%3%4").arg(stamp, hash, plain_name_part(QFileInfo(full).fileName()), kCopySuffix);
}

common::Result<QString> RecoveryCopies::write(RecoveryCopy copy) const {
  // Set before the name is built, so the stamp in the name and the stored saved_at come from one
  // value.
  if (!copy.saved_at.isValid()) copy.saved_at = QDateTime::currentDateTime();
  if (!QDir().mkpath(folder_)) return common::Err(QStringLiteral("cannot create the folder %1").arg(folder_));
  // Two stops within one millisecond of the same file: the later gets a
  // number, the earlier stays.
  QString name = name_for(copy.original_path, copy.saved_at);
  // The name is rebuilt from its base on each turn, so a third copy ends in "-3" and not in
  // "-2-3".
  for (int n = 2; QFileInfo::exists(QDir(folder_).filePath(name)); ++n) {
    name = name_for(copy.original_path, copy.saved_at);
    name.insert(name.size() - static_cast<int>(qstrlen(kCopySuffix)), QStringLiteral("-%1").arg(n));
  }
  // The ordered type writes keys in the order they are set below. A sorting JSON type would put
  // "text" ahead of "whole_size" and "written_size".
  ordered_json body = ordered_json::object();
  // No path is written as null, which optional_text() reads back as nullopt.
  body["original_path"] = copy.original_path ? ordered_json(copy.original_path->toStdString()) : ordered_json();
  body["project_root"] = copy.project_root ? ordered_json(copy.project_root->toStdString()) : ordered_json();
  body["reason"] = copy.reason.toStdString();
  body["saved_at"] = copy.saved_at.toString(Qt::ISODateWithMs).toStdString();
  if (copy.earlier_text) body["earlier_text"] = true;
  // Before the text: a copy cut short still names the file as it was.
  if (copy.based_on_size && !copy.based_on_digest.isEmpty()) {
    body["based_on_size"] = *copy.based_on_size;
    body["based_on_sha256"] = copy.based_on_digest.toHex().toStdString();
  }
  if (copy.cut) {
    body["written_size"] = copy.cut->written_bytes;
    body["whole_size"] = copy.cut->whole_bytes;
  }
  // Last, so that a copy cut short loses only the end of its text.
  body["text"] = copy.text.toStdString();
  const QString path = QDir(folder_).filePath(name);
  // Private to the user: the text may hold anything they typed.
  common::AtomicWriteOptions options;
  options.new_file_mode = 0600;
  options.journal_note.kind = common::MadeFileKind::RecoveryCopy;
  if (auto written = common::atomic_write_file(path, QByteArray::fromStdString(common::dump_json(body, 2, false)),
                                               options);
      !written)
    return common::Err(written.error());
  spdlog::info("[SYSTEM] Unsaved text kept in the recovery copy {}", path);
  return path;
}

std::vector<RecoveryCopy> RecoveryCopies::list(QStringList* unreadable) const {
  std::vector<RecoveryCopy> copies;
  // A folder that does not exist yet lists as empty, so a first start gets no copies and no
  // warning.
  const QStringList names =
      QDir(folder_).entryList({QStringLiteral("*") + kCopySuffix}, QDir::Files | QDir::Hidden, QDir::Name);
  for (const QString& name : names) {
    const QString path = QDir(folder_).filePath(name);
    const auto read = common::read_json_object_file(path, common::JsonBom::Skip);
    // The text is what makes a file a copy: without that key it is reported as unreadable, while
    // an empty string is accepted.
    const auto text = read ? optional_text(*read, "text") : std::nullopt;
    if (!text) {
      spdlog::warn("Recovery copy {} cannot be read: {}", path,
                   read ? QStringLiteral("it holds no text") : read.error());
      if (unreadable) unreadable->append(path);
      continue;
    }
    RecoveryCopy copy = recovery_copy_fields(*read);
    copy.name = name;
    copies.push_back(std::move(copy));
  }
  // Names begin with the moment in UTC: the name order is the age order.
  return copies;
}

common::Result<void> RecoveryCopies::remove(const QString& name) const {
  // The name is joined to the folder's path below, so a separator or a dot name could point
  // outside the folder.
  if (name.isEmpty() || name.contains(u'/') || name == QLatin1String("..") || name == QLatin1String("."))
    return common::Err(QStringLiteral("not a recovery copy: %1").arg(name));
  const QString path = QDir(folder_).filePath(name);
  const auto native = common::native_path(path);
  if (!native) return common::Err(native.error());
  // A copy that is already gone counts as removed, so removing it twice succeeds.
  if (::unlink(native->constData()) != 0 && errno != ENOENT) return common::Err(common::os_error_text(errno, path));
  return common::Ok();
}

}  // namespace zelo::session
