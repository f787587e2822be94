// The backup copy under way, as a halt's last resort needs to see it: the
// files to remove (the temporary copy, and an empty claim on the backup's
// name) and whether a copy may still start. The same on every platform;
// only RemoveNoted, the removal itself, is each platform's own.
//
// The main thread makes, renames and removes those files in steps, each with
// the record held, so that the last resort, on another thread, never sees
// half a step. The main thread holds it only for the step itself, never
// while it copies bytes.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace files::unfinished_copy {

// One step: holds the record while it lives.
class Step {
 public:
  Step();
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  // False once the process is ending, or a halt is asked for: the step must
  // make and rename nothing, so that no copy starts or is put in place after
  // a break.
  bool Allowed() const;
  // The files a halt must remove; an empty path forgets.
  void NoteTemporary(std::string_view path);
  void NoteClaim(std::string_view path);

 private:
  std::unique_lock<std::mutex> hold_;
};

// The last resort, from any thread: no step may start any more, and what is
// noted is removed, if the main thread lets go of the record within a
// moment. The record is not let go again, so nothing is made or renamed
// after it while the process ends.
void RemoveAndClose();

// Removes one file; each platform's own.
void RemoveNoted(const char* path);

}  // namespace files::unfinished_copy
