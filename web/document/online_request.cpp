/*
 * Maps a live-run request to and from JSON through a table of fields, and guards the four numbers
 * that may be absent after a read. Reading accepts a text without them; the gap surfaces later, as
 * std::logic_error from a getter or DocumentWriteError from writeJson.
 */
#include "web/document/online_request.h"

namespace marovex::web {

// Lets the shared numbers pass through JSON as plain integers. Writing takes one atomic load, so a
// value set by another thread at that moment comes out whole, old or new. Reading returns an
// int32_t, which converts implicitly to SharedInt32.
template <>
struct JsonCodec<SharedInt32> {
  static void write(common::JsonWriter& w, const SharedInt32& v) { w.value(v.load()); }
  static int32_t read(JsonValueReader& r) { return r.readInt32(); }
};

namespace {

// Tests presence, not the number: a fee of 0 is returned, and only an absent value throws.
template <class T>
T present(const std::optional<T>& value, const char* key) {
  if (!value) throw std::logic_error(std::string("the live-run request has no ") + key);
  return *value;
}

}  // namespace

int32_t OnlineRequest::getPreFetchBar() const { return present(preFetchBar_, "preFetchBar"); }
double OnlineRequest::getInitBalance() const { return present(initBalance_, "initBalance"); }
double OnlineRequest::getMakerFee() const { return present(makerFee_, "makerFee"); }
double OnlineRequest::getTakerFee() const { return present(takerFee_, "takerFee"); }

std::span<const DocumentField<OnlineRequest>> OnlineRequest::fields() {
  // Static, so the returned span stays valid after the call.
  static constexpr DocumentField<OnlineRequest> table[] = {
      memberField<&OnlineRequest::botOrderType_, OnlineRequest>("botOrderType"),
      // The live page sends an emptied box as null: no history bars were chosen, so none are taken.
      {"preFetchBar",
       [](const OnlineRequest& q, common::JsonWriter& w) { JsonCodec<std::optional<int32_t>>::write(w, q.preFetchBar_); },
       [](OnlineRequest& q, JsonValueReader& r) {
         // The null test must come first, since readInt32 would turn null into 0. When readNull
         // answers false the value is still unread and readInt32 takes it; an empty string
         // therefore gives a present 0.
         q.preFetchBar_ = r.readNull() ? std::nullopt : std::optional(r.readInt32());
       }},
      memberField<&OnlineRequest::initBalance_>("initBalance"),
      memberField<&OnlineRequest::makerFee_>("makerFee"),
      memberField<&OnlineRequest::takerFee_>("takerFee"),
      memberField<&OnlineRequest::indicatorParam_, OnlineRequest>("indicatorParam"),
      memberField<&OnlineRequest::coin_, OnlineRequest>("coin"),
      memberField<&OnlineRequest::mainInterval_, OnlineRequest>("mainInterval"),
      memberField<&OnlineRequest::exchange_, OnlineRequest>("exchange"),
      memberField<&OnlineRequest::otherIntervals_, OnlineRequest>("otherIntervals"),
      memberField<&OnlineRequest::btcDomIntervals_, OnlineRequest>("btcDomIntervals"),
      memberField<&OnlineRequest::botPath_, OnlineRequest>("botPath"),
      memberField<&OnlineRequest::botName_, OnlineRequest>("botName"),
      memberField<&OnlineRequest::pricePrecision_>("pricePrecision"),
      memberField<&OnlineRequest::quantityPrecision_>("quantityPrecision"),
      memberField<&OnlineRequest::tickSize_>("tickSize"),
      memberField<&OnlineRequest::enableCloseMode_>("enableCloseMode"),
  };
  return table;
}

void OnlineRequest::writeJson(common::JsonWriter& writer) const {
  // These have no written form when absent; refuse before anything is written.
  const char* missing = !preFetchBar_ ? "preFetchBar"
                        : !initBalance_ ? "initBalance"
                        : !makerFee_    ? "makerFee"
                        : !takerFee_    ? "takerFee"
                                        : nullptr;
  // Only the first gap in the order above is named: with initBalance and takerFee both absent, the
  // message says initBalance.
  if (missing != nullptr) {
    throw DocumentWriteError(std::string("the live-run request has no ") + missing +
                             "; preFetchBar, initBalance, makerFee and takerFee are required");
  }
  writeFields(writer, *this, fields());
}

}  // namespace marovex::web
