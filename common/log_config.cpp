/*
 * Turns an XML document into appenders and logger rules, and answers which level and which sinks a
 * logger name gets. `parse` makes one pass over the children of the root element, opening each
 * appender as it meets it, so an appender must stand above the loggers that refer to it. Any fault
 * ends the pass with a LogConfigError that carries the origin and, where known, the line. Later
 * questions go through `walk`, which climbs the dotted name and ends at the root rule; nothing
 * changes after building.
 */
#include "common/log_config.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <pugixml.hpp>
#include <spdlog/sinks/stdout_sinks.h>

#include "common/file_util.h"
#include "common/log_pattern.h"
#include "common/rolling_file_sink.h"
#include "common/text.h"

namespace marovex::common {

namespace {

// Reads one document and names the place of every fault it finds.
class ConfigReader {
 public:
  // `xml_` is only a view, so the document's bytes must outlive the reader.
  ConfigReader(std::string_view xml, std::string origin) : xml_(xml), origin_(std::move(origin)) {}

  [[noreturn]] void fail(const pugi::xml_node& node, std::string_view what) const {
    const ptrdiff_t offset = node ? node.offset_debug() : -1;
    failAt(offset, what);
  }
  [[noreturn]] void failAt(ptrdiff_t offset, std::string_view what) const {
    if (offset < 0) throw LogConfigError(fmt::format("{}: {}", origin_, what));
    const size_t end = std::min(static_cast<size_t>(offset), xml_.size());
    const auto line = 1 + std::count(xml_.begin(), xml_.begin() + static_cast<ptrdiff_t>(end), '\n');
    throw LogConfigError(fmt::format("{}: line {}: {}", origin_, line, what));
  }

  // Only a missing element counts as absent: a required one fails at the parent's line, an
  // optional one gives an empty string.
  std::string text(const pugi::xml_node& parent, const char* child, bool required) const {
    const pugi::xml_node node = parent.child(child);
    if (!node) {
      if (required) fail(parent, fmt::format("<{}> needs a <{}>", parent.name(), child));
      return {};
    }
    return node.text().get();
  }

  // Reads digits, optional spaces and a unit in any case, and returns bytes. "1 GB" gives number 1
  // and unit "GB", so 1073741824; "500" has no unit and stays 500; "lots" has neither digits nor a
  // known unit and fails. `fallback` is used only when the element is missing.
  uint64_t size(const pugi::xml_node& parent, const char* child, uint64_t fallback) const {
    const pugi::xml_node node = parent.child(child);
    if (!node) return fallback;
    std::string_view value = node.text().get();
    size_t digits = 0;
    uint64_t number = 0;
    while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]))) {
      const uint64_t digit = static_cast<uint64_t>(value[digits] - '0');
      // Tests before multiplying, since unsigned overflow would wrap silently. With
      // 1844674407370955161 read so far, a next digit 5 gives exactly the largest uint64_t, while
      // a 6 makes the limit 1844674407370955160 and is refused.
      if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10) fail(node, fmt::format("<{}> is too large", child));
      number = number * 10 + digit;
      ++digits;
    }
    std::string_view unit = value.substr(digits);
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    uint64_t factor = 1;
    if (equalsIgnoringCase(unit, "KB")) {
      factor = 1024;
    } else if (equalsIgnoringCase(unit, "MB")) {
      factor = 1024 * 1024;
    } else if (equalsIgnoringCase(unit, "GB")) {
      factor = 1024ULL * 1024 * 1024;
    } else if (!unit.empty() || digits == 0) {
      fail(node, fmt::format("<{}> must be a size like 1MB, not \"{}\"", child, value));
    }
    // The unit can overflow a number that fitted by itself: for GB the largest number allowed is
    // 17179869183.
    if (number > std::numeric_limits<uint64_t>::max() / factor) fail(node, fmt::format("<{}> is too large", child));
    return number * factor;
  }

  spdlog::level::level_enum level(const pugi::xml_node& node, const pugi::xml_attribute& attribute) const {
    const std::string_view value = attribute.value();
    struct Name {
      std::string_view text;
      spdlog::level::level_enum level;
    };
    static constexpr Name names[] = {{"ALL", spdlog::level::trace}, {"TRACE", spdlog::level::trace},
                                     {"DEBUG", spdlog::level::debug}, {"INFO", spdlog::level::info},
                                     {"WARN", spdlog::level::warn}, {"ERROR", spdlog::level::err},
                                     {"OFF", spdlog::level::off}};
    for (const Name& name : names) {
      if (equalsIgnoringCase(value, name.text)) return name.level;
    }
    fail(node, fmt::format("unknown level \"{}\" (TRACE, DEBUG, INFO, WARN, ERROR or OFF)", value));
  }

  bool flag(const pugi::xml_node& node, const pugi::xml_attribute& attribute) const {
    if (equalsIgnoringCase(attribute.value(), "true")) return true;
    if (equalsIgnoringCase(attribute.value(), "false")) return false;
    fail(node, fmt::format("{} must be true or false, not \"{}\"", attribute.name(), attribute.value()));
  }

  std::string_view xml_;
  std::string origin_;
};

}  // namespace

