// A save of the editor cut short by the death of the process, as a crash
// would cut it: the file is saved through the project gateway in its own
// encoding by a process whose file-size limit the save's temporary crosses,
// so the kernel ends the process (SIGXFSZ) in the middle of the write. What
// it leaves is what the application leaves: the temporary, the backup copy
// and the journal of made files that records both.
//
// zelo_cut_short_save <app dir> <project> <file, relative> <encoding> <bytes file> <limit in bytes>
#include <sys/resource.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <memory>

#include "app/composition_root.h"
#include "core/config/settings_manager.h"
#include "core/common/made_files_journal.h"
#include "core/services/app_services.h"
#include "core/workspace/file_manager.h"

int main(int argc, char* argv[]) {
  if (argc != 7) {
    std::fputs("usage: zelo_cut_short_save <app dir> <project> <file> <encoding> <bytes file> <limit>\n", stderr);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const QString app_dir = QString::fromLocal8Bit(argv[1]);
  QFile source(QString::fromLocal8Bit(argv[5]));
  if (!source.open(QIODevice::ReadOnly)) return 2;
  const QByteArray bytes = source.readAll();
  zelo::services::AppServicesOptions service_options;
  service_options.app_dir = app_dir;
  service_options.notice = [](const QString&) {};
  zelo::services::AppServices services(service_options);
  zelo::services::AppServicesScope services_scope(services);
  zelo::app::compose_services(services, app_dir);
  // The settings of the application folder apply (a test may turn the
  // backup copy off), read before the limit is set.
  zelo::config::get_settings_manager();
  zelo::common::install_made_files_journal(
      std::make_shared<zelo::common::MadeFilesJournal>(zelo::common::MadeFilesJournal::folder_for(app_dir)));
  zelo::workspace::FileManager files(QString::fromLocal8Bit(argv[2]));
  const rlim_t limit = static_cast<rlim_t>(QByteArray(argv[6]).toLongLong());
  const struct rlimit cap = {limit, limit};
  std::signal(SIGXFSZ, SIG_DFL);
  if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) return 2;
  const auto saved = files.write_file_bytes(QString::fromLocal8Bit(argv[3]), bytes, QByteArray(argv[4]));
  // Reached only when the save was not cut short.
  std::fputs(saved ? "saved whole\n" : "refused\n", stderr);
  return 3;
}
