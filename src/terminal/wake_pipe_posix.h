// How another thread wakes the main one from the key wait: a byte in a
// pipe the wait polls beside the terminal.
#pragma once

namespace terminal {

class WakePipe {
 public:
  // On the main thread, before any other may wake it; false where no pipe
  // could be made, and then Wake does nothing.
  bool Open();
  // From any thread, once Open has been published to it.
  void Wake() const;
  // What the wait polls; -1 without a pipe.
  int ReadEnd() const { return ends_[0]; }
  // Empties the pipe after a wake, on the main thread.
  void Drain() const;

 private:
  int ends_[2] = {-1, -1};
};

}  // namespace terminal
