// Places of a batch run on several threads and recorded in order, with runs that finish in
// another order than they start, one cut short while later ones have finished, and a throw.
#include "dorov/program/in_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Ran {
  int place = 0;
  bool finished = true;
};

// Keeps the finished outcomes up to the first unfinished one.
int Keep(const std::vector<Ran>& ready, std::vector<int>& recorded) {
  int kept = 0;
  for (const Ran& ran : ready) {
    if (!ran.finished) break;
    recorded.push_back(ran.place);
    ++kept;
  }
  return kept;
}

TEST(RunInOrder, RecordsEveryPlaceOnceInOrderWhateverOrderTheyFinishIn) {
  struct Case {
    int planned, threads, ahead;
  };
  for (const Case c : {Case{7, 1, 2}, Case{7, 3, 6}, Case{20, 8, 16}, Case{5, 8, 1}}) {
    SCOPED_TRACE(std::to_string(c.planned) + " places on " + std::to_string(c.threads));
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.planned));
    std::atomic<int> mostAhead{0}, recordedSoFar{0};
    std::vector<int> recorded;
    const int count = dorov::RunInOrder<Ran>(
        c.planned, c.threads, c.ahead,
        [&](int thread, int place) {
          EXPECT_LT(thread, c.threads);
          ++runs[static_cast<std::size_t>(place)];
          int ahead = place - recordedSoFar;
          for (int most = mostAhead; ahead > most && !mostAhead.compare_exchange_weak(most, ahead);)
            ;
          // Earlier places take longer, so later ones finish first.
          std::this_thread::sleep_for(std::chrono::milliseconds(c.planned - place));
          return Ran{place, true};
        },
        [&](std::vector<Ran>& ready) {
          for (const Ran& ran : ready) recorded.push_back(ran.place);
          recordedSoFar += static_cast<int>(ready.size());
          return static_cast<int>(ready.size());
        },
        [] { return false; }, [](int) {});
    EXPECT_EQ(count, c.planned);
    std::vector<int> expected;
    for (int p = 0; p < c.planned; ++p) expected.push_back(p);
    EXPECT_EQ(recorded, expected);
    for (const std::atomic<int>& n : runs) EXPECT_EQ(n, 1);
    EXPECT_LT(mostAhead, c.ahead);
  }
}

// Place 2 is cut short once places 3 to 5 have started on the other threads, which finish
// after the stop is asked for: none of them is recorded, and no thread takes another place.
TEST(RunInOrder, NothingAfterTheFirstUnfinishedPlaceIsRecorded) {
  std::atomic<int> laterStarted{0}, runs{0};
  std::atomic<bool> stopping{false};
  std::vector<int> recorded;
  const int count = dorov::RunInOrder<Ran>(
      40, 4, 40,
      [&](int, int place) {
        ++runs;
        if (place < 2) return Ran{place, true};
        if (place > 2) {
          ++laterStarted;
          while (!stopping) std::this_thread::yield();
          return Ran{place, true};
        }
        while (laterStarted < 3) std::this_thread::yield();
        stopping = true;
        return Ran{place, false};
      },
      [&](std::vector<Ran>& ready) { return Keep(ready, recorded); },
      [&] { return stopping.load(); }, [](int) {});
  EXPECT_EQ(count, 2);
  EXPECT_EQ(recorded, (std::vector<int>{0, 1}));
  EXPECT_EQ(runs, 6);
}

TEST(RunInOrder, AThrowIsThrownWhenItsPlaceComesAfterTheOnesBefore) {
  std::vector<int> recorded;
  const auto batch = [&] {
    dorov::RunInOrder<Ran>(
        12, 4, 8,
        [&](int, int place) {
          if (place == 5) throw std::runtime_error("place 5");
          return Ran{place, true};
        },
        [&](std::vector<Ran>& ready) { return Keep(ready, recorded); }, [] { return false; },
        [](int) {});
  };
  EXPECT_THROW(batch(), std::runtime_error);
  EXPECT_EQ(recorded, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