// Only the reading is inside the try, so a fault found by `parse` keeps its own message and line.
// `bytes` stays alive until `parse` returns, as the reader looks into it.
LogConfiguration LogConfiguration::read(const std::filesystem::path& file, bool consoleColours) {
  std::string bytes;
  try {
    bytes = readWholeFile(file);
  } catch (const std::exception& e) {
    throw LogConfigError(fmt::format("{}: cannot be read: {}", file.string(), e.what()));
  }
  return parse(bytes, file.string(), consoleColours);
}

LogConfiguration LogConfiguration::parse(std::string_view xml, const std::string& origin, bool consoleColours) {
  ConfigReader reader(xml, origin);
  pugi::xml_document document;
  // `load_buffer` parses a copy, so the bytes in which the reader counts lines stay as they were.
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) reader.failAt(parsed.offset, fmt::format("not readable XML: {}", parsed.description()));
  const pugi::xml_node root = document.child("configuration");
  if (!root) reader.failAt(-1, "the document must be a <configuration>");

  LogConfiguration config;
  // Holds when the document has no <root>. `levelFor` dereferences the root level without a test,
  // so it must be set on every path.
  config.root_.level = spdlog::level::debug;
  bool sawRoot = false;
  for (const pugi::xml_node& node : root.children()) {
    if (node.type() != pugi::node_element) continue;
    const std::string_view element = node.name();
    // Checks each reference against the appenders read so far, so every name stored in a rule is a
    // key of `appenders_`. `appendersFor` relies on this.
    auto readRefs = [&](LoggerRule& rule) {
      for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        if (std::string_view(child.name()) != "appender-ref") reader.fail(child, fmt::format("unknown element <{}>", child.name()));
        const std::string ref = child.attribute("ref").value();
        if (ref.empty()) reader.fail(child, "<appender-ref> needs a ref");
        if (!config.appenders_.contains(ref)) reader.fail(child, fmt::format("no appender is named \"{}\"", ref));
        rule.appenders.push_back(ref);
      }
    };
    if (element == "appender") {
      const std::string name = node.attribute("name").value();
      const std::string_view type = node.attribute("type").value();
      if (name.empty()) reader.fail(node, "<appender> needs a name");
      if (config.appenders_.contains(name)) reader.fail(node, fmt::format("a second appender is named \"{}\"", name));
      for (const pugi::xml_node& child : node.children()) {
        // An unknown child is refused because a misspelt limit would otherwise leave the default
        // in force unnoticed. The list is shared by both types, so a console appender may carry
        // the file settings, which it ignores.
        static constexpr std::string_view known[] = {"pattern", "fileNamePattern", "maxFileSize", "maxHistory", "totalSizeCap"};
        if (child.type() == pugi::node_element &&
            std::find(std::begin(known), std::end(known), std::string_view(child.name())) == std::end(known)) {
          reader.fail(child, fmt::format("unknown element <{}>", child.name()));
        }
      }
      try {
        const std::string pattern = reader.text(node, "pattern", true);
        std::shared_ptr<spdlog::sinks::sink> sink;
        if (type == "console") {
          sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
          sink->set_formatter(std::make_unique<LogPattern>(pattern, consoleColours));
        } else if (type == "rollingFile") {
          RollingFilePolicy policy;
          policy.fileNamePattern = reader.text(node, "fileNamePattern", true);
          policy.maxFileSize = reader.size(node, "maxFileSize", policy.maxFileSize);
          if (policy.maxFileSize == 0) reader.fail(node.child("maxFileSize"), "<maxFileSize> must be above 0");
          policy.totalSizeCap = reader.size(node, "totalSizeCap", 0);
          if (const pugi::xml_node history = node.child("maxHistory")) {
            const std::string_view days = history.text().get();
            // At most six digits keeps the value within 999999, so `std::stoi` cannot overflow.
            // Testing each character also refuses signs: "-1" fails here.
            if (days.empty() || days.size() > 6 || !std::all_of(days.begin(), days.end(), [](char c) { return c >= '0' && c <= '9'; })) {
              reader.fail(history, fmt::format("<maxHistory> must be a number of days, not \"{}\"", days));
            }
            policy.maxHistoryDays = std::stoi(std::string(days));
          }
          auto file = std::make_shared<RollingFileSink>(std::move(policy));
          // Files get no colour codes, whatever `consoleColours` says.
          file->set_formatter(std::make_unique<LogPattern>(pattern, false));
          sink = std::move(file);
        } else {
          reader.fail(node, fmt::format("appender \"{}\" has type \"{}\"; use console or rollingFile", name, type));
        }
        config.appenders_.emplace(name, std::move(sink));
      } catch (const LogConfigError&) {
        // Faults from the reader already name the line of the exact child and pass through
        // unchanged. This handler must come first, because LogConfigError is also a std::exception
        // and the next one would wrap it again. Other exceptions, such as a bad line pattern, get
        // the appender's name and line there.
        throw;
      } catch (const std::exception& e) {
        reader.fail(node, fmt::format("appender \"{}\": {}", name, e.what()));
      }
    } else if (element == "logger" || element == "root") {
      LoggerRule rule;
      if (const pugi::xml_attribute level = node.attribute("level")) rule.level = reader.level(node, level);
      if (const pugi::xml_attribute additivity = node.attribute("additivity")) rule.additive = reader.flag(node, additivity);
      readRefs(rule);
      if (element == "root") {
        if (sawRoot) reader.fail(node, "a second <root>");
        sawRoot = true;
        // Other loggers may leave the level out and inherit it, but the root has nothing above it.
        if (!rule.level) rule.level = spdlog::level::debug;
        config.root_ = std::move(rule);
      } else {
        const std::string name = node.attribute("name").value();
        if (name.empty()) reader.fail(node, "<logger> needs a name");
        // `emplace` leaves an existing entry alone and reports false, which is how a duplicate
        // name is noticed.
        if (!config.loggers_.emplace(name, std::move(rule)).second) reader.fail(node, fmt::format("a second <logger> is named \"{}\"", name));
      }
    } else {
      reader.fail(node, fmt::format("unknown element <{}>", element));
    }
  }
  return config;
}

