// The program from its arguments to its exit: answers --help and --version,
// or runs the patch and halts. main() is only this, so that a test program
// can run the very same after it has changed what it needs to.
#pragma once

namespace patch {

int RunProgram(int argc, char** argv);

}  // namespace patch
