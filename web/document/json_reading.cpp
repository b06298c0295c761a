/*
 * Reads JSON through simdjson's on-demand parser, handing values to callbacks instead of building
 * a tree. readJsonText copies the text into a padded buffer, picks a parser and passes the root to
 * a callback as a JsonValueReader; readArray and readObject then make a child reader per element
 * or member and call back in turn. The parser only moves forward, so a value must be taken once:
 * read_ records that, and a child its callback left alone goes through skip, which still checks
 * its syntax. Each child links a Step to its parent's, and fail walks that chain to put the path
 * into the DocumentReadError it throws.
 */
#include "web/document/json_reading.h"

#include <iterator>
#include <limits>

#include <simdjson.h>

#include "common/number_text.h"
#include "common/text.h"

namespace marovex::web {

namespace od = simdjson::ondemand;

// One step of the path from the root to a value: a member's key or an element's index.
struct JsonValueReader::Step {
  // Steps live on the stack of the readArray and readObject calls in progress, so the chain holds
  // only while those calls run. A null parent marks a step directly below the root.
  const Step* parent;
  std::string_view key;
  int64_t index;  // -1 for a member
};

namespace {

// Reads recurse once per level; a hostile text must not exhaust the stack.
constexpr int kMaxDepth = 1024;

od::value& valueOf(void* v) { return *static_cast<od::value*>(v); }

std::string_view kindName(od::json_type type) {
  switch (type) {
    case od::json_type::array: return "an array";
    case od::json_type::object: return "an object";
    case od::json_type::number: return "a number";
    case od::json_type::string: return "a text";
    case od::json_type::boolean: return "a boolean";
    case od::json_type::null: return "null";
  }
  return "a value";
}

std::string quoted(std::string_view text) {
  constexpr size_t kShown = 60;
  std::string out = "\"";
  out.append(text.substr(0, kShown));
  if (text.size() > kShown) out += "...";
  out += "\"";
  return out;
}

}  // namespace

// Collects the steps from the value up to the root, then prints them in reverse. Beyond twelve
// steps the middle collapses: with 20, the first twelve appear, then "...", then the last one, so
// the failing member itself is still named.
std::string JsonValueReader::path() const {
  std::vector<const Step*> steps;
  for (const Step* s = step_; s != nullptr; s = s->parent) steps.push_back(s);
  if (steps.empty()) return "document";
  std::string out;
  constexpr size_t kShownSteps = 12;  // a path through a hostile nesting stays short
  size_t shown = 0;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    // The last step is exempt, so a path of exactly 13 steps prints whole, without the dots.
    if (++shown > kShownSteps && std::next(it) != steps.rend()) {
      if (shown == kShownSteps + 1) out += "...";
      continue;
    }
    if ((*it)->index >= 0) {
      out += '[';
      out += std::to_string((*it)->index);
      out += ']';
    } else {
      if (!out.empty()) out += ".";
      out.append((*it)->key);
    }
  }
  return out;
}

void JsonValueReader::fail(std::string_view what) const {
  throw DocumentReadError(path() + ": " + std::string(what));
}

