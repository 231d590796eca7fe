#include "core/common/made_files_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "core/common/ids.h"

namespace zelo::common {
namespace {

using json = nlohmann::json;

constexpr int kFormat = 1;
// A dead journal is read in pieces of this size; a line longer than the
// longest a record can be is no record and is skipped.
constexpr size_t kReadPieceBytes = 1 << 20;
constexpr size_t kMaxLineBytes = 1 << 20;
// After a failed attempt to make the journal, the next waits this long.
constexpr int64_t kRetryMs = 2000;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* kind_name(MadeFileKind kind) {
  switch (kind) {
    case MadeFileKind::Replaceable:
      return "replaceable";
    case MadeFileKind::ProjectText:
      return "project_text";
    case MadeFileKind::RecoveryCopy:
      return "recovery_copy";
    case MadeFileKind::BackupCopy:
      return "backup_copy";
  }
  return "replaceable";
}

std::optional<MadeFileKind> kind_of(const std::string& name) {
  for (MadeFileKind kind : {MadeFileKind::Replaceable, MadeFileKind::ProjectText, MadeFileKind::RecoveryCopy,
                            MadeFileKind::BackupCopy})
    if (name == kind_name(kind)) return kind;
  return std::nullopt;
}

QString errno_text(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

json sized_digest(int64_t size, const QByteArray& sha256) {
  return json::array({size, sha256.toHex().toStdString()});
}

std::optional<MadeFileIdentity> identity_of_statx(int fd, const struct statx& st) {
  if (!S_ISREG(st.stx_mode)) return std::nullopt;
  MadeFileIdentity id;
  int generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) id.generation = generation;
  id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  id.inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) {
    id.born_s = st.stx_btime.tv_sec;
    id.born_ns = st.stx_btime.tv_nsec;
  }
  return id;
}

// The path of the open folder `dir_fd` as the kernel knows it now.
std::optional<QByteArray> folder_path(int dir_fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link, buffer, sizeof buffer - 1);
  if (n <= 0 || buffer[0] != '/') return std::nullopt;
  QByteArray path(buffer, static_cast<int>(n));
  if (path.endsWith(" (deleted)")) return std::nullopt;
  return path;
}

