/*
 * Runs one function at a time on a worker thread, handed over through the atomic phase_: Start
 * stores the work and kReady, Run executes it and moves to kDone, and Wait waits for kDone, resets
 * kIdle and rethrows the captured exception. Each side spins about 2 ms, then sleeps on changed_
 * and sets its sleeping flag under mutex_, so Tell notifies only a sleeper. Without a thread, Wait
 * runs the work itself.
 */
#include "table/second_core.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace ionlog::table {

SecondCore::SecondCore() {
  // A result of 0 (unknown) or 1 leaves thread_ unjoinable, and Wait then runs the work inline.
  if (std::thread::hardware_concurrency() < 2) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Runs in the owner instead.
  }
}

SecondCore::~SecondCore() {
  if (!thread_.joinable()) return;
  // Work still running finishes first: it may read what its owner is about to free.
  Tell(kStop, workerSleeping_);
  thread_.join();
}

void SecondCore::Start(std::function<void()> work) {
  work_ = std::move(work);
  failure_ = nullptr;
  if (thread_.joinable()) Tell(kReady, workerSleeping_);
}

void SecondCore::Wait() {
  if (!thread_.joinable()) {
    if (work_) std::exchange(work_, nullptr)();
    return;
  }
  AwaitPhase(kDone, kDone, ownerSleeping_);
  phase_.store(kIdle, std::memory_order_relaxed);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void SecondCore::Tell(Phase phase, const bool& sleeping) {
  // The phase is stored before the lock is taken; a waiter sets its flag and tests the phase under
  // that lock, so either it sees the new phase or Tell sees it sleeping.
  phase_.store(phase, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (sleeping) changed_.notify_all();
}

void SecondCore::AwaitPhase(Phase a, Phase b, bool& sleeping) {
  const auto is = [&] {
    const int now = phase_.load(std::memory_order_acquire);
    return now == a || now == b;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  while (!is()) {
    if (std::chrono::steady_clock::now() > until) {
      std::unique_lock lock(mutex_);
      sleeping = true;
      changed_.wait(lock, is);
      sleeping = false;
      return;
    }
    std::this_thread::yield();
  }
}

void SecondCore::Run() {
  for (;;) {
    AwaitPhase(kReady, kStop, workerSleeping_);
    if (phase_.load(std::memory_order_acquire) == kStop) return;
    try {
      work_();
    } catch (...) {
      failure_ = std::current_exception();
    }
    work_ = nullptr;
    // A stop told while the work ran is kept: the destructor waits for it.
    int ready = kReady;
    // This fails only when the destructor stored kStop while the work ran; the worker then returns
    // so join can finish.
    if (phase_.compare_exchange_strong(ready, kDone, std::memory_order_acq_rel)) {
      std::lock_guard lock(mutex_);
      if (ownerSleeping_) changed_.notify_all();
    } else {
      return;
    }
  }
}

}  // namespace ionlog::table
