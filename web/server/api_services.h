#pragma once
// What the API handlers reach besides the stores, which they make per call: the workers that hold
// backtests and live runs. Owned by Main, which keeps them alive until the server has stopped; the
// handlers only call their thread-safe members.

#include "web/store/held_idents.h"

namespace marovex::web {

class OnlineWorker;

struct ApiServices {
  const HeldIdents& heldBackTests;
  OnlineWorker& onlineWorker;
};

}  // namespace marovex::web
