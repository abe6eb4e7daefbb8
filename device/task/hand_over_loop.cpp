/*
 * Lets other threads hand closures to the thread that built the loop: Run queues a job in jobs_
 * and blocks, and the owner, while inside RunUntil, takes jobs from the front and runs them one at
 * a time.
 */
#include "device/task/hand_over_loop.h"

#include <exception>

namespace ionlog::device {

void HandOverLoop::Run(const std::function<void()>& fn) {
  if (OnOwnerThread()) {
    fn();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  std::exception_ptr error;
  {
    const std::lock_guard lock(mutex_);
    // The job captures these locals by reference; this holds because Run cannot return before done
    // is set.
    jobs_.push_back([&] {
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
      const std::lock_guard doneLock(doneMutex);
      done = true;
      doneCv.notify_all();
    });
  }
  changed_.notify_all();
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

bool HandOverLoop::RunUntil(const std::function<bool()>& done,
                            std::chrono::steady_clock::time_point deadline) {
  constexpr auto kLookAgain = std::chrono::milliseconds(50);
  std::unique_lock lock(mutex_);
  while (true) {
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Sleeps at most 50 ms: with the deadline 200 ms away it waits 50 ms, and with 20 ms left it
    // waits until the deadline.
    changed_.wait_until(lock, deadline - now > kLookAgain ? now + kLookAgain : deadline);
  }
}

void HandOverLoop::Wake() {
  changed_.notify_all();
}

}  // namespace ionlog::device
