/*
 * Holds one process-wide LocaleFormat behind a mutex, filled from the system only when it is first
 * read without an earlier set.
 */
#include "device/task/locale_format.h"

#include <mutex>
#include <optional>

namespace ionlog::device {
namespace {

std::mutex& SettingMutex() {
  static std::mutex m;
  return m;
}

std::optional<LocaleFormat>& Setting() {
  static std::optional<LocaleFormat> s;
  return s;
}

}  // namespace

LocaleFormat CurrentLocaleFormat() {
  std::lock_guard lock(SettingMutex());
  // After a SetLocaleFormat before the first read, SystemLocaleFormat is never called.
  if (!Setting()) Setting() = SystemLocaleFormat();
  return *Setting();
}

void SetLocaleFormat(const LocaleFormat& format) {
  std::lock_guard lock(SettingMutex());
  Setting() = format;
}

}  // namespace ionlog::device
