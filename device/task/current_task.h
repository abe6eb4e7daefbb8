#pragma once

#include <chrono>
#include <functional>

#include "device/task/ion_rs_thread.h"

namespace ionlog::device {

// The task the timer and Stop address: every handler that creates a task stores it here, and
// the task clears it (when it still refers to it) on the user-interface thread before it
// deletes itself. Read and written only on the user-interface thread.
TIonRSThread* CurrentTask();
void SetCurrentTask(TIonRSThread* task);

// True while a task holds the serial port open (the process-wide SerialPort).
bool SerialPortOpen();

// Number of tasks that exist (created and not yet deleted).
int LiveTaskCount();

// Winds every task down before the window goes away; call it on the user-interface thread,
// from the main window's close handler, before anything the hooks reach is destroyed.
//
//  1. From now on no new task starts (Create returns nullptr), and tasks skip their modal
//     hand-overs (the incomplete-read warning, the mode dialog).
//  2. Every task is asked to terminate and woken, so a polling task sends its two stop frames
//     as on Stop. Meanwhile pumpHandOvers is called again and again: it must run the hand-overs
//     that workers have queued for the user-interface thread (for a Qt window,
//     QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall) when RunOnUi uses a blocking
//     queued call), since the workers wait for them and the caller blocks that thread.
//  3. Tasks still running after grace (a meter that does not answer) have their waits on the
//     line and their pauses cut short, and end within a few reads.
//
// Returns true when every task has ended (tasks may be created again from then on); false if some
// are still alive after limit (a hand-over that never returns, such as a modal dialog left open),
// in which case the remaining tasks skip every further hand-over, so they never touch the window
// again. Must not be called while a task's modal hand-over (the mode dialog) is on the stack.
bool StopAllTasksForShutdown(const std::function<void()>& pumpHandOvers,
                             std::chrono::milliseconds grace = std::chrono::seconds(3),
                             std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace ionlog::device