bool write_whole(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::mutex& installed_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<MadeFilesJournal>& installed() {
  static std::shared_ptr<MadeFilesJournal> journal;
  return journal;
}

std::string making_line(uint64_t id, const QString& path, const MadeFileNote& note) {
  json line = {{"id", id}, {"making", path.toStdString()}, {"kind", kind_name(note.kind)}};
  if (!note.target.isEmpty()) line["target"] = note.target.toStdString();
  if (!note.encoding.isEmpty()) line["encoding"] = note.encoding.toStdString();
  if (!note.project_root.isEmpty()) line["root"] = note.project_root.toStdString();
  if (!note.writer.isEmpty()) line["writer"] = note.writer.toStdString();
  if (note.kind == MadeFileKind::BackupCopy) line["atomic"] = note.atomic;
  if (note.text_size) line["text"] = sized_digest(*note.text_size, note.text_sha256);
  if (note.before_size) line["before"] = sized_digest(*note.before_size, note.before_sha256);
  return line.dump();
}

std::string written_line(uint64_t id, const MadeFileFigures& figures) {
  return json{{"id", id},
              {"written",
               {figures.size, figures.modified_s, figures.modified_ns, figures.changed_s, figures.changed_ns}}}
      .dump();
}

std::string made_line(uint64_t id, const MadeFileIdentity& identity) {
  return json{{"id", id},
              {"made",
               {static_cast<uint64_t>(identity.device), static_cast<uint64_t>(identity.inode), identity.born_s,
                identity.born_ns, identity.generation}}}
      .dump();
}

// One record line of a dead journal as its flat members. A sweep may read
// millions of lines (a journal of a long session that was never written
// anew), so the lines as the journal writes them are read by LineScanner,
// without building a json tree; a line it does not take (escapes, bytes
// past ASCII, fractions, nested members, anything malformed) is parsed by
// nlohmann and flattened into the same form, so both roads give one
// reading of a line.
struct FlatValue {
  enum class Type { Unsigned, Signed, String, Bool, Array, Other };
  Type type = Type::Other;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  bool bool_value = false;
  std::string_view text;
  // An array's items: FlatRecord::items[first, first + count).
  size_t first = 0;
  size_t count = 0;
  bool is_unsigned() const { return type == Type::Unsigned; }
  bool is_integer() const { return type == Type::Unsigned || type == Type::Signed; }
  // As json's get<int64_t>() gives it.
  int64_t as_int64() const {
    return type == Type::Unsigned ? static_cast<int64_t>(unsigned_value) : signed_value;
  }
};

struct FlatRecord {
  std::vector<std::pair<std::string_view, FlatValue>> members;
  std::vector<FlatValue> items;
  const FlatValue* find(std::string_view key) const {
    for (const auto& [name, value] : members)
      if (name == key) return &value;
    return nullptr;
  }
  const FlatValue& item(const FlatValue& array, size_t i) const { return items[array.first + i]; }
  void clear() {
    members.clear();
    items.clear();
  }
};

// Reads one line that is a JSON object whose members are plain strings
// (ASCII, no escapes), integers, booleans or arrays of those; false for
// anything else, which the json reader then decides.
class LineScanner {
 public:
  explicit LineScanner(std::string_view line) : s_(line) {}

  bool object(FlatRecord& out) {
    space();
    if (!eat('{')) return false;
    space();
    if (eat('}')) return finished();
    for (;;) {
      std::string_view key;
      if (!string(key)) return false;
      space();
      if (!eat(':')) return false;
      space();
      // json keeps one of a repeated member; which one is its to say.
      if (out.find(key)) return false;
      FlatValue value;
      if (!element(out, value, /*array_allowed=*/true)) return false;
      out.members.emplace_back(key, value);
      space();
      if (eat(',')) {
        space();
        continue;
      }
      return eat('}') && finished();
    }
  }

 private:
  bool element(FlatRecord& out, FlatValue& value, bool array_allowed) {
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '"') {
      value.type = FlatValue::Type::String;
      return string(value.text);
    }
    if (c == '[') {
      if (!array_allowed) return false;
      ++pos_;
      space();
      value.type = FlatValue::Type::Array;
      value.first = out.items.size();
      if (eat(']')) return true;
      for (;;) {
        FlatValue item;
        if (!element(out, item, /*array_allowed=*/false)) return false;
        out.items.push_back(item);
        ++value.count;
        space();
        if (eat(',')) {
          space();
          continue;
        }
        return eat(']');
      }
    }
    if (word("true") || word("false")) {
      value.type = FlatValue::Type::Bool;
      value.bool_value = c == 't';
      return true;
    }
    return number(value);
  }

  // -?(0|[1-9][0-9]*) that fits in 64 bits; fractions, exponents and -0
  // are left to the json reader.
  bool number(FlatValue& value) {
    const bool negative = eat('-');
    if (pos_ >= s_.size() || !digit(s_[pos_])) return false;
    if (s_[pos_] == '0' && pos_ + 1 < s_.size() && digit(s_[pos_ + 1])) return false;
    uint64_t n = 0;
    while (pos_ < s_.size() && digit(s_[pos_])) {
      const uint64_t d = static_cast<uint64_t>(s_[pos_] - '0');
      if (n > (UINT64_MAX - d) / 10) return false;
      n = n * 10 + d;
      ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')) return false;
    if (!negative) {
      value.type = FlatValue::Type::Unsigned;
      value.unsigned_value = n;
      return true;
    }
    if (n == 0 || n > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    value.type = FlatValue::Type::Signed;
    value.signed_value = static_cast<int64_t>(0 - n);
    return true;
  }

  bool string(std::string_view& text) {
    if (!eat('"')) return false;
    const size_t begin = pos_;
    for (; pos_ < s_.size(); ++pos_) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        text = s_.substr(begin, pos_ - begin);
        ++pos_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
    }
    return false;
  }

  bool word(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }
  bool finished() {
    space();
    return pos_ == s_.size();
  }

  std::string_view s_;
  size_t pos_ = 0;
};

FlatValue flat_value(const json& value, FlatRecord& out, bool array_allowed) {
  FlatValue flat;
  if (value.is_number_unsigned()) {
    flat.type = FlatValue::Type::Unsigned;
    flat.unsigned_value = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    flat.type = FlatValue::Type::Signed;
    flat.signed_value = value.get<int64_t>();
  } else if (value.is_string()) {
    flat.type = FlatValue::Type::String;
    flat.text = value.get_ref<const std::string&>();
  } else if (value.is_boolean()) {
    flat.type = FlatValue::Type::Bool;
    flat.bool_value = value.get<bool>();
  } else if (value.is_array() && array_allowed) {
    // Items are read first: a nested array is Other and adds nothing.
    std::vector<FlatValue> items;
    for (const json& item : value) items.push_back(flat_value(item, out, /*array_allowed=*/false));
    flat.type = FlatValue::Type::Array;
    flat.first = out.items.size();
    flat.count = items.size();
    out.items.insert(out.items.end(), items.begin(), items.end());
  }
  return flat;
}

// A parsed line as flat members (strings point into `parsed`); false when
// it is no object.
bool flatten(const json& parsed, FlatRecord& out) {
  if (!parsed.is_object()) return false;
  for (auto it = parsed.begin(); it != parsed.end(); ++it)
    out.members.emplace_back(it.key(), flat_value(*it, out, /*array_allowed=*/true));
  return true;
}

// A [size, hex digest] pair of a record line.
void read_sized_digest(const FlatRecord& line, std::string_view key, std::optional<int64_t>& size,
                       QByteArray& sha256) {
  const FlatValue* pair = line.find(key);
  if (!pair || pair->type != FlatValue::Type::Array || pair->count != 2 || !line.item(*pair, 0).is_integer() ||
      line.item(*pair, 1).type != FlatValue::Type::String)
    return;
  size = line.item(*pair, 0).as_int64();
  const std::string_view hex = line.item(*pair, 1).text;
  sha256 = QByteArray::fromHex(QByteArray(hex.data(), static_cast<int>(hex.size())));
}

// A string member of a record: empty when it is missing; false when it is
// there but no string (the line tells nothing).
bool optional_text(const FlatRecord& line, std::string_view key, std::string_view& text) {
  const FlatValue* value = line.find(key);
  if (!value) return true;
  if (value->type != FlatValue::Type::String) return false;
  text = value->text;
  return true;
}

QString qstring_of(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

std::optional<MadeFileIdentity> identity_of(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  return identity_of_statx(fd, st);
}

std::optional<MadeFileFigures> figures_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return MadeFileFigures{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

bool same_made_file(const MadeFileIdentity& recorded, const MadeFileIdentity& there) {
  if (recorded == there) return true;
  // The same disk mounted again: the device number may differ, what the
  // file system keeps of the file does not. Without a birth time an inode
  // number alone could be a later file's.
  return recorded.device != there.device && recorded.inode == there.inode &&
         (recorded.born_s != 0 || recorded.born_ns != 0) && recorded.born_s == there.born_s &&
         recorded.born_ns == there.born_ns && recorded.generation == there.generation;
}

std::optional<MadeFileIdentity> identity_at(int dir_fd, const QByteArray& name) {
  if (name.isEmpty() || name.contains('/')) return std::nullopt;
  // Opened to be asked, never followed through a link nor blocked on a FIFO.
  const int fd = ::openat(dir_fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<MadeFileIdentity> identity = identity_of(fd);
  ::close(fd);
  return identity;
}

// ---------------------------------------------------------------- MadeFile

void MadeFile::made(int fd) const {
  if (recorded()) journal_->note_made(id_, fd);
}

void MadeFile::written(int fd) const {
  if (recorded()) journal_->note_written(id_, fd);
}

void MadeFile::gone() const {
  if (recorded()) journal_->note_gone(id_);
}

// ---------------------------------------------------------------- the journal

MadeFilesJournal::MadeFilesJournal(QString folder) : folder_(std::move(folder)) {}

MadeFilesJournal::~MadeFilesJournal() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  for (const uint64_t id : unwritten_gone_) open_.erase(id);
  // Nothing recorded is left: the journal has nothing to tell a later start.
  if (open_.empty() && !abandoned_) ::unlink(QFile::encodeName(path_).constData());
  ::close(fd_);
}

QString MadeFilesJournal::folder_for(const QString& app_dir) {
  return app_dir + QLatin1Char('/') + QLatin1String(kMadeFilesFolderName);
}

QString MadeFilesJournal::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void MadeFilesJournal::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void MadeFilesJournal::on_unrecorded(std::function<void(const QString&)> handler) {
  {
    std::lock_guard lock(mutex_);
    on_unrecorded_ = std::move(handler);
  }
  tell_unrecorded();
}

void MadeFilesJournal::unrecorded_locked(const QString& why) {
  if (!unrecorded_told_ && unrecorded_.isEmpty()) unrecorded_ = why;
}

void MadeFilesJournal::tell_unrecorded() {
  std::function<void(const QString&)> handler;
  QString why;
  {
    std::lock_guard lock(mutex_);
    if (unrecorded_told_ || unrecorded_.isEmpty() || !on_unrecorded_) return;
    unrecorded_told_ = true;
    handler = on_unrecorded_;
    why = unrecorded_;
  }
  handler(why);
}

bool MadeFilesJournal::rewrite_locked() {
  const QByteArray folder = QFile::encodeName(folder_);
  const auto failed = [&](int err) {
    unrecorded_locked(QStringLiteral("the journal of made files in %1 cannot be written: %2")
                          .arg(folder_, errno_text(err)));
    return false;
  };
  if (folder.isEmpty()) return failed(ENOENT);
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return failed(errno);
  const QByteArray name = QByteArray::number(static_cast<qlonglong>(::getpid())) + '-' +
                          QByteArray::fromStdString(uuid4_hex().substr(0, 12)) + ".journal";
  const QByteArray path = folder + '/' + name;
  // Made without a name, locked and given its lines, then named: a sweep
  // never finds it unlocked, empty or without the records still open.
  int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = fd >= 0;
  if (!unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failed(errno);
  if (!unnamed) fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  const auto fail = [&] {
    const int err = errno ? errno : EIO;
    if (!unnamed) ::unlink(path.constData());
    ::close(fd);
    return failed(err);
  };
  errno = 0;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail();
  if (started_.empty()) started_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  const std::string header = json{{"journal", kFormat},
                                  {"pid", static_cast<int64_t>(::getpid())},
                                  {"host", QSysInfo::machineHostName().toStdString()},
                                  {"machine", QSysInfo::machineUniqueId().toStdString()},
                                  {"boot", QSysInfo::bootUniqueId().toStdString()},
                                  {"started", started_}}
                                 .dump() +
                             '\n';
  std::string text = header;
  for (const auto& [id, open] : open_) {
    for (const std::string* line : {&open.making_line, &open.made_line, &open.written_line})
      if (!line->empty()) text += *line + '\n';
  }
  if (!write_whole(fd, text.data(), text.size())) return fail();
  if (unnamed) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, link, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) != 0) return fail();
  }
  // Appends from here on (O_APPEND cannot be asked for with O_TMPFILE's
  // linking on every kernel, so it is set now).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0) {
    const int err = errno;
    ::unlink(path.constData());
    ::close(fd);
    return failed(err);
  }
  // The earlier journal goes once this one holds its open records (a kill
  // in between leaves both, which record the same files).
  if (fd_ >= 0) {
    const QByteArray old = QFile::encodeName(path_);
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd_, &mine) == 0 && ::lstat(old.constData(), &named) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
      ::unlink(old.constData());
    ::close(fd_);
  }
  fd_ = fd;
  path_ = QFile::decodeName(path);
  header_bytes_ = header.size();
  rewritten_bytes_ = static_cast<int64_t>(text.size());
  needs_newline_ = false;
  return true;
}

