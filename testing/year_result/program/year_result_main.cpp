// Stores a year's result under $HOME for page timing tests and prints "<ident> <position> <len>".
#include <cstdio>
#include <exception>

#include "testing/year_result/year_result.h"

int main() {
  try {
    const auto stored = marovex::testing::storeYearResult();
    std::printf("%s %lld %lld\n", stored.ident.c_str(), static_cast<long long>(stored.block.position),
                static_cast<long long>(stored.block.len));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot store the result: %s\n", e.what());
    return 1;
  }
}
