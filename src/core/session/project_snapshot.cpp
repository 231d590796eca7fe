#include "core/session/project_snapshot.h"

#include <QCryptographicHash>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/json_event_reader.h"
#include "core/common/json_io.h"
#include "core/common/os_error_text.h"
#include "core/common/stop_event.h"
#include "core/common/unique_fd.h"
#include "core/logging/qstring_format.h"
#include "core/session/session_records.h"
#include "core/session/stored_chat_ids.h"
#include "core/session/stored_identity.h"
#include "core/workspace/path_containment.h"
#include "core/workspace/snapshot_folder_rules.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

// A multiple of 3, so the Base64 of the chunks joins into the Base64 of the
// whole file.
constexpr qint64 kChunkBytes = 3 * 64 * 1024;

QString join_rel(const QString& prefix, const QString& name) { return prefix.isEmpty() ? name : prefix + u'/' + name; }

// `real_root`: the root made canonical once. Folders are entered only when
// they are no links, so a file that is no link lies inside the root by its
// place; only a link is resolved and checked.
void walk(const QString& real_root, const QString& dir, const QString& rel_dir, qint64 max_bytes,
          SnapshotCandidates& out) {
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
    qint64 size = 0;
    if (entry.isSymLink()) {
      const QString real = workspace::canonical_path(path);
      if (real.isEmpty() || !workspace::is_within_canonical_root(real_root, real)) continue;
      const QFileInfo target(real);
      if (!target.isFile()) continue;
      size = target.size();
    } else {
      if (!entry.isFile()) continue;
      size = entry.size();
    }
    if (size > max_bytes) {
      out.over_limit << rel;
      continue;
    }
    out.files << rel;
  }
  for (const QFileInfo& folder : folders) {
    const QString rel = join_rel(rel_dir, folder.fileName());
    out.folders << rel;
    walk(real_root, folder.absoluteFilePath(), rel, max_bytes, out);
  }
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
    fd_ = common::create_unique_file(dir, QLatin1String(kSnapshotTempPrefix), QLatin1String(kSnapshotTempSuffix), 0644,
                                     temp_path_, &record_);
  }
  ~SnapshotWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_path_.isEmpty()) {
      if (const auto native = common::native_path(temp_path_)) ::unlink(native->constData());
    }
    record_.gone();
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
    record_.gone();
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
  // The temporary's record in the journal of made files.
  common::MadeFile record_;
  int fd_ = -1;
  bool committed_ = false;
};

QByteArray json_string(const QString& text) { return QByteArray::fromStdString(common::dump_json(json(text.toStdString()), -1, false)); }

// The file `rel` (relative, "/"-separated) below `root`.
QString under_root(const QString& root, const QString& rel) {
  return root.endsWith(u'/') ? root + rel : root + u'/' + rel;
}