bool MadeFilesJournal::ensure_open_locked() {
  if (abandoned_) return false;
  if (fd_ >= 0) {
    // Still linked: a journal removed while the process runs (its folder
    // deleted) would take records no sweep ever reads.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink > 0) return true;
  }
  if (now_ms() < retry_after_ms_) {
    unrecorded_locked(QStringLiteral("the journal of made files in %1 cannot be written").arg(folder_));
    return false;
  }
  if (rewrite_locked()) {
    retry_after_ms_ = 0;
    return true;
  }
  retry_after_ms_ = now_ms() + kRetryMs;
  return false;
}

bool MadeFilesJournal::append_locked(const std::string& line) {
  if (!ensure_open_locked()) return false;
  std::string text;
  if (needs_newline_) text += '\n';
  text += line;
  text += '\n';
  if (write_whole(fd_, text.data(), text.size())) {
    needs_newline_ = false;
    return true;
  }
  unrecorded_locked(
      QStringLiteral("the journal of made files %1 cannot be written: %2").arg(path_, errno_text(errno ? errno : EIO)));
  needs_newline_ = true;
  return false;
}

void MadeFilesJournal::compact_locked() {
  if (fd_ < 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return;
  // Written anew once it grew well past what its open records take, so a
  // record that stays open (a failed write's backup copy) never stops it.
  const int64_t bound = std::max<int64_t>(kMadeFilesCompactAfterBytes, 2 * rewritten_bytes_);
  if (st.st_size > bound) rewrite_locked();
}

MadeFile MadeFilesJournal::making(int dir_fd, const QByteArray& name, const MadeFileNote& note) {
  const std::optional<QByteArray> folder = folder_path(dir_fd);
  if (!folder || name.isEmpty() || name.contains('/')) return {};
  const QByteArray native = *folder + '/' + name;
  const QString path = QFile::decodeName(native);
  // Only a name that comes back unchanged can be found again.
  if (QFile::encodeName(path) != native) return {};
  MadeFile made;
  {
    std::lock_guard lock(mutex_);
    const uint64_t id = next_id_++;
    std::string line = making_line(id, path, note);
    if (append_locked(line)) {
      open_[id] = Open{native, std::nullopt, std::move(line), {}, {}};
      made = MadeFile(shared_from_this(), id);
    }
  }
  tell_unrecorded();
  return made;
}

void MadeFilesJournal::note_made(uint64_t id, int fd) {
  const std::optional<MadeFileIdentity> identity = identity_of(fd);
  {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(id);
    if (it == open_.end() || !identity) return;
    std::string line = made_line(id, *identity);
    if (append_locked(line)) {
      it->second.identity = identity;
      it->second.made_line = std::move(line);
    }
  }
  tell_unrecorded();
}

void MadeFilesJournal::note_written(uint64_t id, int fd) {
  const std::optional<MadeFileFigures> figures = figures_of(fd);
  {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(id);
    if (it == open_.end() || !figures) return;
    std::string line = written_line(id, *figures);
    if (append_locked(line)) it->second.written_line = std::move(line);
  }
  tell_unrecorded();
}

void MadeFilesJournal::note_gone(uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    if (!open_.count(id)) return;
    // Lines that could not be written before go first, in order.
    std::vector<uint64_t> pending;
    pending.swap(unwritten_gone_);
    pending.push_back(id);
    for (const uint64_t each : pending) {
      if (append_locked(json{{"id", each}, {"gone", 1}}.dump())) open_.erase(each);
      else unwritten_gone_.push_back(each);
    }
    compact_locked();
  }
  tell_unrecorded();
}

