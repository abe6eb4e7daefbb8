#include "device/task/acquisition.h"

#include <exception>

#include "device/task/current_task.h"

namespace ionlog::device {

TIonRSThread* StartTask(int command, bool suspended, const std::string& portName, int speed,
                        TaskHooks& hooks) {
  TIonRSThread* task = TIonRSThread::Create(suspended, command, portName, speed, hooks);
  // A task that did not start must not take the place of one that runs: Stop and the timer
  // would lose it.
  if (task == nullptr) return nullptr;
  SetCurrentTask(task);
  if (std::exception_ptr error = task->FatalException()) std::rethrow_exception(error);
  return task;
}

void PollTick() {
  // Every tick counts, also one that finds the task busy: it measures how long no data came.
  if (TIonRSThread* task = CurrentTask()) task->Tick();
}

void StopCurrentTask() {
  if (TIonRSThread* task = CurrentTask()) {
    task->Terminate();
    task->Resume();
  }
}

}  // namespace ionlog::device