// The permission bits of a file, or nothing when it cannot be asked.
std::optional<unsigned> permission_bits(const QString& path) {
  const auto native = common::native_path(path);
  struct stat st {};
  if (!native || ::stat(native->constData(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode) & 0777u;
}

// Opens a snapshot file for reading: only a regular file, never through a
// link (a FIFO at the path is refused without a blocking read).
common::Result<common::UniqueFd> open_snapshot_file(const QString& path) {
  const auto native = common::native_path(path);
  if (!native) return common::Err(native.error());
  common::UniqueFd fd(::open(native->constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ELOOP) return common::Err(QStringLiteral("%1 is a symbolic link").arg(path));
    return common::Err(common::os_error_text(errno, path));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return common::Err(common::os_error_text(errno, path));
  if (!S_ISREG(st.st_mode)) return common::Err(QStringLiteral("%1 is not a regular file").arg(path));
  return fd;
}

// "line L column C (char N)" of a byte offset of the file (after a byte
// order mark), counted as Python's json module counts: read again only
// when a parse fails.
QString parse_position(const QString& path, size_t offset, size_t skipped) {
  auto fd = open_snapshot_file(path);
  if (!fd || ::lseek(fd->get(), static_cast<off_t>(skipped), SEEK_SET) < 0) return QStringLiteral("char %1").arg(offset);
  std::vector<char> piece(64 * 1024);
  common::JsonPositionCounter counter;
  while (offset > 0) {
    const ssize_t n = ::read(fd->get(), piece.data(), std::min(offset, piece.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    counter.feed(std::string_view(piece.data(), static_cast<size_t>(n)));
    offset -= static_cast<size_t>(n);
  }
  return counter.text();
}

// A whole number that fits the range, from a JSON number.
std::optional<qint64> whole_number(double v, double low, double high) {
  if (!(v >= low && v <= high) || v != static_cast<double>(static_cast<qint64>(v))) return std::nullopt;
  return static_cast<qint64>(v);
}

// One pass over a snapshot file as the reader's events, without building a
// tree: the index pass keeps the paths, the entries pass decodes each file
// and hands it on as soon as its entry ends.
//
// Where a value sits: depth 1 is a member of the top object (a file of the
// flat form, or "_snapshot_format", "max_file_bytes", "files",
// "skipped_files"); depth 2 a file of `files` or a path of `skipped_files`;
// depth 3 a field of a file's entry; anything deeper is passed over.
class SnapshotSax final : public common::JsonEventHandler {
 public:
  enum class Pass { Index, Entries };

  SnapshotSax(Pass pass, SnapshotIndex& index, const std::function<bool(SnapshotEntry&)>* visit)
      : pass_(pass), index_(index), visit_(visit) {}

  common::Result<void> run(const QString& path) {
    auto fd = open_snapshot_file(path);
    if (!fd) return common::Err(fd.error());
    const common::JsonReadOutcome outcome = common::read_json_events(fd->get(), *this);
    using Kind = common::JsonReadOutcome::Kind;
    if (outcome.kind == Kind::ReadError) return common::Err(common::os_error_text(outcome.read_errno, path));
    if (not_object_) return common::Err("the snapshot is not a JSON object");
    if (outcome.kind == Kind::Stopped) return common::Ok();
    if (outcome.kind == Kind::Invalid)
      return common::Err(QStringLiteral("Invalid JSON: ") + parse_position(path, outcome.offset, outcome.bom_bytes));
    if (pass_ == Pass::Index) finish_index();
    return common::Ok();
  }

  bool literal_value() override { return scalar(Scalar::Other); }
  bool number_value(double v) override {
    if (depth_ == 1 && top_key_ == "_snapshot_format" && v == 2) format2_seen_ = true;
    if (depth_ == 1 && top_key_ == "max_file_bytes") max_file_bytes_ = whole_number(v, 0, 9007199254740992.0);
    if (depth_ == 3 && in_entry_ && field_ == "mode") {
      const auto bits = whole_number(v, 0, 0777);
      mode_ = bits ? std::optional<unsigned>(static_cast<unsigned>(*bits)) : std::nullopt;
      return true;
    }
    return scalar(Scalar::Other);
  }
  bool string_value(std::string& value) override {
    text_ = &value;
    const bool go_on = scalar(Scalar::String);
    text_ = nullptr;
    return go_on;
  }
  bool start_container(bool object) override { return open(object); }
  bool end_container() override { return close(); }
  bool key(std::string& name) override {
    if (depth_ == 1) top_key_ = name;
    else if (depth_ == 2 && in_files_) entry_path_ = name;
    else if (depth_ == 3 && in_entry_) field_ = name;
    return true;
  }

 private:
  enum class Scalar { String, Other };

  bool format2() const { return pass_ == Pass::Entries ? !index_.flat : format2_seen_; }

  // A value that is not a container, at the current depth.
  bool scalar(Scalar kind) {
    if (depth_ == 0) {
      not_object_ = true;
      return false;
    }
    if (depth_ == 1) {
      if (pass_ == Pass::Index) flat_paths_ << QString::fromStdString(top_key_);
      else if (index_.flat) return emit_plain(top_key_, kind);
      return true;
    }
    if (depth_ == 2 && in_files_) {
      if (pass_ == Pass::Index) file_paths_ << QString::fromStdString(entry_path_);
      else if (format2()) return emit_plain(entry_path_, kind);
      return true;
    }
    if (depth_ == 2 && in_skipped_ && kind == Scalar::String) {
      skipped_ << QString::fromStdString(*text_);
      return true;
    }
    if (depth_ == 2 && in_folders_ && kind == Scalar::String) {
      folders_ << QString::fromStdString(*text_);
      return true;
    }
    if (depth_ == 3 && in_entry_ && pass_ == Pass::Entries) {
      if (field_ == "kind") kind_is_bytes_ = kind == Scalar::String && *text_ == "bytes";
      else if (field_ == "encoding") encoding_is_base64_ = kind == Scalar::String && *text_ == "base64";
      else if (field_ == "mode") mode_.reset();
      else if (field_ == "content_b64") {
        content_present_ = true;
        content_is_text_ = kind == Scalar::String;
        // Taken from the reader's buffer, not copied.
        if (content_is_text_) content_ = std::move(*text_);
        else content_.clear();
      }
    }
    return true;
  }

  bool open(bool object) {
    if (depth_ == 0) {
      if (!object) {
        not_object_ = true;
        return false;
      }
    } else if (depth_ == 1) {
      if (pass_ == Pass::Index) flat_paths_ << QString::fromStdString(top_key_);
      else if (index_.flat && !emit_plain(top_key_, Scalar::Other)) return false;
      if (top_key_ == "files") {
        if (object) in_files_ = files_object_seen_ = true;
      } else if (top_key_ == "skipped_files" && !object) {
        in_skipped_ = true;
      } else if (top_key_ == "folders" && !object) {
        in_folders_ = folders_seen_ = true;
      }
    } else if (depth_ == 3 && in_entry_) {
      // A field that holds a container: never Base64 text, never a name.
      if (field_ == "kind") kind_is_bytes_ = false;
      else if (field_ == "encoding") encoding_is_base64_ = false;
      else if (field_ == "mode") mode_.reset();
      else if (field_ == "content_b64") {
        content_present_ = true;
        content_is_text_ = false;
        content_.clear();
      }
    } else if (depth_ == 2 && in_files_) {
      if (pass_ == Pass::Index) {
        file_paths_ << QString::fromStdString(entry_path_);
      } else if (format2()) {
        if (object) {
          in_entry_ = true;
          kind_is_bytes_ = encoding_is_base64_ = content_present_ = content_is_text_ = false;
          mode_.reset();
          content_.clear();
        } else if (!emit_plain(entry_path_, Scalar::Other)) {
          return false;
        }
      }
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) in_files_ = in_skipped_ = in_folders_ = false;
    if (depth_ == 2 && in_entry_) {
      in_entry_ = false;
      SnapshotEntry entry;
      entry.path = QString::fromStdString(entry_path_);
      if (kind_is_bytes_ && encoding_is_base64_) {
        // A missing content is an empty file; anything but Base64 text fails it.
        if (!content_present_) {
          entry.bytes = QByteArray();
        } else if (content_is_text_) {
          const auto decoded = QByteArray::fromBase64Encoding(
              QByteArray::fromRawData(content_.data(), static_cast<int>(content_.size())),
              QByteArray::AbortOnBase64DecodingErrors);
          if (decoded) entry.bytes = *decoded;
        }
        entry.mode = mode_;
      }
      std::string().swap(content_);
      return hand_on(entry);
    }
    return true;
  }

  // A file whose value is not an entry object: text of the older form, or
  // a value that cannot be restored.
  bool emit_plain(const std::string& path, Scalar kind) {
    SnapshotEntry entry;
    entry.path = QString::fromStdString(path);
    if (kind == Scalar::String) entry.bytes = QByteArray(text_->data(), static_cast<int>(text_->size()));
    return hand_on(entry);
  }

  bool hand_on(SnapshotEntry& entry) { return (*visit_)(entry); }

  void finish_index() {
    if (format2_seen_) {
      index_.flat = false;
      index_.files_invalid = !files_object_seen_;
      index_.paths = index_.files_invalid ? QStringList() : file_paths_;
      index_.skipped = skipped_;
      if (folders_seen_) index_.folders = folders_;
      index_.max_file_bytes = max_file_bytes_;
    } else {
      index_.flat = true;
      index_.paths = flat_paths_;
    }
  }

  Pass pass_;
  SnapshotIndex& index_;
  const std::function<bool(SnapshotEntry&)>* visit_;
  int depth_ = 0;
  std::string top_key_;
  std::string entry_path_;
  std::string field_;
  std::string* text_ = nullptr;
  bool in_files_ = false;
  bool in_skipped_ = false;
  bool in_folders_ = false;
  bool folders_seen_ = false;
  bool in_entry_ = false;
  bool format2_seen_ = false;
  bool files_object_seen_ = false;
  bool kind_is_bytes_ = false;
  bool encoding_is_base64_ = false;
  bool content_present_ = false;
  bool content_is_text_ = false;
  std::optional<unsigned> mode_;
  std::optional<qint64> max_file_bytes_;
  std::string content_;
  QStringList flat_paths_;
  QStringList file_paths_;
  QStringList skipped_;
  QStringList folders_;
  bool not_object_ = false;
};

// Adds every id of the snapshot form found in a file's bytes (read in
// chunks that overlap by one id, so none is cut at a chunk's edge); false
// when the file cannot be read.
bool collect_ids_in_bytes(const QString& path, std::set<QString>& ids) {
  constexpr int kIdLength = 36;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray carry;
  while (!file.atEnd()) {
    const QByteArray chunk = file.read(kChunkBytes);
    if (chunk.isEmpty() && file.error() != QFileDevice::NoError) return false;
    const QByteArray text = carry + chunk;
    for (int at = 0; at + kIdLength <= text.size(); ++at) {
      const char c = text[at];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) || text[at + 8] != '-' || text[at + 23] != '-') continue;
      const QString candidate = QString::fromLatin1(text.mid(at, kIdLength));
      if (is_snapshot_id_form(candidate)) {
        ids.insert(candidate);
        at += kIdLength - 1;
      }
    }
    carry = text.right(kIdLength - 1);
  }
  return true;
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
  walk(workspace::canonical_path(root), root, QString(), max_file_bytes, out);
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
  // The limit the capture used goes with it: a restore sweeps with it, so a
  // file left out for its size is never taken for one made later.
  const QByteArray head_fields =
      QByteArrayLiteral(R"({"_snapshot_format":2,"max_file_bytes":)") + QByteArray::number(options.max_file_bytes);
  if (!writer.write(head_fields + R"(,"files":{)")) return common::Err("write failed");
  bool first = true;
  for (const QString& rel : candidates.files) {
    const off_t start = writer.position();
    const QString file = workspace::canonical_path(under_root(*root, rel));
    QByteArray head = first ? QByteArray() : QByteArray(",");
    head += json_string(rel) + R"(:{"kind":"bytes","encoding":"base64",)";
    if (const auto mode = permission_bits(file)) head += R"("mode":)" + QByteArray::number(*mode) + ',';
    head += R"("content_b64":")";
    if (!writer.write(head)) return common::Err("write failed");
    bool write_ok = true;
    std::optional<QCryptographicHash> hash;
    if (options.on_captured) hash.emplace(QCryptographicHash::Sha256);
    qint64 size = 0;
    const bool read_ok = read(file, [&](const QByteArray& chunk) {
      if (hash) hash->addData(chunk);
      size += chunk.size();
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
    if (hash) options.on_captured(file, size, hash->result());
    first = false;
    ++stored.file_count;
  }
  QByteArray tail = R"(},"skipped_files":[)";
  for (int i = 0; i < stored.skipped.size(); ++i) tail += (i ? "," : "") + json_string(stored.skipped[i]);
  // The folders present now: a restore keeps them even when empty.
  tail += R"(],"folders":[)";
  for (int i = 0; i < candidates.folders.size(); ++i) tail += (i ? "," : "") + json_string(candidates.folders[i]);
  tail += "]}";
  if (!writer.write(tail)) return common::Err("write failed");
  stored.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (auto committed = writer.commit(*snapshot_file_path(snapshots_dir, stored.id)); !committed)
    return common::Err(committed.error());
  return stored;
}

common::Result<SnapshotIndex> read_snapshot_index(const QString& path) {
  SnapshotIndex index;
  SnapshotSax sax(SnapshotSax::Pass::Index, index, nullptr);
  if (auto parsed = sax.run(path); !parsed) return common::Err(parsed.error());
  return index;
}

common::Result<void> read_snapshot_entries(const QString& path, const SnapshotIndex& index,
                                           const std::function<bool(SnapshotEntry&)>& visit) {
  if (index.files_invalid) return common::Ok();
  SnapshotIndex format;
  format.flat = index.flat;
  SnapshotSax sax(SnapshotSax::Pass::Entries, format, &visit);
  return sax.run(path);
}

QSet<QString> snapshot_folders(const SnapshotIndex& index) {
  QSet<QString> folders;
  if (index.folders)
    for (const QString& rel : *index.folders) folders.insert(QDir::cleanPath(rel));
  return folders;
}

namespace {

// The snapshot ids a session file's chat names, read as events without
// building the file's tree (a chat of a hundred megabytes reads at memory
// speed). Where a value sits: depth 1 a member of the top object, depth 2
// an entry of its `chat_messages` list, depth 3 a member of that entry.
class ReferencedIdsReader final : public common::JsonEventHandler {
 public:
  ReferencedIdsReader(std::set<QString>& ids, const common::StopEvent* stop) : ids_(ids), stop_(stop) {}

  bool start_container(bool object) override {
    if (stopped()) return false;
    ++depth_;
    if (depth_ == 1) root_object_ = object;
    if (depth_ == 2) in_chat_ = root_object_ && !object && top_key_ == "chat_messages";
    if (depth_ == 3) in_message_ = in_chat_ && object;
    member_.clear();
    return true;
  }
  bool end_container() override {
    if (depth_ == 2) in_chat_ = false;
    if (depth_ == 3) in_message_ = false;
    --depth_;
    member_.clear();
    return !stopped();
  }
  bool key(std::string& name) override {
    if (depth_ == 1) top_key_ = name;
    else if (depth_ == 3) member_ = name;
    return true;
  }
  bool string_value(std::string& text) override {
    if (depth_ == 3 && in_message_ && (member_ == "snapshot_id" || member_ == "post_snapshot_id")) {
      if (const auto id = normalize_snapshot_reference_id(json(std::move(text)))) ids_.insert(*id);
    }
    return !stopped();
  }
  bool number_value(double) override { return !stopped(); }
  bool literal_value() override { return !stopped(); }

 private:
  bool stopped() const { return stop_ && stop_->is_set(); }

  std::set<QString>& ids_;
  const common::StopEvent* stop_;
  int depth_ = 0;
  bool root_object_ = false;
  bool in_chat_ = false;
  bool in_message_ = false;
  std::string top_key_;
  std::string member_;
};

}  // namespace

std::optional<std::set<QString>> snapshot_ids_named(const json& record) {
  std::set<QString> ids;
  if (!record.is_object()) return ids;
  const auto chat = record.find("chat_messages");
  if (chat == record.end() || !chat->is_array()) return ids;
  for (const json& entry : *chat) {
    if (!entry.is_object()) continue;
    for (const char* member : {"snapshot_id", "post_snapshot_id"}) {
      const auto value = entry.find(member);
      if (value == entry.end() || !value->is_string()) continue;
      // The file holds the text as dump_json writes it: bytes that are not
      // UTF-8 are replaced there.
      const std::string& text = value->get_ref<const std::string&>();
      if (QString::fromStdString(text).toStdString() != text) return std::nullopt;
      if (const auto id = normalize_snapshot_reference_id(*value)) ids.insert(*id);
    }
  }
  return ids;
}

namespace {

// The realtime clock's coarse reading, the clock file times are taken
// from, in nanoseconds.
qint64 coarse_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<qint64>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

std::optional<std::set<QString>> collect_referenced_snapshot_ids(const QStringList& in_memory,
                                                                 const QString& sessions_dir,
                                                                 const common::StopEvent* stop,
                                                                 StoredChatIds* known) {
  std::set<QString> ids;
  for (const QString& id : in_memory)
    if (!id.trimmed().isEmpty()) ids.insert(id.trimmed());
  // Session files set aside as unreadable keep what they name.
  for (const QFileInfo& file : QDir(sessions_dir).entryInfoList({QStringLiteral("*.unreadable-*")}, QDir::Files | QDir::Hidden)) {
    if (file.isSymLink()) continue;
    if (stop && stop->is_set()) return std::nullopt;
    if (!collect_ids_in_bytes(file.absoluteFilePath(), ids)) {
      spdlog::warn("Snapshot prune skipped: the set-aside {} cannot be read", file.fileName());
      return std::nullopt;
    }
  }
  for (const QFileInfo& file : QDir(sessions_dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::System)) {
    if (stop && stop->is_set()) return std::nullopt;
    const QString path = file.absoluteFilePath();
    const auto native = common::native_path(path);
    // Before the file's status: a change time older than this reading is
    // one no later change can repeat.
    const qint64 looked_at = coarse_clock_ns();
    // Non-blocking: a FIFO at the path never holds the prune up.
    common::UniqueFd fd(native ? ::open(native->constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      spdlog::warn("Snapshot prune skipped: {} cannot be read", file.fileName());
      return std::nullopt;
    }
    const StoredIdentity identity = identity_of(st);
    if (known && known->add_named(path, identity, ids)) continue;
    std::set<QString> named;
    ReferencedIdsReader reader(named, stop);
    const common::JsonReadOutcome outcome = common::read_json_events(fd.get(), reader);
    if (outcome.kind == common::JsonReadOutcome::Kind::Stopped) return std::nullopt;
    if (outcome.kind != common::JsonReadOutcome::Kind::Complete) {
      spdlog::warn("Snapshot prune skipped: {} cannot be read (not JSON, or a read error at byte {})", file.fileName(),
                   outcome.offset);
      return std::nullopt;
    }
    ids.insert(named.begin(), named.end());
    // Recorded only when the file was the same all through the read.
    struct stat after {};
    if (known && ::fstat(fd.get(), &after) == 0 && identity_of(after) == identity && identity.changed_ns < looked_at)
      known->note(path, identity, std::move(named));
  }
  return ids;
}

int prune_orphan_snapshots(const QString& snapshots_dir, const std::set<QString>& referenced, const QString& source,
                           const std::function<bool(const QFileInfo&)>& spare) {
  int removed = 0;
  const QFileInfoList files =
      QDir(snapshots_dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::System | QDir::Hidden);
  for (const QFileInfo& file : files) {
    if (referenced.count(file.completeBaseName())) continue;
    if (spare && spare(file)) continue;
    // unlink removes a link itself, never what it points to.
    const auto native = common::native_path(file.absoluteFilePath());
    if (native && ::unlink(native->constData()) == 0) ++removed;
  }
  if (removed > 0) spdlog::info("Snapshot prune on {} removed {} orphan file(s)", source, removed);
  return removed;
}

}  // namespace zelo::session
