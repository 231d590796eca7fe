#include "core/config/keychain_secret_store.h"

#include <qt5keychain/keychain.h>
#include <spdlog/spdlog.h>

#include "core/config/secret_service_items.h"
#include "core/logging/qstring_format.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <deque>

namespace zelo::config {
namespace {

constexpr const char* kProbeEntry = "__availability_probe__";

}  // namespace

// The answer of one job, shared between the waiting caller and the store's
// thread (which may answer after the caller stopped waiting).
struct KeychainSecretStore::JobState {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool finished = false;
  bool abandoned = false;  // the caller stopped waiting: the answer is a late one
  bool counted = false;    // in LateAnswers::unanswered: the keyring's queue waits on it
  bool waits_for_unlock = false;  // a removal set aside until the keyring is unlocked
  QKeychain::Error error = QKeychain::OtherError;
  QString error_text;
  QString text;
};

struct KeychainSecretStore::LateAnswers {
  std::mutex mutex;
  std::condition_variable arrived;  // an answer was added
  std::vector<LateSecretAnswer> answers;
  // Jobs nobody waits for that have not finished: while there are any, the
  // keyring waits for its user, and every later job queues behind them.
  int unanswered = 0;
};

struct KeychainSecretStore::Outcome {
  bool finished = false;
  bool waits_for_unlock = false;
  QKeychain::Error error = QKeychain::OtherError;
  QString error_text;
  QString text;

  bool ok() const { return finished && error == QKeychain::NoError; }
  bool missing() const { return finished && error == QKeychain::EntryNotFound; }
  // A write or removal that has not answered may still be carried out: it
  // is reported as such, its answer kept for take_late_answers().
  QString reason() const {
    if (finished) return error_text;
    return QString::fromUtf8(waits_for_unlock ? kSecretStoreWaitsForUnlock : kSecretStoreNotAnsweredYet);
  }
};

struct KeychainSecretStore::Job {
  Op op = Op::read;
  QString key;
  QString value;
  std::shared_ptr<JobState> state = std::make_shared<JobState>();
  bool unlock_asked = false;
  // A removal asked again while the last one waited for the unlock: the
  // user asks for the prompt once more.
  bool asked_again = false;
  // A removal that may not show the unlock prompt (one was just dismissed).
  bool no_prompt = false;
};

// The jobs, run one after the other on the store's thread. Touched on that
// thread only.
struct KeychainSecretStore::Worker : std::enable_shared_from_this<Worker> {
  QString service;
  std::shared_ptr<LateAnswers> late;
  std::deque<std::shared_ptr<Job>> queue;
  bool busy = false;
  // Removals of items in a locked keyring whose unlock prompt was
  // dismissed: done once the keyring is unlocked.
  std::vector<std::shared_ptr<Job>> waiting_for_unlock;
  std::unique_ptr<SecretServiceItems> items;  // made on the thread at first use

  SecretServiceItems& service_items() {
    if (!items) {
      items = std::make_unique<SecretServiceItems>(service);
      items->watch_collections([this] { retry_waiting(); });
    }
    return *items;
  }

  void enqueue(const std::shared_ptr<Job>& job) {
    // A newer write or removal of the entry says what it should hold.
    if (job->op != Op::read) {
      job->asked_again = std::erase_if(waiting_for_unlock, [&](const std::shared_ptr<Job>& w) { return w->key == job->key; }) > 0;
    }
    queue.push_back(job);
    start_next();
  }

  void start_next() {
    if (busy) return;
    retry_waiting();
    if (queue.empty()) return;
    std::shared_ptr<Job> job = queue.front();
    queue.pop_front();
    busy = true;
    start_keychain_job(job);
  }