MadeFile MadeFilesJournal::owned(int dir_fd, const QByteArray& name) {
  const std::optional<QByteArray> folder = folder_path(dir_fd);
  const std::optional<MadeFileIdentity> there = identity_at(dir_fd, name);
  if (!folder || !there) return {};
  const QByteArray native = *folder + '/' + name;
  std::lock_guard lock(mutex_);
  for (const auto& [id, open] : open_) {
    const bool pending_gone = std::find(unwritten_gone_.begin(), unwritten_gone_.end(), id) != unwritten_gone_.end();
    if (!pending_gone && open.path == native && open.identity == there) return MadeFile(shared_from_this(), id);
  }
  return {};
}

void install_made_files_journal(std::shared_ptr<MadeFilesJournal> journal) {
  std::lock_guard lock(installed_mutex());
  installed() = std::move(journal);
}

std::shared_ptr<MadeFilesJournal> made_files_journal() {
  std::lock_guard lock(installed_mutex());
  return installed();
}

MadeFile note_making(int dir_fd, const QByteArray& name, const MadeFileNote& note) {
  const std::shared_ptr<MadeFilesJournal> journal = made_files_journal();
  return journal ? journal->making(dir_fd, name, note) : MadeFile();
}

// ---------------------------------------------------------------- dead journals

