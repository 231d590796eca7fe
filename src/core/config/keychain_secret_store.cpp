#include "core/config/keychain_secret_store.h"

#include <qt5keychain/keychain.h>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <condition_variable>

namespace zelo::config {
namespace {

constexpr const char* kProbeEntry = "__availability_probe__";

// The answer of one job, shared between the waiting caller and the store's
// thread (which may answer after the caller stopped waiting).
struct JobState {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool finished = false;
  bool abandoned = false;  // the caller stopped waiting: the answer is a late one
  QKeychain::Error error = QKeychain::OtherError;
  QString error_text;
  QString text;
};

}  // namespace

struct KeychainSecretStore::LateAnswers {
  std::mutex mutex;
  std::vector<LateSecretAnswer> answers;
  // Jobs nobody waits for that have not finished: while there are any, the
  // keyring waits for its user, and every later job queues behind them.
  int unanswered = 0;
};

struct KeychainSecretStore::Outcome {
  bool finished = false;
  QKeychain::Error error = QKeychain::OtherError;
  QString error_text;
  QString text;

  bool ok() const { return finished && error == QKeychain::NoError; }
  bool missing() const { return finished && error == QKeychain::EntryNotFound; }
  // A write or removal that has not answered may still be carried out: it
  // is reported as such, its answer kept for take_late_answers().
  QString reason() const { return finished ? error_text : QString::fromUtf8(kSecretStoreNotAnsweredYet); }
};

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : _service(std::move(service)),
      _timeout(timeout),
      _thread(std::make_unique<QThread>()),
      _context(std::make_unique<QObject>()),
      _late(std::make_shared<LateAnswers>()) {
  _thread->setObjectName(QStringLiteral("keychain"));
  _context->moveToThread(_thread.get());
  _thread->start();
}

KeychainSecretStore::~KeychainSecretStore() {
  _thread->quit();
  _thread->wait();
}

KeychainSecretStore::Outcome KeychainSecretStore::_run(Op op, const QString& name, const QString& value) {
  // While an earlier job still waits for the keyring's user, a new one would
  // only wait behind it: a read is answered "no answer" at once, a write or
  // removal is queued and reported as not answered yet.
  bool keyring_waiting = false;
  {
    std::lock_guard lock(_late->mutex);
    keyring_waiting = _late->unanswered > 0;
    if (keyring_waiting && op != Op::read) ++_late->unanswered;
  }
  if (keyring_waiting && op == Op::read) return Outcome{};
  auto state = std::make_shared<JobState>();
  state->abandoned = keyring_waiting;
  const QString service = _service;
  const QString key = name;
  const QString data = value;
  QMetaObject::invokeMethod(
      _context.get(),
      [state, op, service, key, data, late = _late] {
        QKeychain::Job* job = nullptr;
        switch (op) {
          case Op::read:
            job = new QKeychain::ReadPasswordJob(service);
            break;
          case Op::write: {
            auto* w = new QKeychain::WritePasswordJob(service);
            w->setTextData(data);
            job = w;
            break;
          }
          case Op::remove:
            job = new QKeychain::DeletePasswordJob(service);
            break;
        }
        job->setKey(key);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, [state, op, key, data, late](QKeychain::Job* j) {
          std::lock_guard lock(state->mutex);
          state->finished = true;
          state->error = j->error();
          state->error_text = j->errorString();
          if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j); r && j->error() == QKeychain::NoError) {
            state->text = r->textData();
          }
          state->done_cv.notify_all();
          if (!state->abandoned) return;
          std::lock_guard queued(late->mutex);
          --late->unanswered;
          // Nobody waits any more: a write or removal is kept as a late
          // answer, so that the settings learn what the keyring holds.
          if (op != Op::read) {
            LateSecretAnswer answer;
            answer.name = key;
            if (op == Op::write) answer.written = data;
            answer.ok = j->error() == QKeychain::NoError ||
                        (op == Op::remove && j->error() == QKeychain::EntryNotFound);
            answer.reason = answer.ok ? QString() : j->errorString();
            late->answers.push_back(std::move(answer));
          }
        });
        job->start();
      },
      Qt::QueuedConnection);

  if (keyring_waiting) return Outcome{};
  std::unique_lock lock(state->mutex);
  state->done_cv.wait_for(lock, _timeout, [&] { return state->finished; });
  if (!state->finished) {
    state->abandoned = true;
    std::lock_guard counted(_late->mutex);
    ++_late->unanswered;
  }
  Outcome out;
  out.finished = state->finished;
  out.error = state->error;
  out.error_text = state->error_text;
  out.text = state->text;
  return out;
}

bool KeychainSecretStore::is_available() {
  std::lock_guard lock(_probe_mutex);
  if (_available) return *_available;
  if (!QCoreApplication::instance()) {
    _available = false;
    return false;
  }
  const Outcome out = _run(Op::read, QLatin1String(kProbeEntry));
  _available = out.ok() || out.missing();
  if (!*_available) {
    spdlog::info("[SECURITY] System credential store not available: {}",
                 out.finished ? out.reason() : QStringLiteral("no answer"));
  }
  return *_available;
}

std::vector<LateSecretAnswer> KeychainSecretStore::take_late_answers() {
  std::lock_guard lock(_late->mutex);
  std::vector<LateSecretAnswer> out;
  out.swap(_late->answers);
  return out;
}

std::optional<QString> KeychainSecretStore::read(const QString& name) {
  const Outcome out = _run(Op::read, name);
  if (out.ok()) return out.text;
  if (!out.missing()) {
    spdlog::warn("[SECURITY] Credential store read failed for entry '{}': {}", name,
                 out.finished ? out.reason() : QStringLiteral("no answer"));
  }
  return std::nullopt;
}

common::Result<void> KeychainSecretStore::write(const QString& name, const QString& value) {
  const Outcome out = _run(Op::write, name, value);
  if (out.ok()) return {};
  spdlog::warn("[SECURITY] Credential store write failed for entry '{}': {}", name, out.reason());
  return common::Err(out.reason());
}

common::Result<void> KeychainSecretStore::remove(const QString& name) {
  const Outcome out = _run(Op::remove, name);
  if (out.ok() || out.missing()) return {};
  spdlog::warn("[SECURITY] Credential store delete failed for entry '{}': {}", name, out.reason());
  return common::Err(out.reason());
}

}  // namespace zelo::config
