#pragma once
// Test support: a worker's answer to the store listings from a fixed set of idents, standing in for the
// backtest or live-run worker. Header-only.

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "web/store/held_idents.h"

namespace marovex::testing {

class FixedHeldIdents : public web::HeldIdents {
 public:
  explicit FixedHeldIdents(std::set<std::string, std::less<>> held = {}) : held_(std::move(held)) {}
  bool holds(std::string_view ident) const override { return held_.find(ident) != held_.end(); }

 private:
  std::set<std::string, std::less<>> held_;
};

}  // namespace marovex::testing
