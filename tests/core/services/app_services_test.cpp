// The registry of process-wide services: the order of shutdown, what a
// slot with a choice does when nobody filled it, and first uses from many
// threads at once.
#include "core/services/app_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelo::services {
namespace {

// What happened to the probes, in order: "stop A", "release A", ...
std::mutex g_events_mutex;
// Shared by all tests in the process and guarded by g_events_mutex. Access goes through note() and
// take_events().
std::vector<std::string> g_events;

void note(const std::string& event) {
  std::lock_guard lock(g_events_mutex);
  g_events.push_back(event);
}

// Hands over the recorded events and leaves the list empty, so a check sees just what happened
// since the previous call.
std::vector<std::string> take_events() {
  std::lock_guard lock(g_events_mutex);
  return std::exchange(g_events, {});
}

// The destructor records the release, which happens when the last shared_ptr to the probe goes
// away. A test that still holds one would delay the event.
struct Probe {
  explicit Probe(std::string n) : name(std::move(n)) {}
  ~Probe() { note("release " + name); }
  std::string name;
};

void stop_probe(Probe& probe) { note("stop " + probe.name); }

constinit const SlotKey<Probe> kFirstSlot{"the first probe", stop_probe};
constinit const SlotKey<Probe> kSecondSlot{"the second probe", stop_probe};
constinit const SlotKey<Probe> kThirdSlot{"the third probe", stop_probe};
constinit const SlotKey<Probe> kQuietSlot{"the quiet probe"};  // released without a stop
constinit const SlotKey<Probe> kChoiceSlot{"the probe with a choice"};

// A stop that reaches a slot already emptied builds a fresh service there.
void stop_and_ask(Probe& probe) {
  note("stop " + probe.name);
  // Goes through the installed services, so a test using this stop needs an AppServicesScope
  // around the shutdown.
  AppServices::current().get(kFirstSlot, [] { return std::make_shared<Probe>("late"); });
}
constinit const SlotKey<Probe> kAskingSlot{"the asking probe", stop_and_ask};

// The factory runs only if the slot is empty. For a filled slot the name is ignored and the
// existing probe comes back.
std::shared_ptr<Probe> probe(AppServices& services, const SlotKey<Probe>& key, const char* name) {
  return services.get(key, [&] { return std::make_shared<Probe>(name); });
}

class AppServicesTest : public ::testing::Test {
 protected:
  // Throws away events left by an earlier test, since the list outlives the fixture.
  void SetUp() override { take_events(); }
};

TEST_F(AppServicesTest, ShutdownStopsTheNewestFirstAndReleasesOnlyAfterEveryStop) {
  AppServices services;
  // The second's factory asks for the first, so the first is older.
  services.get(kSecondSlot, [&] {
    probe(services, kFirstSlot, "first");
    return std::make_shared<Probe>("second");
  });
  probe(services, kQuietSlot, "quiet");
  probe(services, kThirdSlot, "third");
  services.shutdown();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"stop third", "stop second", "stop first", "release third",
                                                     "release quiet", "release second", "release first"}));
  services.shutdown();  // each service is stopped once
  EXPECT_TRUE(take_events().empty());
}

TEST_F(AppServicesTest, AServicePutInLaterIsTheNewest) {
  AppServices services;
  probe(services, kFirstSlot, "first");
  probe(services, kSecondSlot, "second");
  // Replacing a service releases the old one at once and without a stop. The new one counts as
  // built now, so it is stopped before the second probe although its slot was filled first.
  services.install(kFirstSlot, std::make_shared<Probe>("replacement"));
  EXPECT_EQ(take_events(), std::vector<std::string>{"release first"});
  services.shutdown();
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{"stop replacement", "stop second", "release replacement", "release second"}));
}

TEST_F(AppServicesTest, AServiceBuiltWhileTheOthersStopIsStoppedToo) {
  AppServices services;
  AppServicesScope scope(services);
  // The asking probe is built first and therefore stopped last. By then the first slot is empty,
  // so its stop builds "late" there, and shutdown must go round again to stop that one too.
  // Releases wait until this extra stop is done.
  probe(services, kAskingSlot, "asking");
  probe(services, kFirstSlot, "first");
  services.shutdown();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"stop first", "stop asking", "stop late", "release first",
                                                     "release asking", "release late"}));
}

TEST_F(AppServicesTest, AFailingStopIsLoggedAndTheOthersStillStop) {
  constinit static const SlotKey<Probe> kFailingSlot{"the failing probe",
                                                     [](Probe&) { throw std::runtime_error("refused"); }};
  AppServices services;
  probe(services, kFirstSlot, "first");
  probe(services, kFailingSlot, "failing");
  services.shutdown();
  // The throwing stop records nothing, so "stop failing" is absent. The failure neither reaches
  // the caller of shutdown() nor prevents the release.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"stop first", "release failing", "release first"}));
}

