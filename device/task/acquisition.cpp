#include "device/task/acquisition.h"

#include <exception>

#include "device/task/current_task.h"

namespace ionlog::device {

TIonRSThread* StartTask(int command, bool suspended, const std::string& portName, int speed,
                        TaskHooks& hooks) {
  TIonRSThread* task = TIonRSThread::Create(suspended, command, portName, speed, hooks);
  SetCurrentTask(task);
  if (task != nullptr) {
    if (std::exception_ptr error = task->FatalException()) std::rethrow_exception(error);
  }
  return task;
}

void PollTick() {
  TIonRSThread* task = CurrentTask();
  if (task != nullptr && task->IsSuspended()) task->Resume();
}

void StopCurrentTask() {
  if (TIonRSThread* task = CurrentTask()) {
    task->Terminate();
    task->Resume();
  }
}

}  // namespace ionlog::device
