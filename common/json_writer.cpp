/*
 * Builds JSON text in one buffer while checking that calls come in a legal order. Each value
 * passes through beforeValue, which places the commas in arrays and allows a single root, while
 * key writes the commas between object members. stack_ and firstInFrame_ grow and shrink together,
 * one entry per open object or array.
 */
#include "common/json_writer.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "common/number_text.h"

namespace marovex::common {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}

// Copies runs of plain characters in one go and breaks them only where an escape is needed: for
// a"b the quote at index 1 flushes a, and the tail b is appended after the loop. Bytes from 0x80
// up pass unchanged, so UTF-8 text stays as it is.
void JsonWriter::appendEscaped(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t plainFrom = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plainFrom, i - plainFrom);
    plainFrom = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + plainFrom, text.size() - plainFrom);
  out.push_back('"');
}

void JsonWriter::drainEvery(size_t threshold, std::function<void(std::string_view)> drain) {
  drainThreshold_ = threshold;
  drain_ = std::move(drain);
}

void JsonWriter::beforeValue() {
  drainIfFull();
  if (stack_.empty()) {
    if (wroteRoot_) throw std::logic_error("JSON text already holds a complete value");
    wroteRoot_ = true;
    return;
  }
  // A member's comma and colon were already written by key, so its value only uses up the pending
  // key.
  if (stack_.back() == Frame::Object) {
    if (!keyPending_) throw std::logic_error("JSON object member written without a key");
    keyPending_ = false;
    return;
  }
  if (!firstInFrame_.back()) out_.push_back(',');
  firstInFrame_.back() = false;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (stack_.empty() || stack_.back() != Frame::Object || keyPending_) {
    throw std::logic_error("JSON key written outside an object or twice");
  }
  if (!firstInFrame_.back()) out_.push_back(',');
  firstInFrame_.back() = false;
  appendEscaped(out_, name);
  out_.push_back(':');
  keyPending_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back(Frame::Object);
  firstInFrame_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back(Frame::Array);
  firstInFrame_.push_back(true);
  return *this;
}

// Refuses a closer of the wrong kind, one with nothing open, and an object whose last key has no
// value.
void JsonWriter::close(Frame frame, char closer) {
  if (stack_.empty() || stack_.back() != frame || keyPending_) {
    throw std::logic_error("JSON object or array closed out of order");
  }
  stack_.pop_back();
  firstInFrame_.pop_back();
  out_.push_back(closer);
  drainIfFull();
}

JsonWriter& JsonWriter::endObject() {
  close(Frame::Object, '}');
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  close(Frame::Array, ']');
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  beforeValue();
  appendEscaped(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
  beforeValue();
  out_ += std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::value(double number, NonFinite nonFinite) {
  // Handled before beforeValue, because the methods called here run it themselves and a second run
  // would add a comma or throw.
  if (!std::isfinite(number)) {
    switch (nonFinite) {
      case NonFinite::AsString: return value(std::string_view(shortestText(number)));
      case NonFinite::AsNull: return null();
      case NonFinite::Reject: throw std::invalid_argument("JSON cannot hold the number " + shortestText(number));
    }
  }
  beforeValue();
  appendShortestText(out_, number);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  beforeValue();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::numberText(std::string_view text) {
  // Checked first, so a refused text leaves no comma behind. Other text goes out as given, so the
  // caller must pass a valid number.
  if (text.empty()) throw std::invalid_argument("empty JSON number text");
  beforeValue();
  out_.append(text);
  return *this;
}

// Hands over the buffered text and resets the nesting state for a new root; the drain settings
// stay.
std::string JsonWriter::release() {
  std::string done = std::move(out_);
  out_.clear();
  stack_.clear();
  firstInFrame_.clear();
  keyPending_ = false;
  wroteRoot_ = false;
  return done;
}

}  // namespace marovex::common