TEST_F(AppServicesTest, ASlotWithAChoiceIsBuiltByWhatWasProvidedOrInstalled) {
  AppServices services;
  // An empty slot without a provider throws logic_error, unlike the runtime_error below, which
  // comes from the provider itself and is passed on. peek() just looks and never builds.
  EXPECT_THROW(services.get(kChoiceSlot), std::logic_error);  // nobody chose
  EXPECT_EQ(services.peek(kChoiceSlot), nullptr);

  int built = 0;
  // The counter tracks the provider's runs: the first fails, the second succeeds, the third
  // follows the emptying by install(nullptr), and the fourth follows the shutdown. Installing a
  // finished probe does not run it.
  services.provide(kChoiceSlot, [&] {
    if (++built == 1) throw std::runtime_error("not yet");
    return std::make_shared<Probe>("provided");
  });
  EXPECT_THROW(services.get(kChoiceSlot), std::runtime_error);
  EXPECT_EQ(services.peek(kChoiceSlot), nullptr);  // a failed build is tried again
  const auto provided = services.get(kChoiceSlot);
  EXPECT_EQ(provided->name, "provided");
  EXPECT_EQ(services.get(kChoiceSlot), provided);
  EXPECT_EQ(built, 2);

  services.install(kChoiceSlot, std::make_shared<Probe>("installed"));
  EXPECT_EQ(services.get(kChoiceSlot)->name, "installed");
  services.install(kChoiceSlot, nullptr);  // empties: the provider builds again
  EXPECT_EQ(services.get(kChoiceSlot)->name, "provided");
  services.shutdown();  // the provider is kept
  EXPECT_EQ(services.get(kChoiceSlot)->name, "provided");
  EXPECT_EQ(built, 4);
  // take() hands over the service already in the slot and leaves the slot empty, as the peek()
  // below confirms.
  EXPECT_EQ(services.take(kChoiceSlot)->name, "provided");
  EXPECT_EQ(services.peek(kChoiceSlot), nullptr);
}

TEST_F(AppServicesTest, TheFirstCallsArgumentsWin) {
  AppServices services;
  EXPECT_EQ(probe(services, kFirstSlot, "first")->name, "first");
  EXPECT_EQ(probe(services, kFirstSlot, "other")->name, "first");
}

TEST_F(AppServicesTest, WithoutInstalledServicesAnAccessorIsAProgrammingError) {
  // install() returns the services installed before, which are put back at the end so that other
  // tests find them unchanged.
  AppServices* previous = AppServices::install(nullptr);
  EXPECT_EQ(AppServices::installed(), nullptr);
  EXPECT_THROW(AppServices::current(), std::logic_error);
  {
    AppServices services;
    // The scope installs the services for this block and restores the earlier state, here none,
    // when it ends.
    AppServicesScope scope(services);
    EXPECT_EQ(&current(), &services);
  }
  EXPECT_EQ(AppServices::installed(), nullptr);
  AppServices::install(previous);
}

TEST_F(AppServicesTest, ConcurrentFirstUsesBuildOneServicePerSlot) {
  constexpr int kThreads = 8;
  const SlotKey<Probe>* keys[] = {&kFirstSlot, &kSecondSlot, &kThirdSlot, &kQuietSlot};
  AppServices services;
  std::atomic<int> builds{0};
  std::atomic<int> ready{0};
  std::vector<std::vector<std::shared_ptr<Probe>>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Holds the threads back until all eight have started, so that their first calls really
      // overlap.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread walks the slots in its own order.
      for (int i = 0; i < 4; ++i) {
        // Thread 0 visits the slots 0, 1, 2, 3 and thread 1 visits 1, 2, 3, 0, so different slots
        // are built at the same time.
        const SlotKey<Probe>& key = *keys[(i + t) % 4];
        // No lock is needed for seen: the outer vector has its full size before the threads start,
        // and a thread appends to its own entry only.
        seen[t].push_back(services.get(key, [&] {
          ++builds;
          return std::make_shared<Probe>(key.name());
        }));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(builds.load(), 4);
  for (int t = 0; t < kThreads; ++t) {
    // Uses the same index formula as the threads, so pointers are compared slot by slot. Four
    // builds alone would not prove that all callers received the stored service.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[t][i], services.peek(*keys[(i + t) % 4]));
  }
}

}  // namespace
}  // namespace zelo::services
