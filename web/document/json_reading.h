#pragma once
// Reading of the documents this system stores and answers, in one forward pass over the text: no tree is
// built, numbers are parsed straight into the document. The rules every document follows:
// - a document starts from its defaults and takes each member the text carries, in any order; members it
//   does not know are skipped (they must still be well-formed JSON);
// - a number member takes a JSON number, or a string holding a number or "NaN", "Infinity", "-Infinity";
//   "" and null read as 0 (false for a flag);
// - null leaves a text, list, map or nested document absent;
// - anything else of the wrong kind fails the whole read with a DocumentReadError whose message names the
//   member's path ("backTestRequest.botOrderType: ...", "tradePointDtos[3].pnl: ...").
//
// A JsonValueReader stands for one value of the text being read; it is valid only inside the call that
// handed it out. One thread per read.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace marovex::web {

class DocumentReadError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A non-owning reference to a callable, for the per-member and per-element callbacks of a read.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f) noexcept  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

class JsonValueReader {
 public:
  using ElementFn = FunctionRef<void(JsonValueReader&)>;
  using MemberFn = FunctionRef<void(std::string_view key, JsonValueReader&)>;

  double readDouble();
  int32_t readInt32();
  int64_t readInt64();
  bool readBoolean();
  // A string's text; null as absent.
  std::optional<std::string> readText();
  // A string that must be one of `names`; answers its position. Null fails too.
  size_t readChoice(std::span<const std::string_view> names);
  // True (and the value taken) when the value is null.
  bool readNull();
  // Hands every element to `each`; false (nothing called) for null.
  bool readArray(ElementFn each);
  // Hands every member to `each`; members it leaves unread are skipped. False for null.
  bool readObject(MemberFn each);
  // An array of numbers, each read as readDouble; absent for null.
  std::optional<std::vector<double>> readDoubleList();
  // Checks the value is well-formed JSON and passes over it.
  void skip();

  // Fails the read at this value: "<path>: <what>".
  [[noreturn]] void fail(std::string_view what) const;
  // "backTestRequest.indicatorParam.fast", "tradePointDtos[3]"; "document" at the root.
  std::string path() const;

  // For the reading layer itself: a reader over a parser value at a path.
  struct Step;
  JsonValueReader(void* value, const Step* step, int depth) noexcept : value_(value), step_(step), depth_(depth) {}
  bool wasRead() const noexcept { return read_; }

 private:
  void* value_;  // the parser's value
  const Step* step_;
  int depth_;
  bool read_ = false;
};

// Parses a whole JSON text (an object or an array), hands its root to `read`, and checks that nothing but
// white space follows. Every failure is a DocumentReadError.
void readJsonText(std::string_view text, JsonValueReader::ElementFn read);

}  // namespace marovex::web
