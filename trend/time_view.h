#pragma once

#include <optional>
#include <utility>

namespace ionlog::trend {

// Which stretch of time the plot shows. It follows the data (all of it, the newest row near the
// right edge) until the user zooms or pans; from then on the stretch stays where the user put
// it, until Follow().
class TimeView {
 public:
  using Range = std::pair<double, double>;

  // Shortest stretch one can zoom to, and the stretch shown around a single row (ms).
  static constexpr double kMinSpan = 1000;
  static constexpr double kSingleRowSpan = 60000;
  // Share of the data's span left free after the newest row while following.
  static constexpr double kFollowMargin = 0.02;

  bool Following() const { return following_; }
  // The stretch to show for data from first to last (nothing: no data).
  Range Shown(std::optional<double> first, std::optional<double> last) const;
  // Zooms by factor (< 1: in) around anchor, which keeps its place on the screen.
  void Zoom(double factor, double anchor, const Range& shown);
  // Moves the stretch by delta (ms; positive: later).
  void Pan(double delta, const Range& shown);
  void Follow() { following_ = true; }

 private:
  bool following_ = true;
  Range range_{0, 0};
};

}  // namespace ionlog::trend
