#pragma once

#include <string>

#include "device/task/ion_rs_thread.h"
#include "device/task/task_hooks.h"

namespace ionlog::device {

// The owner's side of the work with the meter, the same for the window and the headless logger:
// a handler starts a task and makes it current; the polling timer wakes it; Stop ends it.
// Called on the user-interface thread.

// Creates the task and stores it as the current task; returns nullptr, leaving the current task
// as it was, when it did not start. An error that escaped the task's first steps is raised here.
TIonRSThread* StartTask(int command, bool suspended, const std::string& portName, int speed,
                        TaskHooks& hooks);
// One tick of the polling timer: a task waiting between two polls polls again, and every tick
// counts towards "No connection to the meter" (TIonRSThread::Tick).
void PollTick();
// Asks the current task to end after its step; a poll then sends its two stop frames.
void StopCurrentTask();

}  // namespace ionlog::device