  void start_keychain_job(const std::shared_ptr<Job>& job) {
    QKeychain::Job* keychain_job = nullptr;
    switch (job->op) {
      case Op::read:
        keychain_job = new QKeychain::ReadPasswordJob(service);
        break;
      case Op::write: {
        auto* w = new QKeychain::WritePasswordJob(service);
        w->setTextData(job->value);
        keychain_job = w;
        break;
      }
      case Op::remove:
        keychain_job = new QKeychain::DeletePasswordJob(service);
        break;
    }
    keychain_job->setKey(job->key);
    keychain_job->setAutoDelete(true);
    keychain_job->setInsecureFallback(false);
    QObject::connect(keychain_job, &QKeychain::Job::finished, [self = shared_from_this(), job](QKeychain::Job* j) {
      QString text;
      if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j); r && j->error() == QKeychain::NoError) {
        text = r->textData();
      }
      if (job->op == Op::remove && (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound)) {
        self->confirm_removed(job);
        return;
      }
      self->finish(job, j->error(), j->errorString(), text);
    });
    keychain_job->start();
  }

  // The library said "removed" or "not found": done only when the service
  // holds no item of the entry any more.
  void confirm_removed(const std::shared_ptr<Job>& job) {
    for (int round = 0; round < 3; ++round) {
      const std::optional<SecretServiceItems::Found> found = service_items().find(job->key);
      if (!found) {
        // No Secret Service: the backend's own answer stands.
        finish(job, QKeychain::NoError);
        return;
      }
      if (!found->unanswered.isEmpty()) {
        finish(job, QKeychain::OtherError,
               QStringLiteral("the keyring did not say whether the entry is gone: ") + found->unanswered);
        return;
      }
      if (!found->unlocked.isEmpty()) {
        if (const common::Result<void> removed = service_items().remove(found->unlocked); !removed) {
          finish(job, QKeychain::OtherError, removed.error());
          return;
        }
        continue;
      }
      if (found->locked.isEmpty()) {
        finish(job, QKeychain::NoError);
        return;
      }
      // One prompt the user dismissed is enough: the other removals of the
      // locked keyring wait with it, unless this one is asked again (and
      // its caller did not just see a prompt dismissed).
      if (job->unlock_asked || job->no_prompt || (!waiting_for_unlock.empty() && !job->asked_again)) {
        wait_for_unlock(job);
        return;
      }
      // The keyring is locked: its own prompt asks the user to unlock it.
      job->unlock_asked = true;
      service_items().unlock(found->locked, [self = shared_from_this(), job](bool unlocked) {
        if (unlocked) {
          self->confirm_removed(job);
        } else {
          self->wait_for_unlock(job);
        }
      });
      return;
    }
    finish(job, QKeychain::OtherError, QStringLiteral("the keyring kept the entry after it was removed"));
  }

  // The user dismissed the unlock prompt: the removal waits for the keyring
  // to be unlocked (by any program), and the jobs behind it go on.
  void wait_for_unlock(const std::shared_ptr<Job>& job) {
    {
      std::lock_guard lock(job->state->mutex);
      job->state->waits_for_unlock = true;
      if (job->state->counted) {
        std::lock_guard queued(late->mutex);
        --late->unanswered;
        job->state->counted = false;
      }
      job->state->done_cv.notify_all();
    }
    spdlog::warn("[SECURITY] The keyring stays locked: the removal of entry '{}' waits until it is unlocked",
                 job->key);
    waiting_for_unlock.push_back(job);
    busy = false;
    start_next();
  }

  // Removals that wait for an unlock, tried again without a prompt.
  void retry_waiting() {
    if (waiting_for_unlock.empty()) return;
    std::vector<std::shared_ptr<Job>> still;
    for (const std::shared_ptr<Job>& job : std::exchange(waiting_for_unlock, {})) {
      const std::optional<SecretServiceItems::Found> found = service_items().find(job->key);
      if (found && (!found->unanswered.isEmpty() || !found->locked.isEmpty())) {
        still.push_back(job);
        continue;
      }
      if (found && !found->unlocked.isEmpty()) {
        if (const common::Result<void> removed = service_items().remove(found->unlocked); !removed) {
          answer(job, QKeychain::OtherError, removed.error());
          continue;
        }
      }
      spdlog::info("[SECURITY] The keyring was unlocked: entry '{}' is removed", job->key);
      answer(job, QKeychain::NoError);
    }
    // Jobs that began waiting meanwhile stay too.
    still.insert(still.end(), waiting_for_unlock.begin(), waiting_for_unlock.end());
    waiting_for_unlock = std::move(still);
  }

  // The job's answer, to its caller or, when nobody waits, to the late ones.
  void answer(const std::shared_ptr<Job>& job, QKeychain::Error error, const QString& error_text = {},
              const QString& text = {}) {
    JobState& state = *job->state;
    std::lock_guard lock(state.mutex);
    state.finished = true;
    state.error = error;
    state.error_text = error_text;
    state.text = text;
    state.done_cv.notify_all();
    if (!state.abandoned) return;
    std::lock_guard queued(late->mutex);
    if (state.counted) {
      --late->unanswered;
      state.counted = false;
    }
    // Nobody waits any more: a write or removal is kept as a late answer,
    // so that the settings learn what the keyring holds.
    if (job->op == Op::read) return;
    LateSecretAnswer late_answer;
    late_answer.name = job->key;
    if (job->op == Op::write) late_answer.written = job->value;
    late_answer.ok = error == QKeychain::NoError;
    late_answer.reason = late_answer.ok ? QString() : error_text;
    late->answers.push_back(std::move(late_answer));
    late->arrived.notify_all();
  }

  // The answer of the job that ran; the next one starts.
  void finish(const std::shared_ptr<Job>& job, QKeychain::Error error, const QString& error_text = {},
              const QString& text = {}) {
    answer(job, error, error_text, text);
    busy = false;
    start_next();
  }
};

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : _service(std::move(service)),
      _timeout(timeout),
      _thread(std::make_unique<QThread>()),
      _context(std::make_unique<QObject>()),
      _late(std::make_shared<LateAnswers>()),
      _worker(std::make_shared<Worker>()) {
  _worker->service = _service;
  _worker->late = _late;
  _thread->setObjectName(QStringLiteral("keychain"));
  _context->moveToThread(_thread.get());
  _thread->start();
}

