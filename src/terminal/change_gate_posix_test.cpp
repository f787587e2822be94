#include "terminal/change_gate_posix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The last change, made in the one moment that matters: between the two
// steps of a change under way, as a signal's restorer may come.
struct LastChangeSteppingIn;
using Gate = terminal::BasicChangeGate<LastChangeSteppingIn>;

Gate* gate = nullptr;
std::string events;

struct LastChangeSteppingIn {
  static void BetweenSteps() {
    if (gate == nullptr) return;
    Gate* const closing = gate;
    gate = nullptr;
    closing->CloseFromSignal();
    events += "last;";
  }
};

// Whatever the moment of the last change, no change follows it: a change
// it steps into either comes to nothing or was let finish first. Checked at
// the moment between the two steps, where a gate that read "closed" before
// it said "changing" would let the change through after the last one.
TEST(ChangeGateTest, NoChangeFollowsTheLastOneThatStepsInBetweenItsSteps) {
  Gate tested;
  gate = &tested;
  events.clear();
  const bool made = tested.Make([] { events += "change;"; });
  EXPECT_FALSE(made);
  EXPECT_EQ(events, "last;");
}

TEST(ChangeGateTest, ChangesBeforeTheLastAreMadeAndNoneAfter) {
  terminal::ChangeGate tested;
  int changes = 0;
  EXPECT_TRUE(tested.Make([&] { ++changes; }));
  tested.CloseFromSignal();
  EXPECT_FALSE(tested.Make([&] { ++changes; }));
  EXPECT_EQ(changes, 1);
}

}  // namespace