namespace {

[[noreturn]] void failSyntax(const JsonValueReader& reader, simdjson::error_code error) {
  reader.fail(std::string("not JSON: ") + simdjson::error_message(error));
}

// The value's kind, failing the read on malformed text.
od::json_type typeOf(const JsonValueReader& reader, od::value& v) {
  od::json_type type;
  // simdjson tells the kind from the value's first character and consumes nothing, so callers may
  // ask again while building a message. It doesn't prove the literal is complete; the typed read
  // that follows does.
  if (auto error = v.type().get(type)) failSyntax(reader, error);
  return type;
}

std::string_view stringOf(const JsonValueReader& reader, od::value& v) {
  std::string_view s;
  if (auto error = v.get_string().get(s)) failSyntax(reader, error);
  return s;
}

// Needed after the kind says null, because that rests on the first letter alone: a bare word such
// as nope also has the kind null and is turned down here.
void expectNull(const JsonValueReader& reader, od::value& v) {
  bool isNull = false;
  if (v.is_null().get(isNull) || !isNull) reader.fail("not JSON: malformed literal");
}

// simdjson's raw token may run on through the white space before the next token, hence the trim.
std::string_view rawToken(od::value& v) { return common::trimJsonWhitespace(v.raw_json_token()); }

template <class Int>
Int integerOf(const JsonValueReader& reader, std::string_view text, bool fromString) {
  const char* what = sizeof(Int) == 4 ? "a 32-bit integer" : "a 64-bit integer";
  std::optional<int64_t> wide = common::tryParseInt64(text);
  // JSON numbers carry no leading plus, so a bare +5 is refused even if the parse took it. Inside
  // a string the sign is left to the parse.
  if (!fromString && wide && text.front() == '+') wide.reset();
  if (!wide || *wide < std::numeric_limits<Int>::min() || *wide > std::numeric_limits<Int>::max()) {
    reader.fail(std::string("expected ") + what + ", found " + (fromString ? "the text " : "") + quoted(text));
  }
  return static_cast<Int>(*wide);
}

template <class Int>
Int readInteger(JsonValueReader& reader, od::value& v) {
  int64_t n = 0;
  // A failure here isn't final: the value may be a string, null, or a number get_int64 doesn't
  // take. It stays in place for the switch below to sort out.
  const bool plain = !v.get_int64().get(n);  // the common case first
  switch (typeOf(reader, v)) {
    case od::json_type::number: {
      if (plain) {
        // 3000000000 fits 64 bits but exceeds 2147483647, so readInt32 fails here while readInt64
        // returns it.
        if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max()) {
          reader.fail(std::string("expected a ") + (sizeof(Int) == 4 ? "32" : "64") + "-bit integer, found " +
                      std::to_string(n));
        }
        return static_cast<Int>(n);
      }
      return integerOf<Int>(reader, rawToken(v), false);
    }
    case od::json_type::string: {
      const std::string_view text = common::trimJsonWhitespace(stringOf(reader, v));
      // Trimming comes first, so a string of nothing but spaces also counts as empty and reads as
      // 0.
      return text.empty() ? 0 : integerOf<Int>(reader, text, true);
    }
    case od::json_type::null:
      expectNull(reader, v);
      return 0;
    default:
      reader.fail(std::string("expected a number, found ") + std::string(kindName(typeOf(reader, v))));
  }
}

double doubleOf(JsonValueReader& reader, od::value& v) {
  double d = 0.0;
  // Strings, null and out-of-range numbers all fail this first attempt and are told apart below.
  if (!v.get_double().get(d)) return d;  // the common case first
  switch (typeOf(reader, v)) {
    case od::json_type::number: {
      // Beyond the double range (an infinity or zero of its sign), or not a number at all.
      if (std::optional<double> wide = common::tryParseJsonNumber(rawToken(v))) return *wide;
      reader.fail("not JSON: malformed number " + quoted(rawToken(v)));
    }
    case od::json_type::string: {
      const std::string_view text = common::trimJsonWhitespace(stringOf(reader, v));
      if (text.empty()) return 0.0;
      if (std::optional<double> d = common::tryParseDouble(text)) return *d;
      reader.fail("expected a number, found the text " + quoted(text));
    }
    case od::json_type::null:
      expectNull(reader, v);
      return 0.0;
    default:
      reader.fail(std::string("expected a number, found ") + std::string(kindName(typeOf(reader, v))));
  }
}

// An array or object (true), or null (false); anything else fails, and so does nesting too deep.
bool opens(const JsonValueReader& reader, od::value& v, od::json_type expected, int depth) {
  const od::json_type type = typeOf(reader, v);
  if (type == od::json_type::null) {
    expectNull(reader, v);
    return false;
  }
  if (type != expected) {
    reader.fail(std::string("expected ") + std::string(kindName(expected)) + ", found " + std::string(kindName(type)));
  }
  // Callers pass their own depth plus one. The root has depth 0 and passes 1, so 1024 nested
  // containers open and the next one fails. Null at that level has already returned.
  if (depth > kMaxDepth) reader.fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
  return true;
}

}  // namespace

double JsonValueReader::readDouble() {
  // Set before reading, as in the other readers, so that the parent's loop doesn't skip a value
  // that was already consumed.
  read_ = true;
  return doubleOf(*this, valueOf(value_));
}

int32_t JsonValueReader::readInt32() {
  read_ = true;
  return readInteger<int32_t>(*this, valueOf(value_));
}

