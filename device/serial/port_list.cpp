#include "device/serial/port_list.h"

#include <QSerialPortInfo>

#include "device/serial/port_order.h"
#include "device/serial/virtual_ports.h"

namespace ionlog::device {

std::vector<std::string> SystemPortNames() {
  std::vector<std::string> names;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    names.push_back(info.portName().toStdString());
  }
  return names;
}

std::vector<std::string> AvailablePortNames() {
  std::vector<std::string> names = SystemPortNames();
  std::vector<std::string> virtual_names = VirtualPortNames();
  names.insert(names.end(), virtual_names.begin(), virtual_names.end());
  SortPortNames(names);
  return names;
}

}  // namespace ionlog::device
