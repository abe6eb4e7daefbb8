#pragma once

#include "device/serial/clock.h"

namespace ionlog::device {

class TIonRSThread;

// The tasks that exist, and the shutdown of all of them (StopAllTasksForShutdown in
// current_task.h). Used by the task itself.

// Adds a new task; false once the shutdown has begun (the task must not start).
bool RegisterTask(TIonRSThread* task);
// The worker's last steps: Unregister before the task deletes itself, Finished after.
void UnregisterTask(TIonRSThread* task);
void TaskFinished();

// The shutdown has begun: modal hand-overs are skipped.
bool ShutdownBegun();
// Tasks did not end within the grace period: waits on the line and pauses return at once.
bool WaitsCutShort();
// The shutdown gave up waiting: tasks must not touch the window any more.
bool HandOversAbandoned();

// The machine's clock, whose pauses end early when the shutdown cuts waits short.
class TaskClock : public Clock {
 public:
  void SleepMs(int ms) override;
  std::int64_t NowMs() override;
};

}  // namespace ionlog::device