DeadJournal::DeadJournal(DeadJournal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      maker_(std::move(other.maker_)),
      started_(std::move(other.started_)),
      header_(std::move(other.header_)),
      left_(std::move(other.left_)) {}

DeadJournal& DeadJournal::operator=(DeadJournal&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    maker_ = std::move(other.maker_);
    started_ = std::move(other.started_);
    header_ = std::move(other.header_);
    left_ = std::move(other.left_);
  }
  return *this;
}

DeadJournal::~DeadJournal() {
  if (fd_ >= 0) ::close(fd_);
}

void DeadJournal::settle(const std::vector<size_t>& keep) {
  if (fd_ < 0) return;
  const QByteArray native = QFile::encodeName(path_);
  std::string text = header_ + '\n';
  uint64_t id = 1;
  for (const size_t index : keep) {
    if (index >= left_.size()) continue;
    const LeftFileRecord& record = left_[index];
    text += making_line(id, record.path, record.note) + '\n' + made_line(id, record.identity) + '\n';
    if (record.figures) text += written_line(id, *record.figures) + '\n';
    ++id;
  }
  // Still the journal at that name (a sweep that settled it before ours
  // removed it, and nothing replaced it since).
  struct stat mine {};
  struct stat named {};
  const bool same = ::fstat(fd_, &mine) == 0 && ::lstat(native.constData(), &named) == 0 && mine.st_ino == named.st_ino &&
                    mine.st_dev == named.st_dev;
  if (same) {
    if (id == 1) {
      ::unlink(native.constData());
    } else if (::ftruncate(fd_, 0) == 0) {
      ::lseek(fd_, 0, SEEK_SET);
      write_whole(fd_, text.data(), text.size());
    }
  }
  ::close(fd_);
  fd_ = -1;
}

