#pragma once
// The logging set-up read from an XML file ("log-config.xml"): appenders, each a console or a rolling
// file with its line pattern, and loggers with levels, appender references and additivity.
//
//   <configuration>
//     <appender name="Console" type="console"><pattern>...</pattern></appender>
//     <appender name="File" type="rollingFile">
//       <fileNamePattern>logs/app.%d{yyyy-MM-dd}.%i.log</fileNamePattern>
//       <maxFileSize>1MB</maxFileSize> <maxHistory>30</maxHistory> <totalSizeCap>1GB</totalSizeCap>
//       <pattern>...</pattern>
//     </appender>
//     <logger name="marovex" level="INFO" additivity="false"><appender-ref ref="Console"/></logger>
//     <root level="info"><appender-ref ref="Console"/></root>
//   </configuration>
//
// A logger takes the level of the nearest configured logger among itself and its dotted ancestors
// ("marovex.web.Main" → "marovex.web" → "marovex" → root) and writes to the appenders of each of them up to
// the first whose additivity is false, root last. Sizes take KB, MB or GB (of 1024); maxHistory counts
// days. Building a configuration opens its appenders (a rolling file makes its folder). Immutable once
// built; the appenders it hands out are thread-safe.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

namespace marovex::common {

// The file cannot be read or says something we cannot do; the message names the file and the fault.
class LogConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LogConfiguration {
 public:
  // `consoleColours`: console appenders write colour codes (only when standard output is a terminal).
  static LogConfiguration read(const std::filesystem::path& file, bool consoleColours);
  static LogConfiguration parse(std::string_view xml, const std::string& origin, bool consoleColours);
  // Everything at `level` and above to one console appender with `pattern`.
  static LogConfiguration console(std::string_view pattern, spdlog::level::level_enum level, bool colours);

  spdlog::level::level_enum levelFor(std::string_view loggerName) const;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> appendersFor(std::string_view loggerName) const;
  std::vector<std::string> appenderNamesFor(std::string_view loggerName) const;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> allAppenders() const;

 private:
  struct LoggerRule {
    std::optional<spdlog::level::level_enum> level;
    bool additive = true;
    std::vector<std::string> appenders;
  };
  const LoggerRule* ruleFor(std::string_view name) const;
  template <class Visit>
  void walk(std::string_view loggerName, Visit&& visit) const;

  std::map<std::string, std::shared_ptr<spdlog::sinks::sink>, std::less<>> appenders_;
  std::map<std::string, LoggerRule, std::less<>> loggers_;
  LoggerRule root_;
};

}  // namespace marovex::common
