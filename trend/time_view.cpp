#include "trend/time_view.h"

#include <algorithm>
#include <chrono>

namespace ionlog::trend {

TimeView::Range TimeView::Shown(std::optional<double> first, std::optional<double> last) const {
  if (!following_) return range_;
  if (!first || !last) {
    // Nothing to show yet: the last minute up to now.
    const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    return {now - kSingleRowSpan, now};
  }
  if (*last - *first < kMinSpan) {
    return {*last - kSingleRowSpan / 2, *last + kSingleRowSpan / 2};
  }
  // A little room after the newest row keeps its mark clear of the border.
  return {*first, *last + (*last - *first) * kFollowMargin};
}

void TimeView::Zoom(double factor, double anchor, const Range& shown) {
  const double span = shown.second - shown.first;
  const double newSpan = std::max(span * factor, kMinSpan);
  const double share = span > 0 ? (anchor - shown.first) / span : 0.5;
  range_ = {anchor - share * newSpan, anchor - share * newSpan + newSpan};
  following_ = false;
}

void TimeView::Pan(double delta, const Range& shown) {
  range_ = {shown.first + delta, shown.second + delta};
  following_ = false;
}

}  // namespace ionlog::trend
