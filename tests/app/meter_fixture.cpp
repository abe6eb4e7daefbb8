/*
 * Sets up a simulated meter that requires a handshake, paces its bytes and uses a 250 ms sync
 * interval, and publishes it as a port. It then opens a new table, refreshes the window's port
 * list and selects the published port in the drop-down. The destructor removes the window before
 * the meter.
 */
#include "tests/app/meter_fixture.h"

#include "app/close_up_combo_box.h"
#include "device/task/current_task.h"

namespace ionlog::test {

MeterTest::MeterTest() {
  sim::MeterOptions options;
  options.syn_interval = std::chrono::milliseconds(250);
  options.require_handshake = true;
  options.pace_bytes = true;
  meter_ = std::make_unique<sim::SimulatedMeter>(options);
  port_ = QString::fromStdString(meter_->Publish());
  NewTable();
  Window().MIRefreshPClick();
  // findText gives -1 if the port is not listed, which leaves no port chosen.
  Window().PortComboBox->setCurrentIndex(Window().PortComboBox->findText(port_));
}

MeterTest::~MeterTest() {
  // Tasks end with the window; the meter goes after them.
  window_.reset();
  meter_.reset();
}

std::vector<int> MeterTest::Codes() const {
  std::vector<int> codes;
  for (const sim::ReceivedCommand& c : meter_->ReceivedCommands()) codes.push_back(c.code);
  return codes;
}

bool MeterTest::WaitForTasksToEnd() {
  return WaitUntil([] { return device::LiveTaskCount() == 0; }, std::chrono::seconds(20));
}

}  // namespace ionlog::test
