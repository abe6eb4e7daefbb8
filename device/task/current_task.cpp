#include "device/task/current_task.h"

#include <atomic>

namespace ionlog::device {
namespace {

// Only the user-interface thread uses it; atomic so that a stray read elsewhere is no race.
std::atomic<TIonRSThread*> current{nullptr};

}  // namespace

TIonRSThread* CurrentTask() {
  return current.load();
}

void SetCurrentTask(TIonRSThread* task) {
  current.store(task);
}

}  // namespace ionlog::device
