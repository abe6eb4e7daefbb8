#include "device/task/borrow_turn.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace ionlog::device {
namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t next = 0;
  std::uint64_t serving = 0;
  std::set<std::uint64_t> finished;  // tickets done before their turn came
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

}  // namespace

BorrowTurn::BorrowTurn() {
  Queue& q = TheQueue();
  const std::lock_guard lock(q.mutex);
  ticket_ = q.next++;
}

BorrowTurn::~BorrowTurn() {
  Done();
}

void BorrowTurn::Wait(const std::function<bool()>& giveUp) const {
  Queue& q = TheQueue();
  std::unique_lock lock(q.mutex);
  // Termination is flagged without notifying this queue, so look at it now and then.
  while (q.serving != ticket_ && !giveUp()) {
    q.changed.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void BorrowTurn::Done() {
  if (done_) return;
  done_ = true;
  Queue& q = TheQueue();
  {
    const std::lock_guard lock(q.mutex);
    q.finished.insert(ticket_);
    while (q.finished.erase(q.serving) > 0) ++q.serving;
  }
  q.changed.notify_all();
}

}  // namespace ionlog::device
