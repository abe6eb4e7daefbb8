#pragma once

#include <cstdint>
#include <functional>

namespace ionlog::device {

// Keeps the settings changes of the mode dialog in the order the user made them. Each settings
// task takes a turn when it is created (on the user-interface thread); its worker waits for
// that turn before its first exchange on the borrowed port and gives the turn on after it.
// Without this, two workers started in quick succession race for the port lock and the meter
// may see the second change first.
class BorrowTurn {
 public:
  BorrowTurn();
  ~BorrowTurn();
  BorrowTurn(const BorrowTurn&) = delete;
  BorrowTurn& operator=(const BorrowTurn&) = delete;

  // Returns when every earlier turn is done, or as soon as giveUp() holds (checked often).
  void Wait(const std::function<bool()>& giveUp) const;
  // The first exchange is over (or will not happen): later turns may go. Idempotent.
  void Done();

 private:
  std::uint64_t ticket_;
  bool done_ = false;
};

}  // namespace ionlog::device
