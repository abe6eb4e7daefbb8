#pragma once

#include <string>

namespace ionlog::device {

// What one notebook download did with the records the meter sent; the window and the logger
// count alike, so that both decide alike whether the notebook may be cleared afterwards.
struct NotebookTally {
  int records = 0;        // records that arrived whole: stored, present already, or damaged
  int stored = 0;
  int alreadyStored = 0;  // refused by the table's key: the row is there
  int damaged = 0;        // a wrong inner checksum: acknowledged but not stored
  bool endedQuietly = false;  // the meter fell silent between two records (its only end mark)
  bool cutShort = false;      // a record began and came broken, or could not be stored
  bool interrupted = false;   // stopped by the user or a signal
  std::string tableError;     // why a record could not be stored

  int Missing() const { return records - stored - alreadyStored; }
};

// Why the notebook must not be cleared after that download; kNone: every record that arrived
// is in the table, none was damaged and the download ran to the notebook's end.
enum class ClearRefusal { kNone, kTableError, kInterrupted, kCutShort, kDamaged, kNoAnswer };

// The meter holds at most this many records; a download that read them all ends without the
// silence that otherwise marks the end.
inline constexpr int kNotebookCapacity = 512;

ClearRefusal WhyNotClear(const NotebookTally& tally);

// The reason in English, for the logger and the trail ("" for kNone).
std::string ClearRefusalText(ClearRefusal refusal, const NotebookTally& tally);

}  // namespace ionlog::device
