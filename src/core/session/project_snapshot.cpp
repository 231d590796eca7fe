#include "core/session/project_snapshot.h"

#include <QDir>
#include <QSet>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/common/os_error_text.h"
#include "core/common/unique_fd.h"
#include "core/logging/qstring_format.h"
#include "core/session/session_records.h"
#include "core/workspace/empty_folder_cleanup.h"
#include "core/workspace/path_containment.h"
#include "core/workspace/snapshot_folder_rules.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

// A multiple of 3, so the Base64 of the chunks joins into the Base64 of the
// whole file.
constexpr qint64 kChunkBytes = 3 * 64 * 1024;

QString join_rel(const QString& prefix, const QString& name) { return prefix.isEmpty() ? name : prefix + u'/' + name; }

bool is_link(const QString& path) {
  const auto native = common::native_path(path);
  struct stat st {};
  return native && ::lstat(native->constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

void walk(const QString& root, const QString& dir, const QString& rel_dir, qint64 max_bytes, SnapshotCandidates& out) {
  const QFileInfoList entries =
      QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  QFileInfoList folders;
  for (const QFileInfo& entry : entries) {
    const QString path = entry.absoluteFilePath();
    if (entry.isDir() && !entry.isSymLink()) {
      if (!workspace::should_ignore_snapshot_dir(entry.fileName())) folders << entry;
      continue;
    }
    if (entry.isDir()) continue;  // a link to a folder is never entered
    const QString rel = join_rel(rel_dir, entry.fileName());
    if (is_snapshot_junk_file(entry.fileName())) continue;
    const QString real = workspace::canonical_path(path);
    if (real.isEmpty() || !workspace::is_within_root(root, real)) continue;
    const QFileInfo target(real);
    if (!target.isFile()) continue;
    if (target.size() > max_bytes) {
      out.over_limit << rel;
      continue;
    }
    out.files << rel;
  }
  for (const QFileInfo& folder : folders)
    walk(root, folder.absoluteFilePath(), join_rel(rel_dir, folder.fileName()), max_bytes, out);
}

bool read_file_chunks(const QString& path, const std::function<bool(const QByteArray&)>& sink) {
  const auto native = common::native_path(path);
  if (!native) return false;
  common::UniqueFd fd(::open(native->constData(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  QByteArray buffer(static_cast<int>(kChunkBytes), Qt::Uninitialized);
  qint64 filled = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data() + filled, static_cast<size_t>(kChunkBytes - filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    filled += n;
    if (filled == kChunkBytes) {
      if (!sink(buffer)) return false;
      filled = 0;
    }
  }
  return filled == 0 || sink(buffer.left(static_cast<int>(filled)));
}

// One snapshot file being written: a new temporary file in the folder,
// renamed into place once complete.
class SnapshotWriter {
 public:
  explicit SnapshotWriter(const QString& dir) : dir_(dir) {
    fd_ = common::create_unique_file(dir, QStringLiteral(".snapshot-"), QStringLiteral(".tmp"), 0644, temp_path_);
  }
  ~SnapshotWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_path_.isEmpty()) {
      if (const auto native = common::native_path(temp_path_)) ::unlink(native->constData());
    }
  }
  bool open() const { return fd_ >= 0; }
  bool write(const QByteArray& bytes) { return common::write_all(fd_, bytes.constData(), static_cast<size_t>(bytes.size())); }
  off_t position() const { return ::lseek(fd_, 0, SEEK_CUR); }
  bool rewind_to(off_t at) { return ::ftruncate(fd_, at) == 0 && ::lseek(fd_, at, SEEK_SET) == at; }
  common::Result<void> commit(const QString& target) {
    if (::fsync(fd_) != 0) return common::Err(common::os_error_text(errno, temp_path_));
    ::close(fd_);
    fd_ = -1;
    const auto from = common::native_path(temp_path_);
    const auto to = common::native_path(target);
    if (!from || !to) return common::Err("bad snapshot path");
    if (std::rename(from->constData(), to->constData()) != 0) return common::Err(common::os_error_text(errno, target));
    committed_ = true;
    if (const auto native_dir = common::native_path(dir_)) {
      common::UniqueFd dfd(::open(native_dir->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dfd.valid()) ::fsync(dfd.get());
    }
    return common::Ok();
  }
  const QString& temp_path() const { return temp_path_; }

 private:
  QString dir_;
  QString temp_path_;
  int fd_ = -1;
  bool committed_ = false;
};

QByteArray json_string(const QString& text) { return QByteArray::fromStdString(common::dump_json(json(text.toStdString()), -1, false)); }

// A stored path made relative to the root with '/' separators, or nothing
// when it leaves the root by its text.
std::optional<QString> relative_inside(const QString& root, const QString& stored) {
  QString path = QString(stored).replace(u'\\', u'/');
  if (QDir::isAbsolutePath(path)) {
    if (!workspace::is_within_root(root, path)) return std::nullopt;
    path = QDir(workspace::canonical_path(root)).relativeFilePath(workspace::canonical_path(path));
  }
  path = QDir::cleanPath(path);
  if (path.isEmpty() || path == u"." || path == u".." || path.startsWith(QLatin1String("../")) || path.startsWith(u'/'))
    return std::nullopt;
  return path;
}

}  // namespace

bool is_snapshot_junk_file(const QString& file_name) {
  static const QStringList kExtensions = {".bak", ".pyc", ".pyo", ".tmp", ".temp", ".cache", ".backup", ".corrupt"};
  const QString name = file_name.toLower();
  if (name == u"thumbs.db" || name == u".ds_store") return true;
  const int dot = name.lastIndexOf(u'.');
  return dot > 0 && kExtensions.contains(name.mid(dot));
}

SnapshotCandidates list_snapshot_files(const QString& root, qint64 max_file_bytes) {
  SnapshotCandidates out;
  if (root.isEmpty() || !QFileInfo(root).isDir()) return out;
  walk(root, root, QString(), max_file_bytes, out);
  return out;
}

std::optional<QString> snapshot_file_path(const QString& snapshots_dir, const QString& id) {
  if (!is_snapshot_id_form(id)) return std::nullopt;
  return QDir(snapshots_dir).filePath(id + QStringLiteral(".json"));
}

common::Result<StoredSnapshot> store_project_snapshot(const std::optional<QString>& root, const QString& snapshots_dir,
                                                      const SnapshotOptions& options) {
  if (!QDir().mkpath(snapshots_dir)) return common::Err(QStringLiteral("cannot create %1").arg(snapshots_dir));
  SnapshotWriter writer(snapshots_dir);
  if (!writer.open()) return common::Err(common::os_error_text(errno, snapshots_dir));
  StoredSnapshot stored;
  const SnapshotCandidates candidates =
      root ? list_snapshot_files(*root, options.max_file_bytes) : SnapshotCandidates{};
  stored.skipped = candidates.over_limit;
  const auto read = options.read_chunks ? options.read_chunks : read_file_chunks;
  if (!writer.write(R"({"_snapshot_format":2,"files":{)")) return common::Err("write failed");
  bool first = true;
  for (const QString& rel : candidates.files) {
    const off_t start = writer.position();
    QByteArray head = first ? QByteArray() : QByteArray(",");
    head += json_string(rel) + R"(:{"kind":"bytes","encoding":"base64","content_b64":")";
    if (!writer.write(head)) return common::Err("write failed");
    bool write_ok = true;
    const bool read_ok = read(workspace::canonical_path(QDir(*root).filePath(rel)), [&](const QByteArray& chunk) {
      write_ok = writer.write(chunk.toBase64());
      return write_ok;
    });
    if (!write_ok) return common::Err(common::os_error_text(errno, writer.temp_path()));
    if (!read_ok) {
      // Left out, and kept from any later sweep.
      if (!writer.rewind_to(start)) return common::Err("rewind failed");
      stored.skipped << rel;
      continue;
    }
    if (!writer.write(R"("})")) return common::Err("write failed");
    first = false;
    ++stored.file_count;
  }
  QByteArray tail = R"(},"skipped_files":[)";
  for (int i = 0; i < stored.skipped.size(); ++i) tail += (i ? "," : "") + json_string(stored.skipped[i]);
  tail += "]}";
  if (!writer.write(tail)) return common::Err("write failed");
  stored.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (auto committed = writer.commit(*snapshot_file_path(snapshots_dir, stored.id)); !committed)
    return common::Err(committed.error());
  return stored;
}

common::Result<SnapshotContent> load_snapshot(const QString& path) {
  if (is_link(path)) return common::Err(QStringLiteral("%1 is a symbolic link").arg(path));
  common::Result<json> parsed = common::read_json_file(path);
  if (!parsed) return common::Err(parsed.error());
  if (!parsed->is_object()) return common::Err("the snapshot is not a JSON object");
  SnapshotContent content;
  const json& payload = *parsed;
  const bool format2 = payload.contains("_snapshot_format") && payload["_snapshot_format"] == 2;
  const json* files = &payload;
  if (format2) {
    if (!payload.contains("files") || !payload["files"].is_object()) {
      content.files_invalid = true;
      return content;
    }
    files = &payload["files"];
    if (payload.contains("skipped_files") && payload["skipped_files"].is_array()) {
      for (const json& rel : payload["skipped_files"])
        if (rel.is_string()) content.skipped << QString::fromStdString(rel.get<std::string>());
    }
  }
  for (auto it = files->begin(); it != files->end(); ++it) {
    SnapshotEntry entry;
    entry.path = QString::fromStdString(it.key());
    const json& value = it.value();
    if (value.is_object() && value.value("kind", json()) == "bytes" && value.value("encoding", json()) == "base64") {
      const json b64 = value.value("content_b64", json(""));
      if (b64.is_string()) {
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(b64.get<std::string>()),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) entry.bytes = *decoded;
      }
    } else if (value.is_string()) {
      entry.bytes = QByteArray::fromStdString(value.get<std::string>());
    }
    content.files.push_back(std::move(entry));
  }
  return content;
}

RestoreReport restore_snapshot(const QString& root, const SnapshotContent& snapshot) {
  RestoreReport report;
  if (root.isEmpty() || snapshot.files_invalid || snapshot.files.empty()) {
    report.nothing_to_do = true;
    return report;
  }
  QSet<QString> kept;
  for (const QString& rel : snapshot.skipped)
    if (const auto inside = relative_inside(root, rel)) kept.insert(*inside);
  for (const SnapshotEntry& entry : snapshot.files) {
    const std::optional<QString> rel = relative_inside(root, entry.path);
    if (rel) kept.insert(*rel);
    if (!rel || !entry.bytes) {
      report.failed << entry.path;
      continue;
    }
    // Links inside the root are written through and stay links.
    const QString target = workspace::canonical_path(QDir(root).filePath(*rel));
    if (target.isEmpty() || !workspace::is_within_root(root, target)) {
      spdlog::warn("Snapshot restore refused {}: outside the project", entry.path);
      report.failed << entry.path;
      continue;
    }
    if (auto written = common::atomic_write_file(target, *entry.bytes); !written) {
      spdlog::error("Snapshot binary restore failed ({}): {}", entry.path, written.error());
      report.failed << entry.path;
      continue;
    }
    ++report.written;
  }
  // The sweep: candidates the snapshot does not hold were made after it.
  for (const QString& rel : list_snapshot_files(root, kDefaultSnapshotFileLimit).files) {
    if (kept.contains(rel)) continue;
    const QString path = QDir(root).filePath(rel);
    const auto native = common::native_path(path);
    if (!native || ::unlink(native->constData()) != 0) {
      spdlog::warn("Snapshot restore could not remove post-snapshot file {}: {}", rel, common::os_error_text(errno, path));
      report.failed << rel;
      continue;
    }
    ++report.removed;
  }
  if (report.removed > 0) spdlog::info("Snapshot restore removed {} file(s) created after snapshot", report.removed);
  workspace::cleanup_empty_dirs(root);
  return report;
}

std::optional<std::set<QString>> collect_referenced_snapshot_ids(const QStringList& in_memory,
                                                                 const QString& sessions_dir) {
  std::set<QString> ids;
  for (const QString& id : in_memory)
    if (!id.trimmed().isEmpty()) ids.insert(id.trimmed());
  for (const QFileInfo& file : QDir(sessions_dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::System)) {
    common::Result<json> parsed = common::read_json_file(file.absoluteFilePath());
    if (!parsed) {
      spdlog::warn("Snapshot prune skipped: {} cannot be read ({})", file.fileName(), parsed.error());
      return std::nullopt;
    }
    if (!parsed->is_object() || !parsed->contains("chat_messages") || !(*parsed)["chat_messages"].is_array()) continue;
    for (const json& message : (*parsed)["chat_messages"]) {
      if (!message.is_object()) continue;
      for (const char* key : {"snapshot_id", "post_snapshot_id"}) {
        if (!message.contains(key)) continue;
        if (const auto id = normalize_snapshot_reference_id(message[key])) ids.insert(*id);
      }
    }
  }
  return ids;
}

int prune_orphan_snapshots(const QString& snapshots_dir, const std::set<QString>& referenced, const QString& source) {
  int removed = 0;
  const QFileInfoList files =
      QDir(snapshots_dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::System | QDir::Hidden);
  for (const QFileInfo& file : files) {
    if (referenced.count(file.completeBaseName())) continue;
    // unlink removes a link itself, never what it points to.
    const auto native = common::native_path(file.absoluteFilePath());
    if (native && ::unlink(native->constData()) == 0) ++removed;
  }
  if (removed > 0) spdlog::info("Snapshot prune on {} removed {} orphan file(s)", source, removed);
  return removed;
}

}  // namespace zelo::session
