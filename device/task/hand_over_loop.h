#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ionlog::device {

// The user-interface thread of an owner without a window: the thread that made the loop runs,
// one at a time and in order, the jobs that workers hand over, while it waits in RunUntil.
class HandOverLoop {
 public:
  HandOverLoop() = default;
  HandOverLoop(const HandOverLoop&) = delete;
  HandOverLoop& operator=(const HandOverLoop&) = delete;

  // Runs fn on the owning thread and returns when it has finished; on that thread itself runs
  // it directly. Exceptions thrown by fn reach the caller.
  void Run(const std::function<void()>& fn);
  // On the owning thread: runs handed-over jobs until done() holds or the deadline passes;
  // done() is looked at after every job, on Wake and at least every 50 ms. True when done().
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::steady_clock::time_point deadline =
                    std::chrono::steady_clock::time_point::max());
  // Makes a RunUntil look at its condition now (callable from a signal-free thread).
  void Wake();
  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace ionlog::device
