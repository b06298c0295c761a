#pragma once
// The one writer of the JSON text this system produces: compact (no spaces, no line breaks), members and
// elements in the order the caller writes them. Strings are escaped as \" \\ \b \t \n \f \r, other
// characters below 32 as \u00XX (upper-case hex); everything else, "/" and non-ASCII bytes included, is
// copied unchanged. Doubles are written by shortestText. The writer appends to a string it owns; it checks
// nesting and that members have keys, throwing std::logic_error on misuse. One thread at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::common {

// How a NaN or infinite double is written.
enum class NonFinite {
  Reject,    // throw std::invalid_argument
  AsString,  // the strings "NaN", "Infinity", "-Infinity"
  AsNull,
};

class JsonWriter {
 public:
  JsonWriter() = default;
  explicit JsonWriter(size_t reserveBytes) { out_.reserve(reserveBytes); }

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The next value is the member of that name (objects only).
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(int64_t number);
  JsonWriter& value(int32_t number) { return value(static_cast<int64_t>(number)); }
  JsonWriter& value(double number, NonFinite nonFinite = NonFinite::Reject);
  JsonWriter& value(bool flag);
  JsonWriter& null();
  // A number already in valid JSON number text (an exact decimal's own text); written as it stands.
  JsonWriter& numberText(std::string_view text);

  // From now on, whenever the text held reaches `threshold` bytes it goes to `drain` (which may throw to
  // stop the writing) and the writer keeps only what follows: `text` and `release` then answer the rest.
  void drainEvery(size_t threshold, std::function<void(std::string_view)> drain);

  // The text so far; complete once every object and array is closed.
  const std::string& text() const noexcept { return out_; }
  std::string release();
  bool complete() const noexcept { return stack_.empty() && wroteRoot_; }

  static void appendEscaped(std::string& out, std::string_view text);

 private:
  enum class Frame : uint8_t { Object, Array };
  void beforeValue();
  void close(Frame frame, char closer);
  void drainIfFull() {
    if (drain_ && out_.size() >= drainThreshold_) {
      drain_(out_);
      out_.clear();
    }
  }

  std::string out_;
  std::vector<Frame> stack_;
  std::vector<bool> firstInFrame_;
  bool keyPending_ = false;
  bool wroteRoot_ = false;
  size_t drainThreshold_ = 0;
  std::function<void(std::string_view)> drain_;
};

}  // namespace marovex::common
