#include "device/task/notebook_tally.h"

namespace ionlog::device {

ClearRefusal WhyNotClear(const NotebookTally& tally) {
  if (!tally.tableError.empty()) return ClearRefusal::kTableError;
  if (tally.interrupted) return ClearRefusal::kInterrupted;
  if (tally.cutShort) return ClearRefusal::kCutShort;
  if (tally.damaged > 0) return ClearRefusal::kDamaged;
  // Silence from the first record on is a meter that did not answer, not an empty notebook
  // read to its end; a full notebook is the one end without silence.
  if (!tally.endedQuietly && tally.records < kNotebookCapacity) return ClearRefusal::kNoAnswer;
  if (tally.Missing() != 0) return ClearRefusal::kCutShort;
  return ClearRefusal::kNone;
}

std::string ClearRefusalText(ClearRefusal refusal, const NotebookTally& tally) {
  switch (refusal) {
    case ClearRefusal::kNone:
      return "";
    case ClearRefusal::kTableError:
      return "a record could not be stored: " + tally.tableError;
    case ClearRefusal::kInterrupted:
      return "the download was stopped";
    case ClearRefusal::kCutShort:
      return "the download ended early, in the middle of a record";
    case ClearRefusal::kDamaged:
      return std::to_string(tally.damaged) + " damaged record" +
             (tally.damaged == 1 ? " was" : "s were") + " skipped";
    case ClearRefusal::kNoAnswer:
      return "the meter did not answer";
  }
  return "";
}

}  // namespace ionlog::device