std::vector<QString> dead_journal_paths(const QString& folder) {
  const QByteArray native_folder = QFile::encodeName(folder);
  DIR* dir = ::opendir(native_folder.constData());
  if (!dir) return {};
  std::vector<std::pair<qint64, QString>> found;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (!name.endsWith(".journal") || name.startsWith('.')) continue;
    const QByteArray path = native_folder + '/' + name;
    struct stat st {};
    const qint64 size = ::lstat(path.constData(), &st) == 0 ? static_cast<qint64>(st.st_size) : 0;
    found.emplace_back(size, QFile::decodeName(path));
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  std::vector<QString> paths;
  for (auto& [size, path] : found) paths.push_back(std::move(path));
  return paths;
}

std::optional<DeadJournal> claim_dead_journal(const QString& journal_path, QStringList* unreadable) {
  const QByteArray path = QFile::encodeName(journal_path);
  const auto cannot_read = [&](const QByteArray& at, const QString& why) {
    if (unreadable) *unreadable << QStringLiteral("%1 (%2)").arg(QFile::decodeName(at), why);
  };
  const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) cannot_read(path, errno_text(errno));
    return std::nullopt;
  }
  DeadJournal journal;
  journal.fd_ = fd;
  journal.path_ = QFile::decodeName(path);
  // Held: its process runs (or another sweep has it).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  struct stat st {};
  struct stat named {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0 || ::lstat(path.constData(), &named) != 0 ||
      named.st_ino != st.st_ino || named.st_dev != st.st_dev) {
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) cannot_read(path, QStringLiteral("it is not a file"));
    return std::nullopt;
  }

  struct Entry {
    std::optional<LeftFileRecord> record;
    bool made = false;
  };
  // Records not yet gone; one that is gone is forgotten at once, so a
  // journal of any length takes the memory of its open records only.
  std::map<uint64_t, Entry> entries;
  std::vector<uint64_t> order;
  bool header_seen = false;
  bool no_journal = false;
  // One record line's members, kept between lines for their memory.
  FlatRecord fields;
  const auto take_record = [&](const std::string& line) {
    fields.clear();
    json parsed;  // what the members of a line the scanner left point into
    if (!LineScanner(line).object(fields)) {
      fields.clear();
      parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (!flatten(parsed, fields)) return;  // a line cut short by the kill
    }
    const FlatValue* id_value = fields.find("id");
    if (!id_value || !id_value->is_unsigned()) return;
    const uint64_t id = id_value->unsigned_value;
    const FlatValue* making = fields.find("making");
    const FlatValue* kind_value = fields.find("kind");
    if (making && making->type == FlatValue::Type::String && kind_value &&
        kind_value->type == FlatValue::Type::String) {
      const std::optional<MadeFileKind> kind = kind_of(std::string(kind_value->text));
      if (!kind) return;
      // A member of an unexpected type: the line tells nothing.
      std::string_view target, encoding, root, writer;
      if (!optional_text(fields, "target", target) || !optional_text(fields, "encoding", encoding) ||
          !optional_text(fields, "root", root) || !optional_text(fields, "writer", writer))
        return;
      const FlatValue* atomic = fields.find("atomic");
      if (atomic && atomic->type != FlatValue::Type::Bool) return;
      LeftFileRecord record;
      record.path = qstring_of(making->text);
      record.note.kind = *kind;
      record.note.target = qstring_of(target);
      record.note.encoding = QByteArray(encoding.data(), static_cast<int>(encoding.size()));
      record.note.project_root = qstring_of(root);
      record.note.writer = qstring_of(writer);
      record.note.atomic = atomic ? atomic->bool_value : true;
      read_sized_digest(fields, "text", record.note.text_size, record.note.text_sha256);
      read_sized_digest(fields, "before", record.note.before_size, record.note.before_sha256);
      Entry& entry = entries[id];
      if (!entry.record) order.push_back(id);
      entry.record = std::move(record);
      entry.made = false;
      return;
    }
    const auto it = entries.find(id);
    if (it == entries.end() || !it->second.record) return;
    Entry& entry = it->second;
    const FlatValue* made = fields.find("made");
    const FlatValue* written = fields.find("written");
    if (made && made->type == FlatValue::Type::Array && made->count == 5) {
      if (!fields.item(*made, 0).is_unsigned() || !fields.item(*made, 1).is_unsigned() ||
          !fields.item(*made, 2).is_integer() || !fields.item(*made, 3).is_integer() ||
          !fields.item(*made, 4).is_integer())
        return;
      entry.record->identity.device = static_cast<dev_t>(fields.item(*made, 0).unsigned_value);
      entry.record->identity.inode = static_cast<ino_t>(fields.item(*made, 1).unsigned_value);
      entry.record->identity.born_s = fields.item(*made, 2).as_int64();
      entry.record->identity.born_ns = fields.item(*made, 3).as_int64();
      entry.record->identity.generation = fields.item(*made, 4).as_int64();
      entry.made = true;
    } else if (written && written->type == FlatValue::Type::Array && written->count == 5) {
      for (size_t i = 0; i < 5; ++i)
        if (!fields.item(*written, i).is_integer()) return;
      entry.record->figures =
          MadeFileFigures{fields.item(*written, 0).as_int64(), fields.item(*written, 1).as_int64(),
                          fields.item(*written, 2).as_int64(), fields.item(*written, 3).as_int64(),
                          fields.item(*written, 4).as_int64()};
    } else if (fields.find("gone")) {
      entries.erase(it);
    }
  };
  const auto take_line = [&](const std::string& line) {
    if (line.empty()) return;
    if (header_seen) {
      take_record(line);
      return;
    }
    const json parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return;  // a line cut short by the kill
    try {
      if (!parsed.contains("journal") || parsed["journal"] != kFormat) {
        no_journal = true;
        return;
      }
      header_seen = true;
      journal.header_ = line;
      const QString host = QString::fromStdString(parsed.value("host", std::string()));
      journal.maker_ = QStringLiteral("process %1").arg(parsed.value("pid", int64_t{0}));
      if (!host.isEmpty()) journal.maker_ += QStringLiteral(" on ") + host;
      journal.started_ =
          QDateTime::fromString(QString::fromStdString(parsed.value("started", std::string())), Qt::ISODateWithMs);
    } catch (const json::exception&) {
      // A member of an unexpected type: the line tells nothing.
    }
  };
  // Read in pieces: a line runs on into the next piece; one longer than
  // any record is skipped to its end.
  std::string piece(kReadPieceBytes, '\0');
  std::string line;
  bool skipping = false;
  bool read_failed = false;
  off_t at = 0;
  while (!no_journal) {
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_failed = true;
    if (n <= 0) break;
    at += n;
    size_t from = 0;
    while (from < static_cast<size_t>(n) && !no_journal) {
      const void* found = std::memchr(piece.data() + from, '\n', static_cast<size_t>(n) - from);
      const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - piece.data())
                               : static_cast<size_t>(n);
      if (!skipping) line.append(piece, from, end - from);
      if (line.size() > kMaxLineBytes) {
        line.clear();
        skipping = true;
      }
      if (!found) break;
      if (!skipping) take_line(line);
      line.clear();
      skipping = false;
      from = end + 1;
    }
  }
  if (!skipping && !no_journal) take_line(line);
  // A journal that cannot be read is left as it is (never one of a
  // process that runs: that one holds its lock) and named.
  if (!header_seen || read_failed) {
    if (st.st_size > 0 || read_failed)
      cannot_read(path, read_failed ? errno_text(EIO) : QStringLiteral("it is not a journal of made files"));
    return std::nullopt;
  }
  for (const uint64_t id : order) {
    const auto it = entries.find(id);
    if (it != entries.end() && it->second.record && it->second.made)
      journal.left_.push_back(std::move(*it->second.record));
  }
  return journal;
}

std::vector<DeadJournal> claim_dead_journals(const QString& folder, QStringList* unreadable) {
  std::vector<DeadJournal> out;
  for (const QString& path : dead_journal_paths(folder)) {
    if (std::optional<DeadJournal> journal = claim_dead_journal(path, unreadable)) out.push_back(std::move(*journal));
  }
  return out;
}

}  // namespace zelo::common
