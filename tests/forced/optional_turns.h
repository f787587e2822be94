// The platform's calls with the folder's turn taken or not, for the forced
// programs' controls: a run that takes no turn is a run as they were before
// runs took turns.
#pragma once

#include "support/forwarding_api.h"

namespace forced {

class OptionalTurns : public testing_support::ForwardingApi {
 public:
  bool takesTurns = true;

  BOOL BeginFolderTurn(LPCSTR name) override {
    return takesTurns ? ForwardingApi::BeginFolderTurn(name) : TRUE;
  }
  void EndFolderTurn() override {
    if (takesTurns) ForwardingApi::EndFolderTurn();
  }
};

}  // namespace forced
