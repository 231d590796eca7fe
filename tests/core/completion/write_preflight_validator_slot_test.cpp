// The write preflight's code validator, made once for every thread.
#include "core/completion/write_preflight_validator_slot.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zelo::completion {
namespace {

// Eight threads ask one slot for its validator, each storing the address in its own element of
// seen; after the joins these addresses and that of a later call must be equal, and the shared
// validator must report broken JSON.
TEST(WritePreflightValidatorSlotTest, MakesOneValidatorForAllThreads) {
  WritePreflightValidatorSlot slot;
  std::vector<const analysis::CodeValidator*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &slot.get_write_preflight_validator(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* v : seen) EXPECT_EQ(v, seen.front());
  EXPECT_EQ(&slot.get_write_preflight_validator(), seen.front());
  EXPECT_TRUE(seen.front()->validate_code("{\"a\": }", "x.json").size() > 0);
}

}  // namespace
}  // namespace zelo::completion
