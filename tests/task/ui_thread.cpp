/*
 * A single worker thread runs queued jobs in FIFO order under one mutex. Post queues a job and
 * notifies; Run posts a wrapper and blocks until that wrapper signals it finished, rethrowing any
 * exception the job raised. PumpUntil and PumpPending let a job already running on the worker
 * drain later jobs itself, as a nested event loop does.
 */
#include "ui_thread.h"

namespace ionlog::test {

UiThread::UiThread() {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // After stopping_ is set, the thread returns only once the queue is empty, so jobs posted
      // before destruction still run.
      if (jobs_.empty()) return;
      RunOne(lock);
    }
  });
}

UiThread::~UiThread() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool UiThread::RunOne(std::unique_lock<std::mutex>& lock) {
  if (jobs_.empty()) return false;
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  // Unlocked while the job runs, so the job can Post or pump without deadlocking on mutex_.
  lock.unlock();
  job();
  lock.lock();
  return true;
}

void UiThread::Run(const std::function<void()>& fn) {
  // On the worker, posting and waiting would deadlock, because the worker could never reach the
  // queued job.
  if (OnThisThread()) {
    fn();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  std::exception_ptr error;
  Post([&] {
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    const std::lock_guard lock(doneMutex);
    done = true;
    doneCv.notify_all();
  });
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

void UiThread::Post(std::function<void()> fn) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
  }
  changed_.notify_all();
}

void UiThread::PumpUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  while (true) {
    lock.unlock();
    const bool finished = done();
    lock.lock();
    if (finished) return;
    // The 20 ms limit rechecks done() even when it changed without a Wake.
    if (!RunOne(lock)) changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void UiThread::PumpPending() {
  std::unique_lock lock(mutex_);
  while (RunOne(lock)) {
  }
}

void UiThread::Wake() {
  changed_.notify_all();
}

}  // namespace ionlog::test