int64_t JsonValueReader::readInt64() {
  read_ = true;
  return readInteger<int64_t>(*this, valueOf(value_));
}

bool JsonValueReader::readBoolean() {
  read_ = true;
  od::value& v = valueOf(value_);
  switch (typeOf(*this, v)) {
    case od::json_type::boolean: {
      bool b = false;
      if (v.get_bool().get(b)) fail("not JSON: malformed literal");
      return b;
    }
    case od::json_type::string: {
      const std::string_view text = common::trimJsonWhitespace(stringOf(*this, v));
      // The comparison is exact after trimming: " true " is accepted, "True" fails.
      if (text.empty() || text == "false") return false;
      if (text == "true") return true;
      fail("expected true or false, found the text " + quoted(text));
    }
    case od::json_type::null:
      expectNull(*this, v);
      return false;
    default:
      fail(std::string("expected true or false, found ") + std::string(kindName(typeOf(*this, v))));
  }
}

std::optional<std::string> JsonValueReader::readText() {
  read_ = true;
  od::value& v = valueOf(value_);
  switch (typeOf(*this, v)) {
    case od::json_type::string:
      // The view points into the parser's own string buffer, which a later read reuses, so the
      // text is copied out.
      return std::string(stringOf(*this, v));
    case od::json_type::null:
      expectNull(*this, v);
      return std::nullopt;
    default:
      fail(std::string("expected a text, found ") + std::string(kindName(typeOf(*this, v))));
  }
}

size_t JsonValueReader::readChoice(std::span<const std::string_view> names) {
  read_ = true;
  od::value& v = valueOf(value_);
  const auto choices = [&] {
    std::string text;
    for (std::string_view name : names) {
      if (!text.empty()) text += ", ";
      text.append(name);
    }
    return text;
  };
  const od::json_type type = typeOf(*this, v);
  if (type != od::json_type::string) fail("expected one of " + choices() + ", found " + std::string(kindName(type)));
  const std::string_view text = stringOf(*this, v);
  // Matches are exact, with no trimming or change of case, and the position of the first equal
  // name is returned.
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  fail(quoted(text) + " is not one of " + choices());
}

bool JsonValueReader::readNull() {
  od::value& v = valueOf(value_);
  // A value that isn't null is neither consumed nor marked as read, so the caller can go on with
  // another read method, as readDoubleList does.
  if (typeOf(*this, v) != od::json_type::null) return false;
  read_ = true;
  expectNull(*this, v);
  return true;
}

bool JsonValueReader::readArray(ElementFn each) {
  read_ = true;
  od::value& v = valueOf(value_);
  if (!opens(*this, v, od::json_type::array, depth_ + 1)) return false;
  od::array array;
  if (auto error = v.get_array().get(array)) failSyntax(*this, error);
  int64_t index = 0;
  for (auto element : array) {
    od::value item;
    const Step step{step_, {}, index};
    if (auto error = std::move(element).get(item)) {
      // There is no usable value here. This reader exists only to carry the path, and fail never
      // touches the value pointer.
      failSyntax(JsonValueReader(nullptr, &step, depth_ + 1), error);
    }
    JsonValueReader child(&item, &step, depth_ + 1);
    each(child);
    // Passing over the element moves the parser to the next one and fails the read if the unread
    // element is malformed.
    if (!child.read_) child.skip();
    ++index;
  }
  return true;
}

bool JsonValueReader::readObject(MemberFn each) {
  read_ = true;
  od::value& v = valueOf(value_);
  if (!opens(*this, v, od::json_type::object, depth_ + 1)) return false;
  od::object object;
  if (auto error = v.get_object().get(object)) failSyntax(*this, error);
  for (auto member : object) {
    od::field field;
    // The key isn't known yet, so this failure is reported at the object's own path.
    if (auto error = std::move(member).get(field)) failSyntax(*this, error);
    // Keys without escapes are read where they stand; the text's strings are known to be closed.
    const char* raw = field.key().raw();
    const char* end = raw;
    while (*end != '"' && *end != '\\') ++end;
    std::string_view key(raw, static_cast<size_t>(end - raw));
    if (*end == '\\') {
      if (auto error = field.unescaped_key().get(key)) failSyntax(*this, error);
    }
    const Step step{step_, key, -1};
    JsonValueReader child(&field.value(), &step, depth_ + 1);
    each(key, child);
    if (!child.read_) child.skip();
  }
  return true;
}

