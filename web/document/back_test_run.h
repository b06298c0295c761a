#pragma once
// The summary of one finished run of a backtest: one line of the backtest's run list. It names the run
// (`id`, the backtest's `ident`, its parameters `config`), places its full result in the backtest's result
// file (`position`, `len`: byte offset and compressed length of the block) and carries the run's 37
// figures, so that run lists are sorted, paged and exported without opening any result. Built and filled
// on one thread, only read afterwards. A plain value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "web/document/json_codec.h"
#include "web/document/ordered_map.h"
#include "web/document/run_figures.h"

namespace marovex::web {

class BackTestRun : public JsonDocument<BackTestRun> {
 public:
  BackTestRun() = default;
  explicit BackTestRun(OrderedMap config) : config_(std::move(config)) {}

  // The stored id; without one, the ident, "_" and the parameters as name=value joined by "_", in the
  // map's order (an empty map gives the ident and "_").
  std::string getId() const;
  // The id as stored, absent when the line had none.
  const std::optional<std::string>& getStoredId() const noexcept { return id_; }
  void setId(std::optional<std::string> v) { id_ = std::move(v); }
  const std::optional<std::string>& getIdent() const noexcept { return ident_; }
  void setIdent(std::optional<std::string> v) { ident_ = std::move(v); }
  const std::optional<OrderedMap>& getConfig() const noexcept { return config_; }
  void setConfig(std::optional<OrderedMap> v) { config_ = std::move(v); }
  bool isDone() const noexcept { return isDone_; }
  void setDone(bool v) noexcept { isDone_ = v; }
  const std::optional<std::string>& getPath() const noexcept { return Path_; }
  void setPath(std::optional<std::string> v) { Path_ = std::move(v); }
  int64_t getPosition() const noexcept { return position_; }
  void setPosition(int64_t v) noexcept { position_ = v; }
  int64_t getLen() const noexcept { return len_; }
  void setLen(int64_t v) noexcept { len_ = v; }

  // The run's figures, copied whole from its result.
  const engine::RunFigures& getRunFigures() const noexcept { return figures_; }
  engine::RunFigures& getRunFigures() noexcept { return figures_; }
  void setRunFigures(const engine::RunFigures& v) noexcept { figures_ = v; }
  // The figures taken from the result's streak, drawdown and run-up records.
  const RecordFigures& getRecordFigures() const noexcept { return records_; }
  RecordFigures& getRecordFigures() noexcept { return records_; }
  void setRecordFigures(const RecordFigures& v) noexcept { records_ = v; }

 private:
  friend class JsonDocument<BackTestRun>;
  static std::span<const DocumentField<BackTestRun>> fields();

  std::optional<std::string> id_;
  std::optional<std::string> ident_;
  std::optional<OrderedMap> config_;
  bool isDone_ = false;
  std::optional<std::string> Path_ = std::string();
  int64_t position_ = 0;
  int64_t len_ = 0;
  engine::RunFigures figures_;
  RecordFigures records_;
};

}  // namespace marovex::web