// Builds the same structure without XML. With no logger rules, every name ends at the root and so
// at the one sink.
LogConfiguration LogConfiguration::console(std::string_view pattern, spdlog::level::level_enum level, bool colours) {
  LogConfiguration config;
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  sink->set_formatter(std::make_unique<LogPattern>(pattern, colours));
  config.appenders_.emplace("Console", std::move(sink));
  config.root_.level = level;
  config.root_.appenders = {"Console"};
  return config;
}

const LogConfiguration::LoggerRule* LogConfiguration::ruleFor(std::string_view name) const {
  const auto it = loggers_.find(name);
  return it == loggers_.end() ? nullptr : &it->second;
}

// Calls `visit` with the rules of the logger and of its configured ancestors, nearest first, root last.
template <class Visit>
void LogConfiguration::walk(std::string_view loggerName, Visit&& visit) const {
  // Cuts the name at its last dot each round: "marovex.web.Main", "marovex.web", "marovex", then
  // empty, which ends the loop. Whole parts are compared, so "marovexish.Other" never meets the
  // rule for "marovex". A visitor that returns false stops the walk before the root is reached.
  std::string_view name = loggerName;
  while (!name.empty()) {
    if (const LoggerRule* rule = ruleFor(name)) {
      if (!visit(*rule)) return;
    }
    const size_t dot = name.rfind('.');
    name = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
  }
  visit(root_);
}

// A rule without a level is passed over, so the nearest ancestor that has one decides. The root's
// level is the starting value.
spdlog::level::level_enum LogConfiguration::levelFor(std::string_view loggerName) const {
  spdlog::level::level_enum level = *root_.level;
  walk(loggerName, [&](const LoggerRule& rule) {
    if (!rule.level) return true;
    level = *rule.level;
    return false;
  });
  return level;
}

// A rule's own appenders are added before its additivity is looked at, so `additive` false cuts
// off only the ancestors. Names are not made unique: an appender reached through two rules is
// listed twice, and is handed out twice by `appendersFor`.
std::vector<std::string> LogConfiguration::appenderNamesFor(std::string_view loggerName) const {
  std::vector<std::string> names;
  walk(loggerName, [&](const LoggerRule& rule) {
    names.insert(names.end(), rule.appenders.begin(), rule.appenders.end());
    return rule.additive;
  });
  return names;
}

// The result of `find` needs no test: `parse` refuses references to unknown names, and `console`
// registers the one it uses.
std::vector<std::shared_ptr<spdlog::sinks::sink>> LogConfiguration::appendersFor(std::string_view loggerName) const {
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  for (const std::string& name : appenderNamesFor(loggerName)) sinks.push_back(appenders_.find(name)->second);
  return sinks;
}

// Gives each appender once, in name order, including those that no logger refers to.
std::vector<std::shared_ptr<spdlog::sinks::sink>> LogConfiguration::allAppenders() const {
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  for (const auto& [name, sink] : appenders_) sinks.push_back(sink);
  return sinks;
}

}  // namespace marovex::common
