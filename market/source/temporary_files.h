#pragma once
// The candle source's temporary files below the data folder: each gets a path no other call uses, and all of
// them are removed when the object goes, on every way out. One owner, one thread.

#include <filesystem>
#include <string_view>
#include <vector>

namespace marovex::market {

class TemporaryFiles {
 public:
  TemporaryFiles() = default;
  ~TemporaryFiles();
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;

  // A unique path beside the data folder's path of `folder` + `key` ("buildCandlestickFromBinanceVisionData-"
  // and "/binance-future/BTCUSDT-1m-2024-01-01"), ending in `extension`; its folder is made, the file is not.
  std::filesystem::path make(std::string_view folder, std::string_view key, std::string_view extension);

 private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace marovex::market
