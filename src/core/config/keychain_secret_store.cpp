#include "core/config/keychain_secret_store.h"

#include <qt5keychain/keychain.h>
#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace zelo::config {
namespace {

constexpr const char *kProbeEntry = "__availability_probe__";

struct JobOutcome {
  bool finished = false;
  QKeychain::Error error = QKeychain::OtherError;
  QString error_text;
  QString text;  // the value read by a read job
};

// Runs the job to its end on the calling thread, waiting at most `timeout`.
// A job that does not finish in time deletes itself whenever it ends.
template <class Job>
JobOutcome run_job(Job *job, std::chrono::milliseconds timeout) {
  JobOutcome out;
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *) {
    out.finished = true;
    loop.quit();
  });
  job->start();
  if (!out.finished) {
    timer.start(static_cast<int>(timeout.count()));
    loop.exec();
  }
  if (!out.finished) {
    QObject::disconnect(job, nullptr, &loop, nullptr);
    job->setAutoDelete(true);
    return out;
  }
  out.error = job->error();
  out.error_text = job->errorString();
  if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
    if (out.error == QKeychain::NoError) out.text = job->textData();
  }
  delete job;
  return out;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : _service(std::move(service)), _timeout(timeout) {}

bool KeychainSecretStore::is_available() {
  std::lock_guard lock(_mutex);
  if (_available) return *_available;
  if (!QCoreApplication::instance()) {
    _available = false;
    return false;
  }
  auto *job = new QKeychain::ReadPasswordJob(_service);
  job->setKey(QString::fromLatin1(kProbeEntry));
  const JobOutcome out = run_job(job, _timeout);
  _available = out.finished && (out.error == QKeychain::NoError || out.error == QKeychain::EntryNotFound);
  if (!*_available) {
    spdlog::info("[SECURITY] System credential store not available: {}",
                 out.finished ? out.error_text.toStdString() : std::string("no answer"));
  }
  return *_available;
}

std::optional<std::string> KeychainSecretStore::read(const std::string &name) {
  std::lock_guard lock(_mutex);
  auto *job = new QKeychain::ReadPasswordJob(_service);
  job->setKey(QString::fromStdString(name));
  const JobOutcome out = run_job(job, _timeout);
  if (!out.finished || out.error != QKeychain::NoError) {
    if (out.finished && out.error != QKeychain::EntryNotFound) {
      spdlog::warn("[SECURITY] Credential store read failed for entry '{}': {}", name, out.error_text.toStdString());
    }
    return std::nullopt;
  }
  return out.text.toStdString();
}

bool KeychainSecretStore::write(const std::string &name, const std::string &value) {
  std::lock_guard lock(_mutex);
  auto *job = new QKeychain::WritePasswordJob(_service);
  job->setKey(QString::fromStdString(name));
  job->setTextData(QString::fromStdString(value));
  const JobOutcome out = run_job(job, _timeout);
  if (!out.finished || out.error != QKeychain::NoError) {
    spdlog::warn("[SECURITY] Credential store write failed for entry '{}': {}", name,
                 out.finished ? out.error_text.toStdString() : std::string("no answer"));
    return false;
  }
  return true;
}

bool KeychainSecretStore::remove(const std::string &name) {
  std::lock_guard lock(_mutex);
  auto *job = new QKeychain::DeletePasswordJob(_service);
  job->setKey(QString::fromStdString(name));
  const JobOutcome out = run_job(job, _timeout);
  if (out.finished && (out.error == QKeychain::NoError || out.error == QKeychain::EntryNotFound)) return true;
  spdlog::warn("[SECURITY] Credential store delete failed for entry '{}': {}", name,
               out.finished ? out.error_text.toStdString() : std::string("no answer"));
  return false;
}

}  // namespace zelo::config
