#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ionlog::test {

// A pseudo-terminal for tests that need a real serial-like device: the test holds the master
// end and plays the meter; the code under test opens SlavePath(). The slave is not opened here.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slave_path_; }
  void Write(const std::vector<std::uint8_t>& bytes);
  // Everything that arrives at the master within timeout_ms (stops early once want bytes came).
  std::vector<std::uint8_t> Read(std::size_t want, int timeout_ms);
  // The slave's line settings, read through the master.
  termios SlaveSettings() const;
  // Closes the master: the slave sees a hang-up.
  void CloseMaster();

 private:
  int master_ = -1;
  std::string slave_path_;
};

}  // namespace ionlog::test
