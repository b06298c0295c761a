#pragma once
// A month of one-minute candles from 2024-01-01 00:00 UTC as a local candle file: a seeded random walk, the
// same bytes at every call, so that benchmarks of the job and of the program run on the same data.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <random>

namespace marovex::bench {

inline constexpr int kMonthBars = 30 * 1440;

inline void writeMonthCsv(const std::filesystem::path& csv) {
  constexpr int64_t kFirstOpen = 1'704'067'200'000;
  std::mt19937_64 random(11);
  std::normal_distribution<double> step(0.0, 0.0008);
  std::ofstream out(csv);
  out << std::setprecision(10);
  out << "openTime,open,high,low,close,volume,endTime\n";
  double price = 40'000;
  for (int i = 0; i < kMonthBars; ++i) {
    const double close = std::round(price * std::exp(step(random)) * 10) / 10;
    const double high = std::round(std::max(price, close) * 1.0004 * 10) / 10;
    const double low = std::round(std::min(price, close) * 0.9996 * 10) / 10;
    const int64_t open = kFirstOpen + i * 60'000LL;
    out << open << ',' << price << ',' << high << ',' << low << ',' << close << ",3," << open + 60'000 << '\n';
    price = close;
  }
}

}  // namespace marovex::bench
