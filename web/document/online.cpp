/*
 * Copies a live run's record and maps its fields to JSON keys through one static table. The trade
 * rows sit behind an atomic shared pointer, which has no copy of its own, so copying, writing and
 * reading all go through load and store.
 */
#include "web/document/online.h"

namespace marovex::web {

Online::Online(const Online& other)
    : ident_(other.ident_),
      onlineId_(other.onlineId_),
      onlineRequest_(other.onlineRequest_),
      tradePointDtos_(other.tradePointDtos_.load()),
      status_(other.status_),
      startTime_(other.startTime_),
      updatedTime_(other.updatedTime_),
      endTime_(other.endTime_),
      note_(other.note_) {}

Online& Online::operator=(const Online& other) {
  if (this != &other) {
    ident_ = other.ident_;
    onlineId_ = other.onlineId_;
    onlineRequest_ = other.onlineRequest_;
    tradePointDtos_.store(other.tradePointDtos_.load());
    status_ = other.status_;
    startTime_ = other.startTime_;
    updatedTime_ = other.updatedTime_;
    endTime_ = other.endTime_;
    note_ = other.note_;
  }
  return *this;
}

std::span<const DocumentField<Online>> Online::fields() {
  using Rows = std::optional<std::vector<TradePointDto>>;
  // A new field has to be added here and in both copy operations, which list the members by hand.
  static constexpr DocumentField<Online> table[] = {
      memberField<&Online::ident_>("ident"),
      memberField<&Online::onlineId_>("onlineId"),
      memberField<&Online::onlineRequest_>("onlineRequest"),
      {"tradePointDtos",
       [](const Online& o, common::JsonWriter& w) {
         // One load keeps this list alive for the whole write, even if a setter swaps in another
         // meanwhile.
         const TradePoints rows = o.tradePointDtos_.load();
         if (rows) {
           JsonCodec<std::vector<TradePointDto>>::write(w, *rows);
         } else {
           w.null();
         }
       },
       [](Online& o, JsonValueReader& r) {
         Rows rows = JsonCodec<Rows>::read(r);
         // A null in the text stores a null pointer, while [] stores an empty list.
         o.tradePointDtos_.store(rows ? std::make_shared<const std::vector<TradePointDto>>(std::move(*rows)) : nullptr);
       }},
      memberField<&Online::status_>("status"),
      memberField<&Online::startTime_>("startTime"),
      memberField<&Online::updatedTime_>("updatedTime"),
      memberField<&Online::endTime_>("endTime"),
      memberField<&Online::note_>("note"),
  };
  return table;
}

}  // namespace marovex::web