KeychainSecretStore::~KeychainSecretStore() {
  // The service's objects belong to the store's thread: they go there
  // (a thread that already ended takes nothing any more).
  const auto release = [worker = _worker] {
    worker->items.reset();
    worker->waiting_for_unlock.clear();
  };
  if (_thread->isRunning()) {
    QMetaObject::invokeMethod(_context.get(), release, Qt::BlockingQueuedConnection);
  } else {
    release();
  }
  _thread->quit();
  _thread->wait();
}

KeychainSecretStore::Outcome KeychainSecretStore::_run(Op op, const QString& name, const QString& value, bool prompt) {
  auto job = std::make_shared<Job>();
  job->op = op;
  job->key = name;
  job->value = value;
  job->no_prompt = !prompt;
  const std::shared_ptr<JobState> state = job->state;
  // While an earlier job still waits for the keyring's user, a new one would
  // only wait behind it: a read is answered "no answer" at once, a write or
  // removal is queued and reported as not answered yet.
  bool keyring_waiting = false;
  {
    std::lock_guard lock(_late->mutex);
    keyring_waiting = _late->unanswered > 0;
    if (keyring_waiting && op != Op::read) {
      ++_late->unanswered;
      state->abandoned = true;
      state->counted = true;
    }
  }
  if (keyring_waiting && op == Op::read) return Outcome{};
  QMetaObject::invokeMethod(
      _context.get(), [worker = _worker, job] { worker->enqueue(job); }, Qt::QueuedConnection);
  if (keyring_waiting) return Outcome{};

  std::unique_lock lock(state->mutex);
  state->done_cv.wait_for(lock, _timeout, [&] { return state->finished || state->waits_for_unlock; });
  if (!state->finished) {
    state->abandoned = true;
    if (!state->waits_for_unlock) {
      std::lock_guard counted(_late->mutex);
      ++_late->unanswered;
      state->counted = true;
    }
  }
  Outcome out;
  out.finished = state->finished;
  out.waits_for_unlock = !state->finished && state->waits_for_unlock;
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

bool KeychainSecretStore::wait_for_late_answers(const common::StopEvent& stop, std::chrono::milliseconds timeout) {
  // In short slices, so that the stop event ends the wait soon.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(_late->mutex);
  while (_late->answers.empty() && !stop.is_set()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    _late->arrived.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
  return !_late->answers.empty();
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

common::Result<void> KeychainSecretStore::remove_without_prompt(const QString& name) {
  const Outcome out = _run(Op::remove, name, {}, /*prompt=*/false);
  if (out.ok()) return {};
  spdlog::warn("[SECURITY] Credential store delete failed for entry '{}': {}", name, out.reason());
  return common::Err(out.reason());
}

common::Result<void> KeychainSecretStore::remove(const QString& name) {
  // "Not found" was checked with the service before it came back as done.
  const Outcome out = _run(Op::remove, name);
  if (out.ok()) return {};
  spdlog::warn("[SECURITY] Credential store delete failed for entry '{}': {}", name, out.reason());
  return common::Err(out.reason());
}

}  // namespace zelo::config
