// in_order: the places 0 .. planned-1 of a batch run on several threads and recorded on the
// calling thread in place order, whatever order they finish in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace dorov {

// A thread takes the lowest place not yet taken, no more than `ahead` places past the next
// one to record (so outcomes waiting for an earlier one stay few), and runs
// `run(thread, place)`, which gives its Outcome. It stops taking places once `stop()` is true
// or `run` threw. `record(outcomes)` gets, in place order, every outcome that is ready from
// the next place to record on (a std::vector<Outcome>&, so that one write can keep several),
// and returns how many it kept; fewer than it got ends the batch there (an experiment an
// interrupt cut short): nothing after is recorded, even what finished before. While the
// calling thread waits, `waiting(recorded)` is called at least every 200 ms. Returns how
// many places were recorded; what `run` threw is thrown here when its place comes to be
// recorded, after every thread has stopped.
template <typename Outcome, typename Run, typename Record, typename Stop, typename Waiting>
int RunInOrder(int planned, int threads, int ahead, Run run, Record record, Stop stop,
               Waiting waiting) {
  struct Ended {
    std::optional<Outcome> outcome;
    std::exception_ptr failure;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int nextToStart = 0;
    int nextToRecord = 0;  // every place below it is recorded
    int threadsDone = 0;
    bool over = false;           // the recording has ended: take no more places
    std::map<int, Ended> ready;  // run and not yet recorded
  } shared;

  const auto work = [&](int thread) {
    while (true) {
      int place = 0;
      {
        std::unique_lock lock(shared.mutex);
        shared.changed.wait(lock, [&] {
          return shared.over || shared.nextToStart >= planned ||
                 shared.nextToStart < shared.nextToRecord + ahead;
        });
        if (shared.over || shared.nextToStart >= planned || stop()) break;
        place = shared.nextToStart++;
      }
      Ended ended;
      try {
        ended.outcome.emplace(run(thread, place));
      } catch (...) {
        ended.failure = std::current_exception();
      }
      const bool failed = ended.failure != nullptr;
      {
        std::lock_guard lock(shared.mutex);
        shared.ready.emplace(place, std::move(ended));
      }
      shared.changed.notify_all();
      if (failed) break;
    }
    {
      std::lock_guard lock(shared.mutex);
      ++shared.threadsDone;
    }
    shared.changed.notify_all();
  };

  // Ends the threads however the recording ends, a throw included.
  struct Pool {
    Shared& shared;
    std::vector<std::thread> threads;
    ~Pool() {
      {
        std::lock_guard lock(shared.mutex);
        shared.over = true;
      }
      shared.changed.notify_all();
      for (std::thread& thread : threads) thread.join();
    }
  } pool{shared, {}};
  for (int t = 0; t < threads; ++t) pool.threads.emplace_back(work, t);

  int recorded = 0;
  bool over = false;
  while (!over && recorded < planned) {
    std::vector<Ended> next;
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait_for(lock, std::chrono::milliseconds(200), [&] {
        return shared.ready.count(recorded) > 0 || shared.threadsDone == threads;
      });
      for (auto it = shared.ready.find(recorded); it != shared.ready.end();
           it = shared.ready.find(recorded + static_cast<int>(next.size()))) {
        next.push_back(std::move(it->second));
        shared.ready.erase(it);
      }
      // Every thread has stopped and the next place was never run.
      if (next.empty() && shared.threadsDone == threads) over = true;
    }
    std::vector<Outcome> outcomes;
    std::exception_ptr failure;
    for (Ended& ended : next) {
      if (ended.failure) {
        failure = ended.failure;
        break;
      }
      outcomes.push_back(std::move(*ended.outcome));
    }
    if (!outcomes.empty()) {
      const int kept = record(outcomes);
      recorded += kept;
      if (kept < static_cast<int>(outcomes.size())) over = true;
    }
    if (failure && !over) std::rethrow_exception(failure);  // past ~Pool
    {
      std::lock_guard lock(shared.mutex);
      shared.nextToRecord = recorded;
      if (over) shared.over = true;
    }
    shared.changed.notify_all();
    waiting(recorded);
  }
  return recorded;
}

}  // namespace dorov
