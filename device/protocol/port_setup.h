#pragma once

#include "device/protocol/link_context.h"

namespace ionlog::device {

// Per-byte time in ms of the last port configuration (8000 / speed), shared by all tasks;
// it sets the notebook record time limit.
double MsPerByte();

// Sets MsPerByte and configures the context's link at speed. When the link reports an error
// (or the speed is not positive), reports "BaudRate Error" through the context and returns false.
bool ConfigurePort(LinkContext& ctx, int speed);

}  // namespace ionlog::device
