#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace ionlog::test {

// A stand-in for the user-interface thread: runs jobs one at a time, in order.
class UiThread {
 public:
  UiThread();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Runs fn on the thread and waits; on the thread itself runs it directly. Rethrows.
  void Run(const std::function<void()>& fn);
  // Queues fn without waiting.
  void Post(std::function<void()> fn);
  // On the thread: runs queued jobs until done() holds, as a modal dialog's event loop does.
  void PumpUntil(const std::function<bool()>& done);
  // On the thread: runs the jobs queued so far.
  void PumpPending();
  // Wakes a PumpUntil so that it looks at its condition again.
  void Wake();
  bool OnThisThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  bool RunOne(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ionlog::test
