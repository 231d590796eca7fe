/*
 * Makes files through the application's own creation and journal calls, then leaves them as an
 * interrupted process would. Both classes install their journal on construction and put the
 * earlier one back at the end, the killed writer by way of kill(). The last function moves a
 * file's change time alone.
 */
#include "support/killed_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <QFile>
#include <QFileInfo>

#include "core/common/atomic_file.h"
#include "core/common/unique_fd.h"

namespace zelo::test {

RecordingJournal::RecordingJournal(const QString& app_dir)
    : journal_(std::make_shared<common::MadeFilesJournal>(common::MadeFilesJournal::folder_for(app_dir))),
      previous_(common::made_files_journal()) {
  common::install_made_files_journal(journal_);
}

RecordingJournal::~RecordingJournal() { common::install_made_files_journal(previous_); }

KilledWriter::KilledWriter(const QString& app_dir)
    : journal_(std::make_shared<common::MadeFilesJournal>(common::MadeFilesJournal::folder_for(app_dir))),
      previous_(common::made_files_journal()) {
  common::install_made_files_journal(journal_);
}

KilledWriter::~KilledWriter() { kill(); }

// Gives an empty path when the folder cannot be opened or the file cannot be made or fully
// written.
QString KilledWriter::temporary(const QString& target, const QByteArray& bytes, common::MadeFileNote note,
                                const QByteArray& suffix) {
  const QFileInfo info(target);
  const common::UniqueFd dir(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) return {};
  // Only an empty target is filled in, so a caller can record a different one.
  if (note.target.isEmpty()) note.target = info.absoluteFilePath();
  QByteArray name;
  common::MadeFile record;
  // The name is built from the target's own: for "b.txt" it starts with ".b.txt." and the creation
  // call reports the full name in `name`.
  const common::UniqueFd fd(common::create_unique_file_at(dir.get(), "." + QFile::encodeName(info.fileName()) + ".",
                                                          suffix, 0600, name, &record, note));
  if (!fd.valid() || !common::write_all(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size()))) return {};
  return info.absolutePath() + QLatin1Char('/') + QFile::decodeName(name);
}

QString KilledWriter::made(const QString& path, const QString& target, const QByteArray& bytes,
                           common::MadeFileNote note, bool whole) {
  const QFileInfo info(path);
  note.target = target;
  const common::UniqueFd dir(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) return {};
  common::MadeFile record;
  const common::UniqueFd fd(
      common::create_recorded_file_at(dir.get(), QFile::encodeName(info.fileName()), 0600, record, note));
  if (!fd.valid() || !common::write_all(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size()))) return {};
  // Skipped for an unfinished file, whose record then stays as it was at creation although the
  // bytes are there.
  if (whole) record.written(fd.get());
  return info.absoluteFilePath();
}

void KilledWriter::kill() {
  // Runs once: after an explicit kill() the destructor must not install `previous_` again over a
  // journal installed since.
  if (killed_) return;
  killed_ = true;
  journal_->abandon();
  common::install_made_files_journal(previous_);
}

bool move_change_time(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat was {};
  if (::stat(native.constData(), &was) != 0) return false;
  for (;;) {
    // Setting the mode the file already has still updates its change time. The mode comes from the
    // first stat, so each repeat sets the same one.
    if (::chmod(native.constData(), was.st_mode & 07777) != 0) return false;
    struct stat now {};
    if (::stat(native.constData(), &now) != 0) return false;
    // Any difference counts, not just a later time, so a clock set back also ends the loop.
    if (now.st_ctim.tv_sec != was.st_ctim.tv_sec || now.st_ctim.tv_nsec != was.st_ctim.tv_nsec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zelo::test
