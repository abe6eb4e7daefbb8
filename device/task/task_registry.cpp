/*
 * Keeps the live device tasks and the shutdown phase under one mutex, with a condition variable
 * signalled when a task finishes or the phase moves on. A task registers at its start. It
 * unregisters before deleting itself, moving from the set into finishing, and calls TaskFinished
 * afterwards, so LiveTaskCount counts it until its last step. StopAllTasksForShutdown terminates
 * and resumes every task, then advances the phase as time passes. The flag queries and TaskClock's
 * pauses read that phase.
 */
#include "device/task/task_registry.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "device/task/current_task.h"
#include "device/task/ion_rs_thread.h"

namespace ionlog::device {
namespace {

enum class Phase { kRunning, kStopping, kCuttingShort, kAbandoned };

struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<TIonRSThread*> tasks;
  int finishing = 0;  // unregistered, still deleting themselves
  Phase phase = Phase::kRunning;
};

// Never destroyed: a detached worker may still be leaving TaskFinished while the process exits.
Registry& TheRegistry() {
  static Registry* r = new Registry;
  return *r;
}

Phase CurrentPhase() {
  Registry& r = TheRegistry();
  const std::lock_guard lock(r.mutex);
  return r.phase;
}

}  // namespace

bool RegisterTask(TIonRSThread* task) {
  Registry& r = TheRegistry();
  const std::lock_guard lock(r.mutex);
  if (r.phase != Phase::kRunning) return false;
  r.tasks.insert(task);
  return true;
}

void UnregisterTask(TIonRSThread* task) {
  Registry& r = TheRegistry();
  const std::lock_guard lock(r.mutex);
  // Only a task still in the set is moved into finishing, so unregistering it twice adds one.
  if (r.tasks.erase(task) > 0) ++r.finishing;
}

void TaskFinished() {
  Registry& r = TheRegistry();
  const std::lock_guard lock(r.mutex);
  --r.finishing;
  r.changed.notify_all();
}

int LiveTaskCount() {
  Registry& r = TheRegistry();
  const std::lock_guard lock(r.mutex);
  return static_cast<int>(r.tasks.size()) + r.finishing;
}

bool ShutdownBegun() {
  return CurrentPhase() != Phase::kRunning;
}

bool WaitsCutShort() {
  const Phase p = CurrentPhase();
  return p == Phase::kCuttingShort || p == Phase::kAbandoned;
}

bool HandOversAbandoned() {
  return CurrentPhase() == Phase::kAbandoned;
}

void TaskClock::SleepMs(int ms) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  // The pause ends after ms, or at once when the phase reaches cutting short or abandoned; a
  // notify during stopping wakes it only to sleep again.
  r.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    return r.phase == Phase::kCuttingShort || r.phase == Phase::kAbandoned;
  });
}

std::int64_t TaskClock::NowMs() {
  return SteadyClock().NowMs();
}

bool StopAllTasksForShutdown(const std::function<void()>& pumpHandOvers,
                             std::chrono::milliseconds grace, std::chrono::milliseconds limit) {
  using std::chrono::steady_clock;
  Registry& r = TheRegistry();
  const auto start = steady_clock::now();
  std::unique_lock lock(r.mutex);
  // A later phase left by an earlier abandoned shutdown is kept, not stepped back.
  if (r.phase == Phase::kRunning) r.phase = Phase::kStopping;
  // Unregistering needs the registry lock, so no task can delete itself while it is addressed.
  for (TIonRSThread* task : r.tasks) {
    task->Terminate();
    task->Resume();
  }
  const auto idle = [&] { return r.tasks.empty() && r.finishing == 0; };
  while (!idle()) {
    const auto elapsed = steady_clock::now() - start;
    if (elapsed >= limit) {
      r.phase = Phase::kAbandoned;
      r.changed.notify_all();
      return false;
    }
    // With grace 2 s and limit 10 s: from 2 s on, line waits and pauses return at once; at 10 s
    // the call gives up and returns false.
    if (elapsed >= grace && r.phase == Phase::kStopping) {
      r.phase = Phase::kCuttingShort;
      r.changed.notify_all();  // wakes the pauses of TaskClock
    }
    // The lock is released while pumping, so tasks can take it to unregister meanwhile.
    lock.unlock();
    if (pumpHandOvers) pumpHandOvers();
    lock.lock();
    // Wakes within 5 ms even without a notify, so hand-overs keep being pumped.
    r.changed.wait_for(lock, std::chrono::milliseconds(5), idle);
  }
  // Every task has ended, so new tasks may register again.
  r.phase = Phase::kRunning;
  return true;
}

}  // namespace ionlog::device
