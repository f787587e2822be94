/*
 * Tells whether a file holds the patch: a size other than ExpectedSize means Unpatched, then each
 * PatchTable entry, last first, is read and compared, where a mismatch means Unpatched and a
 * failed read or negative size means Unreadable.
 */
#include "patch/patched_file.h"

#include <algorithm>
#include <array>

#include "patch/file_look.h"
#include "patch/target.h"

namespace patch {

PatchLook LookForThePatch(HANDLE file, std::int64_t size) {
  if (size < 0) return PatchLook::Unreadable;
  if (size != ExpectedSize) return PatchLook::Unpatched;
  // The last entry first: an original differs there for certain, and one
  // read tells it.
  for (auto entry = PatchTable.rbegin(); entry != PatchTable.rend(); ++entry) {
    std::array<std::uint8_t, 8> bytes{};
    if (!ReadExactly(file, entry->Offset, bytes.data(), entry->Length)) {
      return PatchLook::Unreadable;
    }
    // Only the entry's first Length bytes are compared.
    if (!std::equal(bytes.begin(), bytes.begin() + entry->Length, entry->Bytes.begin())) {
      return PatchLook::Unpatched;
    }
  }
  return PatchLook::Patched;
}

PatchLook LookForThePatch(LPCSTR name) {
  const LookedAt file(name);
  if (!file.IsOpen()) return PatchLook::Unreadable;
  // A negative size from SizeOf becomes Unreadable.
  return LookForThePatch(file.get(), SizeOf(file.get()));
}

}  // namespace patch
