#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace ionlog::table {

// A thread that does one piece of work at a time beside its owner: opening a table reads the
// next chunk of records there while the owner takes the keys of this one, and a CSV save
// formats half of each block of rows there while the owner formats the other half. Where the
// machine has one core, or no thread can be started, the work runs in the owner at Wait.
//
// Each side looks for the other for a moment (yielding) before it sleeps: the pieces take
// about a millisecond, and waking a sleeping thread can take as long on a virtual machine.
class SecondCore {
 public:
  SecondCore();
  ~SecondCore();
  SecondCore(const SecondCore&) = delete;
  SecondCore& operator=(const SecondCore&) = delete;

  // Starts work; the last work must have been waited for.
  void Start(std::function<void()> work);
  // Returns when the work is done; rethrows what it threw.
  void Wait();

 private:
  enum Phase { kIdle, kReady, kDone, kStop };
  // Until phase_ is one of the two, yielding for a moment and then asleep.
  void AwaitPhase(Phase a, Phase b, bool& sleeping);
  void Tell(Phase phase, const bool& sleeping);
  void Run();

  std::atomic<int> phase_{kIdle};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool workerSleeping_ = false;  // guarded by mutex_
  bool ownerSleeping_ = false;   // guarded by mutex_
  std::function<void()> work_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace ionlog::table
