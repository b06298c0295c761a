#include "web/backtest/back_test_worker.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "web/backtest/cartesian_product.h"

namespace marovex::web {

namespace {

// Cut at every ","; pieces keep their blanks, empty pieces at the end are dropped, a text without a
// comma is one piece (even when empty).
std::vector<std::string> commaSplit(std::string_view text) {
  std::vector<std::string> pieces;
  size_t from = 0;
  while (true) {
    const size_t comma = text.find(',', from);
    if (comma == std::string_view::npos) {
      pieces.emplace_back(text.substr(from));
      break;
    }
    pieces.emplace_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  if (pieces.size() > 1) {
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  }
  return pieces;
}

}  // namespace

std::vector<OrderedMap> BackTestWorker::extractIndicatorParam(const OrderedMap& indicatorParam) {
  std::vector<std::vector<std::string>> valueLists;
  valueLists.reserve(indicatorParam.size());
  int64_t count = indicatorParam.empty() ? 0 : 1;
  bool overflow = false;
  for (const auto& [name, text] : indicatorParam) {
    std::vector<std::string> values = commaSplit(text);
    for (const std::string& value : values) {
      if (value.empty()) {
        throw ParameterGridError(fmt::format("Indicator parameter \"{}\" has an empty value in \"{}\"", name, text));
      }
    }
    overflow = overflow || __builtin_mul_overflow(count, static_cast<int64_t>(values.size()), &count);
    valueLists.push_back(std::move(values));
  }
  if (overflow || count > MAX_COMBINATIONS) {
    throw ParameterGridError(fmt::format("The indicator parameters make {} combinations; at most {} are allowed",
                                         overflow ? "more than 9223372036854775807" : std::to_string(count),
                                         MAX_COMBINATIONS));
  }

  std::vector<OrderedMap> combinations;
  combinations.reserve(static_cast<size_t>(count));
  Generator::cartesianProduct(std::move(valueLists)).stream([&](std::vector<std::string> chosen) {
    OrderedMap combination;
    combination.reserve(chosen.size());
    size_t i = 0;
    for (const auto& entry : indicatorParam) combination.append(entry.first, std::move(chosen[i++]));
    combinations.push_back(std::move(combination));
  });
  return combinations;
}

}  // namespace marovex::web
