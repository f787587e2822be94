// The file both runs work on: its name and its backup's, the size the patch
// is for, the patch itself (which the restore also reads, to know a backup
// that already holds it), and what both say when another program holds it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace patch {

constexpr const char* TargetFileName = "korvane.exe";
constexpr const char* BackupFileName = "korvane.exe.old";
constexpr std::int64_t ExpectedSize = 831488;  // 0xCB000

struct PatchEntry {
  std::uint32_t Offset;
  std::uint8_t Length;
  std::array<std::uint8_t, 8> Bytes;
};

constexpr std::array<PatchEntry, 2> PatchTable = {{
    {0x3DB2B, 1, {0x0D}},
    {0xBD892, 8, {0x72, 0x61, 0x6E, 0x63, 0x65, 0x3A, 0x20, 0x00}},  // "rance: " and a zero
}};

constexpr std::string_view OpenFailedMessage =
    "|03There was an error opening |11korvane.exe|08, |03please be sure Korvane is closed and no "
    "other tasks are modifying or opening the file|08!";

}  // namespace patch
