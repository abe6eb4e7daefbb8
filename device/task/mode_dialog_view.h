#pragma once

#include <string>

namespace ionlog::device {

// The controls of the mode dialog that a device-information reply fills. The dialog implements
// it; every member is called on the user-interface thread.
class ModeDialogView {
 public:
  virtual ~ModeDialogView() = default;

  // Removes all entries of the mode list and of the unit list.
  virtual void ClearModesAndUnits() = 0;
  // Appends an entry to the mode list; code is the meter's mode code shown by it.
  virtual void AddMode(const std::string& text, int code) = 0;
  // The mode list's displayed text; it selects the entry with that text.
  virtual void SetModeText(const std::string& text) = 0;
  // The channel list's displayed text ("1" to "5"); it selects that channel.
  virtual void SetChannelText(const std::string& text) = 0;
  // Appends an entry to the unit list; code is what a unit change sends to the meter.
  virtual void AddUnit(const std::string& text, int code) = 0;
  // The unit list's displayed text; it selects the entry with that text.
  virtual void SetUnitText(const std::string& text) = 0;
  // Caption of the serial-number label.
  virtual void SetSerialCaption(const std::string& text) = 0;
};

}  // namespace ionlog::device
