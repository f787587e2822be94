/*
 * Builds without coverage link this WriteCounts, which returns at once.
 */
#include "coverage/coverage_counts.h"

namespace coverage {

void WriteCounts() noexcept {}

}  // namespace coverage
