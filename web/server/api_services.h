#pragma once
// What the API handlers reach besides the stores, which they make per call: the workers that hold
// backtests and live runs. Owned by Main, which keeps them alive until the server has stopped; the
// handlers only call their thread-safe members.

namespace marovex::web {

class BackTestWorker;
class OnlineWorker;

struct ApiServices {
  BackTestWorker& backTestWorker;
  OnlineWorker& onlineWorker;
};

}  // namespace marovex::web
