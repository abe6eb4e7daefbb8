#include "device/protocol/port_setup.h"

#include <atomic>

namespace ionlog::device {

namespace {

// Written by the user-interface thread (task creation) and by workers (notebook download).
std::atomic<double> ms_per_byte{8000.0 / 9600.0};

}  // namespace

double MsPerByte() {
  return ms_per_byte.load();
}

bool ConfigurePort(LinkContext& ctx, int speed) {
  // A non-positive speed would divide by zero and cannot be set on any line.
  if (speed <= 0) {
    ctx.ReportStatus("BaudRate Error");
    return false;
  }
  ms_per_byte.store(8000.0 / speed);
  if (ctx.Link().Configure(speed) != 0) {
    ctx.ReportStatus("BaudRate Error");
    return false;
  }
  return true;
}

}  // namespace ionlog::device