std::optional<std::vector<double>> JsonValueReader::readDoubleList() {
  std::optional<std::vector<double>> out;
  if (readNull()) return out;
  // Null has returned an absent list by now, so an empty array gives a present list with no
  // entries.
  out.emplace();
  readArray([&](JsonValueReader& element) {
    element.read_ = true;
    out->push_back(doubleOf(element, valueOf(element.value_)));
  });
  return out;
}

// Recurses through readObject and readArray with callbacks that read nothing, so each child comes
// back here and the depth limit applies to ignored values too.
void JsonValueReader::skip() {
  read_ = true;
  od::value& v = valueOf(value_);
  switch (typeOf(*this, v)) {
    case od::json_type::object:
      readObject([](std::string_view, JsonValueReader&) {});
      return;
    case od::json_type::array:
      readArray([](JsonValueReader&) {});
      return;
    case od::json_type::string:
      // The result is dropped; decoding is what makes a bad escape fail.
      stringOf(*this, v);
      return;
    case od::json_type::number: {
      double d = 0.0;
      if (!v.get_double().get(d)) return;
      // A number such as 1e400 can fail as a double and still be well-formed, so only the token's
      // grammar decides here.
      if (!common::isJsonNumber(rawToken(v))) fail("not JSON: malformed number " + quoted(rawToken(v)));
      return;
    }
    case od::json_type::boolean: {
      bool b = false;
      if (v.get_bool().get(b)) fail("not JSON: malformed literal");
      return;
    }
    case od::json_type::null:
      expectNull(*this, v);
      return;
  }
}

namespace {

// Larger texts get a parser of their own, so that no thread keeps a big buffer for the life of the process:
// a parser holds about six bytes per byte of the largest text it read, and every request thread has one, so
// keeping them for the candle files of month-long results (a few MB each) held hundreds of MB for good.
// Records and run lines are far smaller than this bound.
constexpr size_t kKeepParserUpTo = 16u << 10;

// One per thread: the parser and its input buffer keep their memory between small reads, and busy
// marks them as in use.
struct ParserSlot {
  od::parser parser;
  std::string padded;
  bool busy = false;
};

void readWith(od::parser& parser, std::string& padded, std::string_view text, JsonValueReader::ElementFn read) {
  // simdjson may load bytes past the end of its input, so the buffer needs this spare capacity,
  // and the view below is told of it.
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(text.data(), text.size());
  const simdjson::padded_string_view input(padded.data(), padded.size(), padded.capacity());
  // Carries no value and serves only to report failures under the path "document".
  const JsonValueReader document(nullptr, nullptr, 0);
  od::document doc;
  if (auto error = parser.iterate(input).get(doc)) failSyntax(document, error);
  od::json_type type;
  if (auto error = doc.type().get(type)) failSyntax(document, error);
  // Must come before get_value, which simdjson refuses for a document that is a lone scalar.
  if (type != od::json_type::object && type != od::json_type::array) {
    document.fail("expected an object or an array, found " + std::string(kindName(type)));
  }
  od::value root;
  if (auto error = doc.get_value().get(root)) failSyntax(document, error);
  JsonValueReader reader(&root, nullptr, 0);
  read(reader);
  // The check for trailing content relies on the root having been consumed, even when the callback
  // ignored it.
  if (!reader.wasRead()) reader.skip();
  // Past the last token the location is out of bounds; anything else is content after the value.
  if (!doc.current_location().error()) document.fail("content after the value");
}

}  // namespace

void readJsonText(std::string_view text, JsonValueReader::ElementFn read) {
  thread_local ParserSlot slot;
  // A callback may start another read on the same thread. Reusing the slot then would overwrite
  // the buffer and parser state of the outer read, so the inner one gets its own.
  if (slot.busy || text.size() > kKeepParserUpTo) {
    od::parser parser;
    std::string padded;
    readWith(parser, padded, text, read);
    return;
  }
  slot.busy = true;
  // The destructor clears the flag even when the read throws; otherwise this thread would build a
  // new parser for each later text.
  struct Release {
    bool& busy;
    ~Release() { busy = false; }
  } release{slot.busy};
  readWith(slot.parser, slot.padded, text, read);
}

}  // namespace marovex::web
