#pragma once

#include <memory>

#include "sim/simulated_meter.h"
#include "tests/app/window_fixture.h"

namespace ionlog::test {

// A window, an open table in the temporary folder and a simulated meter published as a virtual
// port and chosen in the port list.
class MeterTest : public WindowTest {
 protected:
  MeterTest();
  ~MeterTest() override;

  sim::SimulatedMeter& Meter() { return *meter_; }
  // The command codes the meter has received so far.
  std::vector<int> Codes() const;
  // Waits until no device task is left.
  bool WaitForTasksToEnd();

  std::unique_ptr<sim::SimulatedMeter> meter_;
  QString port_;
};

}  // namespace ionlog::test
