// The open file hashed on a worker: only the newest request is answered
// (one under way for an older ticket is abandoned), the answer is the real
// comparison, and a stop during a hash joins without answering.
#include "core/workspace/disk_check_worker.h"

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace zelo::workspace {
namespace {

using namespace std::chrono_literals;

// What the worker hands back, and a hash that holds until it is abandoned:
// it stands for a large file whose hashing is under way.
class DiskCheckWorkerTest : public test::TempProjectTest {
 protected:
  struct Answer {
    uint64_t ticket;
    DiskComparison comparison;
  };

  DiskCheckWorker::Done record_answers() {
    return [this](uint64_t ticket, DiskComparison comparison) {
      std::lock_guard lock(mutex_);
      answers_.push_back({ticket, std::move(comparison)});
      changed_.notify_all();
    };
  }
  // Holds the hash of `held_ticket` until the worker abandons it; any other
  // ticket is compared for real.
  DiskCheckWorker::Compare holding(uint64_t held_ticket) {
    return [this, held_ticket](const LoadedFileRecord& record, const ReadAbandoned& abandoned) {
      if (record_ticket(record) != held_ticket) return compare_with_disk(record, abandoned);
      {
        std::lock_guard lock(mutex_);
        hash_started_ = true;
        changed_.notify_all();
      }
      // A real hash asks between its pieces; this one has endless pieces.
      std::unique_lock lock(mutex_);
      while (!abandoned()) changed_.wait_for(lock, 1ms);
      hash_abandoned_ = true;
      changed_.notify_all();
      return DiskComparison{DiskAgreement::Changed, record, {}};
    };
  }
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kHangGuard, done);
  }
  // The ticket travels in the record's size, which the stand-in reads.
  static uint64_t record_ticket(const LoadedFileRecord& record) { return static_cast<uint64_t>(record.size); }
  LoadedFileRecord ticketed(uint64_t ticket) {
    LoadedFileRecord record;
    record.path = project.file(QStringLiteral("held.py"));
    record.size = static_cast<int64_t>(ticket);
    return record;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
  bool hash_started_ = false;
  bool hash_abandoned_ = false;
};

TEST_F(DiskCheckWorkerTest, OnlyTheNewestRequestIsAnswered) {
  const QString path = project.write(QStringLiteral("app.py"), "original\n");
  const LoadedFileRecord loaded = **read_file_record(path);
  project.write(QStringLiteral("app.py"), "by another program\n");
  DiskCheckWorker worker(record_answers(), holding(1));

  worker.request(1, ticketed(1));
  ASSERT_TRUE(wait_for([&] { return hash_started_; }));
  worker.request(2, loaded);
  changed_.notify_all();
  ASSERT_TRUE(wait_for([&] { return !answers_.empty(); }));
  worker.stop();

  EXPECT_TRUE(hash_abandoned_) << "the older hash stopped at its next piece";
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].ticket, 2u);
  EXPECT_EQ(answers_[0].comparison.agreement, DiskAgreement::Changed);
  ASSERT_TRUE(answers_[0].comparison.now);
  EXPECT_EQ(answers_[0].comparison.now->size, static_cast<int64_t>(qstrlen("by another program\n")));
}

// For an editor with no edits the change is read with the look, decoded as
// the editor reads it, with the record of those very bytes; with edits (the
// text will not be shown) only the hash is taken.
TEST_F(DiskCheckWorkerTest, AChangeToShowIsReadWithTheLook) {
  const QString path = project.write(QStringLiteral("app.py"), "original\n");
  const LoadedFileRecord loaded = **read_file_record(path);
  project.write(QStringLiteral("app.py"), "\xc5\x9f = 1  # by another program\n");
  DiskCheckWorker worker(record_answers());
  worker.request(1, loaded, /*with_text=*/true);
  ASSERT_TRUE(wait_for([&] { return answers_.size() == 1; }));
  worker.request(2, loaded, /*with_text=*/false);
  ASSERT_TRUE(wait_for([&] { return answers_.size() == 2; }));
  worker.stop();

  const DiskComparison& shown = answers_[0].comparison;
  ASSERT_TRUE(shown.read && shown.read->record && shown.now);
  EXPECT_EQ(shown.read->text, QStringLiteral("ş = 1  # by another program\n"));
  EXPECT_TRUE(shown.read->record->same_content(*shown.now));
  EXPECT_TRUE(shown.read->record->format) << "the form the next save keeps";
  EXPECT_FALSE(answers_[1].comparison.read) << "under edits only the hash";
  EXPECT_FALSE(read_changed_text(*shown.now, 1 << 20)) << "the disk agrees now: nothing to read";
  EXPECT_FALSE(read_changed_text(loaded, 4)) << "larger than allowed";
}

// A shutdown while a large file is being hashed: the hash stops at its next
// piece, the thread is joined, nothing is answered, and nothing more is
// taken.
TEST_F(DiskCheckWorkerTest, AStopDuringAHashJoinsWithoutAnAnswer) {
  const std::pair<const char*, std::function<void(std::unique_ptr<DiskCheckWorker>&)>> roads[] = {
      {"stop()", [](std::unique_ptr<DiskCheckWorker>& worker) { worker->stop(); }},
      {"destroyed", [](std::unique_ptr<DiskCheckWorker>& worker) { worker.reset(); }},
  };
  for (const auto& [name, end] : roads) {
    SCOPED_TRACE(name);
    hash_started_ = hash_abandoned_ = false;
    auto worker = std::make_unique<DiskCheckWorker>(record_answers(), holding(7));
    worker->request(7, ticketed(7));
    ASSERT_TRUE(wait_for([&] { return hash_started_; }));
    end(worker);
    EXPECT_TRUE(hash_abandoned_);
    if (worker) {
      worker->request(8, ticketed(8));
      worker.reset();
    }
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(answers_.empty());
  }
}

}  // namespace
}  // namespace zelo::workspace
