/*
 * Swaps probes held in shared state and checks the availability answer after each swap.
 */
#include "core/config/spellcheck_availability.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace zelo::config;

TEST(SpellcheckAvailability, FalseUntilProbedAndFailureCountsAsFalse) {
  set_spellcheck_availability_probe({});
  EXPECT_FALSE(is_spellcheck_available());
  set_spellcheck_availability_probe([] { return true; });
  EXPECT_TRUE(is_spellcheck_available());
  // A lambda that only throws would deduce void, so the bool is spelled out.
  set_spellcheck_availability_probe([]() -> bool { throw std::runtime_error("table broken"); });
  EXPECT_FALSE(is_spellcheck_available());
  // The probe outlives this test, so clear it.
  set_spellcheck_availability_probe({});
}
