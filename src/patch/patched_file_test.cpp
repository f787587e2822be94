#include "patch/patched_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fakes/memory_console.h"
#include "patch/target.h"
#include "support/console_session.h"
#include "support/original_bytes.h"
#include "support/scratch_dir.h"

namespace {

using testing_support::WriteBytes;

using testing_support::Original;

// Copied in place: GCC at -O3 takes a string's replace here for an
// overlapping copy.
std::string WithTableEntries(std::string bytes, int entries) {
  for (int i = 0; i < entries; ++i) {
    const patch::PatchEntry& entry = patch::PatchTable[i];
    std::copy_n(entry.Bytes.begin(), entry.Length, bytes.begin() + entry.Offset);
  }
  return bytes;
}

// One test for both runs: the patch's size and every entry's bytes, or no
// patch; a file that cannot be read is no answer either way.
TEST(PatchedFileTest, AFileHoldsThePatchWithItsSizeAndEveryEntry) {
  struct Case {
    const char* name;
    std::string bytes;
    patch::PatchLook look;
  };
  std::string secondAlone = Original();
  const patch::PatchEntry& second = patch::PatchTable[1];
  std::copy_n(second.Bytes.begin(), second.Length, secondAlone.begin() + second.Offset);
  const Case cases[] = {
      {"the original", Original(), patch::PatchLook::Unpatched},
      {"patched", WithTableEntries(Original(), 2), patch::PatchLook::Patched},
      {"the first entry alone", WithTableEntries(Original(), 1), patch::PatchLook::Unpatched},
      {"the second entry alone", secondAlone, patch::PatchLook::Unpatched},
      {"patched, one byte longer", WithTableEntries(Original(), 2) + "x",
       patch::PatchLook::Unpatched},
      {"empty", "", patch::PatchLook::Unpatched},
  };
  testing_support::ScratchDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(patch::TargetFileName, c.bytes);
    EXPECT_EQ(patch::LookForThePatch(patch::TargetFileName), c.look);
  }
  EXPECT_EQ(patch::LookForThePatch("missing.exe"), patch::PatchLook::Unreadable);

  fakes::MemoryConsole console{20, 5};
  testing_support::ConsoleSession session{console, false};
  WriteBytes(patch::TargetFileName, WithTableEntries(Original(), 2));
  console.FailCall(fakes::MemoryConsole::Call::ReadFile, ERROR_READ_FAULT);
  EXPECT_EQ(patch::LookForThePatch(patch::TargetFileName), patch::PatchLook::Unreadable);
  EXPECT_EQ(console.OpenDiskHandles(), 0);
}

}  // namespace
