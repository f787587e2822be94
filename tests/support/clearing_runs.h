// The runs a test of the clearing of what killed runs left makes on each
// platform: one that makes a backup, and one that finds a backup there and
// makes none. Both must clear, each in a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "support/scratch_dir.h"

namespace testing_support {

struct ClearingCase {
  const char* name;
  bool backupThere;  // the run itself then makes no copy
  friend void PrintTo(const ClearingCase& c, std::ostream* os) { *os << c.name; }
};

class CopyFileClearingTest : public testing::TestWithParam<ClearingCase> {
 protected:
  ScratchDir scratch;
};

inline auto ClearingRuns() {
  return testing::Values(ClearingCase{"ThatMakeABackup", false},
                         ClearingCase{"ThatFindOneThere", true});
}

}  // namespace testing_support
