// The copies' test of their count, on either platform: a copy of a source
// of 200000 bytes, judged by what it must hold.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "win/win_api.h"

namespace testing_support {

// Copies "source" to "copy" in the current folder: with `error` 0 the copy
// must be whole, else refused with `error`, leaving nothing but the source.
inline void ExpectACopyWholeByCountOrNone(DWORD expected) {
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  WriteBytes("source", bytes);

  const BOOL copied = win::CopyFileA("source", "copy", TRUE);
  const DWORD error = win::GetLastError();
  if (expected == 0) {
    ASSERT_TRUE(copied) << error;
    EXPECT_TRUE(ReadBytes("copy") == bytes);
    EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"copy", "source"}));
    return;
  }
  EXPECT_FALSE(copied);
  EXPECT_EQ(error, expected);
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"source"}));
}

}  // namespace testing_support
