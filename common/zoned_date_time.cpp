/*
 * Represents a date-time as an instant (epoch second and nanosecond of second) plus a small zone
 * index. The index points into a process-wide table of zones, so zone data is stored once and not
 * in each value. Arithmetic and comparison work on the instant alone; calendar fields are derived
 * on demand by looking up the zone's offset at that instant and adding it. Besides UTC, the one
 * region whose rules are available is the host's own, taken from the C library.
 */
#include "common/zoned_date_time.h"

#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "common/utc_time.h"

namespace marovex::common {

namespace {

struct ZoneEntry {
  std::string id;
  bool region = false;
  bool hostRules = false;  // offsets from the C library (the host's zone)
  // Seconds east of UTC; not read when hostRules is set.
  int32_t fixedOffset = 0;
};

// Append-only table: entries are never moved or freed, so readers need no lock.
class ZoneTable {
 public:
  // Has to stay within what a uint16_t index can address. The arrays have this fixed size, so a
  // slot never moves.
  static constexpr size_t kCapacity = 1024;

  static ZoneTable& instance() {
    static ZoneTable table;
    return table;
  }

  // The index must come from intern, as unfilled slots hold null. Acquire pairs with the release
  // store there, so a reader sees the entry fully built.
  const ZoneEntry& at(uint16_t index) const { return *entries_[index].load(std::memory_order_acquire); }

  // Returns the index of an entry with the same id and region flag, or appends a copy. The other
  // two fields are not compared, so the first entry's values stay in force. The search is linear
  // and runs under the lock.
  uint16_t intern(const ZoneEntry& entry) {
    std::lock_guard lock(mutex_);
    // Relaxed is enough, since writers change the table only while holding this mutex.
    const size_t n = count_.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i) {
      const ZoneEntry& e = *entries_[i].load(std::memory_order_relaxed);
      if (e.id == entry.id && e.region == entry.region) return static_cast<uint16_t>(i);
    }
    if (n == kCapacity) throw std::length_error("too many distinct time zones in use");
    owned_[n] = std::make_unique<ZoneEntry>(entry);
    // Published only after the entry is complete and owned; a reader may follow the pointer at
    // once.
    entries_[n].store(owned_[n].get(), std::memory_order_release);
    count_.store(n + 1, std::memory_order_release);
    return static_cast<uint16_t>(n);
  }

 private:
  ZoneTable() {
    intern({"UTC", true, false, 0});  // index 0: the default of every value
    // Index 1, which zeroOffset relies on just as UTC relies on index 0; the order of these two
    // calls must stay.
    intern({"Z", false, false, 0});
  }
  std::mutex mutex_;
  std::array<std::atomic<const ZoneEntry*>, kCapacity> entries_{};
  std::array<std::unique_ptr<ZoneEntry>, kCapacity> owned_{};
  std::atomic<size_t> count_{0};
};

// The ISO form, with seconds only when there are some: 19800 gives "+05:30" and -17776 gives
// "-04:56:16".
std::string offsetText(int32_t totalSeconds) {
  if (totalSeconds == 0) return "Z";
  const int32_t abs = totalSeconds < 0 ? -totalSeconds : totalSeconds;
  std::string out = fmt::format("{}{:02d}:{:02d}", totalSeconds < 0 ? '-' : '+', abs / 3600, (abs / 60) % 60);
  if (abs % 60 != 0) out += fmt::format(":{:02d}", abs % 60);
  return out;
}

std::string zoneNameAfterZoneinfo(const std::string& path) {
  const auto pos = path.find("zoneinfo/");
  // 9 is the length of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Paris" gives "Europe/Paris". A
  // path without that part gives an empty text, which makes hostZoneName try its next source.
  return pos == std::string::npos ? std::string() : path.substr(pos + 9);
}

// Tries TZ, then /etc/timezone, then the target of the /etc/localtime link; the first non-empty
// name wins.
std::string hostZoneName() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    // POSIX allows a leading colon in TZ; it is not part of the name.
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    if (!name.empty() && name[0] == '/') name = zoneNameAfterZoneinfo(name);
    if (!name.empty()) return name;
  }
  if (std::ifstream in("/etc/timezone"); in) {
    std::string line;
    if (std::getline(in, line) && !line.empty()) return line;
  }
  char buf[4096];
  // readlink writes no terminating zero, so one byte is kept free for it. It returns -1 when the
  // path is missing or not a link.
  const ssize_t n = readlink("/etc/localtime", buf, sizeof(buf) - 1);
  if (n > 0) {
    buf[n] = '\0';
    std::string name = zoneNameAfterZoneinfo(buf);
    if (!name.empty()) return name;
  }
  return "UTC";
}

constexpr int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

ZoneId ZoneId::UTC() { return ZoneId(0); }
ZoneId ZoneId::zeroOffset() { return ZoneId(1); }

ZoneId ZoneId::ofOffsetSeconds(int32_t totalSeconds) {
  // Limits the offset to 18 hours, or 64800 seconds, either way.
  if (totalSeconds < -18 * 3600 || totalSeconds > 18 * 3600) {
    throw std::invalid_argument(fmt::format("zone offset out of range: {} seconds", totalSeconds));
  }
  if (totalSeconds == 0) return zeroOffset();
  // The id is derived from the offset, so equal offsets share one table entry.
  return ZoneId(ZoneTable::instance().intern({offsetText(totalSeconds), false, false, totalSeconds}));
}

ZoneId ZoneId::systemDefault() {
  // Determined once per process; a later change of TZ does not change the zone returned here.
  static const ZoneId zone = [] {
    const std::string name = hostZoneName();
    // Keeps a UTC host on index 0, with a fixed offset and no call to the C library.
    if (name == "UTC") return UTC();
    return ZoneId(ZoneTable::instance().intern({name, true, true, 0}));
  }();
  return zone;
}

ZoneId ZoneId::of(std::string_view id) {
  if (id == "UTC") return UTC();
  if (id == "Z") return zeroOffset();
  // The size is tested first so that the indexing stays in range.
  if (id.size() >= 6 && (id[0] == '+' || id[0] == '-') && id[3] == ':') {
    auto digits = [&](size_t at) {
      if (at + 1 >= id.size() || id[at] < '0' || id[at] > '9' || id[at + 1] < '0' || id[at + 1] > '9') {
        throw std::invalid_argument(fmt::format("invalid zone offset: {}", id));
      }
      return (id[at] - '0') * 10 + (id[at + 1] - '0');
    };
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800.
    int32_t seconds = digits(1) * 3600 + digits(4) * 60;
    if (id.size() == 9 && id[6] == ':') seconds += digits(7);
    else if (id.size() != 6) throw std::invalid_argument(fmt::format("invalid zone offset: {}", id));
    // The sign applies to the whole sum. "+00:00" and "-00:00" both end up as the zone "Z".
    return ofOffsetSeconds(id[0] == '-' ? -seconds : seconds);
  }
  // A region name is accepted only when it is the host's, because offsets for other regions cannot
  // be computed here.
  const ZoneId host = systemDefault();
  if (id == host.getId()) return host;
  throw std::invalid_argument(fmt::format("unknown time zone: {}", id));
}

const std::string& ZoneId::getId() const { return ZoneTable::instance().at(index_).id; }
bool ZoneId::isRegion() const { return ZoneTable::instance().at(index_).region; }

int32_t ZoneId::offsetSecondsAt(int64_t epochSecond) const {
  const ZoneEntry& e = ZoneTable::instance().at(index_);
  if (!e.hostRules) return e.fixedOffset;
  const time_t t = static_cast<time_t>(epochSecond);
  struct tm local {};
  // Fails when the year does not fit in struct tm; the offset then counts as 0.
  if (localtime_r(&t, &local) == nullptr) return 0;
  // Includes daylight saving time, if in force at that instant.
  return static_cast<int32_t>(local.tm_gmtoff);
}

ZonedDateTime ZonedDateTime::ofEpochMilli(int64_t epochMilli, ZoneId zone) {
  ZonedDateTime t;
  // Floor division keeps nano_ non-negative before 1970: -1 becomes second -1 and 999000000
  // nanoseconds.
  t.epochSecond_ = floorDiv(epochMilli, 1000);
  t.nano_ = static_cast<int32_t>(floorMod(epochMilli, 1000) * 1'000'000);
  t.zone_ = zone.index_;
  return t;
}

ZonedDateTime ZonedDateTime::ofInstant(int64_t epochSecond, int32_t nano, ZoneId zone) {
  if (nano < 0 || nano >= kNanosPerSecond) throw std::invalid_argument("nanosecond of second out of range");
  ZonedDateTime t;
  t.epochSecond_ = epochSecond;
  t.nano_ = nano;
  t.zone_ = zone.index_;
  return t;
}

int64_t ZonedDateTime::toEpochMilli() const {
  int64_t ms = 0;
  // Since nano_ is never negative, dropping the part below a millisecond rounds toward the past.
  if (__builtin_mul_overflow(epochSecond_, int64_t{1000}, &ms) || __builtin_add_overflow(ms, nano_ / 1'000'000, &ms)) {
    throw std::overflow_error("instant out of the epoch-millisecond range");
  }
  return ms;
}

int32_t ZonedDateTime::getOffsetSeconds() const { return getZone().offsetSecondsAt(epochSecond_); }

namespace {
struct LocalFields {
  int32_t year, month, day, hour, minute, second;
};
// Shifts the instant by the offset and splits the result as if it were UTC. For second 0 and
// offset -3600, days is -1 and secs 82800, which is 23:00 on 1969-12-31.
LocalFields localFields(int64_t epochSecond, int32_t offset) {
  const int64_t local = epochSecond + offset;
  const int64_t days = floorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  LocalFields f{};
  civilFromDays(days, f.year, f.month, f.day);
  f.hour = static_cast<int32_t>(secs / 3600);
  f.minute = static_cast<int32_t>((secs / 60) % 60);
  f.second = static_cast<int32_t>(secs % 60);
  return f;
}
}  // namespace

// Each of these getters looks up the offset and splits the instant anew; toString does both once
// for all its fields.
int32_t ZonedDateTime::getYear() const { return localFields(epochSecond_, getOffsetSeconds()).year; }
int32_t ZonedDateTime::getMonthValue() const { return localFields(epochSecond_, getOffsetSeconds()).month; }
int32_t ZonedDateTime::getDayOfMonth() const { return localFields(epochSecond_, getOffsetSeconds()).day; }
int32_t ZonedDateTime::getHour() const { return localFields(epochSecond_, getOffsetSeconds()).hour; }
int32_t ZonedDateTime::getMinute() const { return localFields(epochSecond_, getOffsetSeconds()).minute; }
int32_t ZonedDateTime::getSecond() const { return localFields(epochSecond_, getOffsetSeconds()).second; }

ZonedDateTime ZonedDateTime::plus(Duration d) const {
  const int64_t nanos = d.toNanos();
  int64_t seconds = 0;
  // The floor split serves negative durations too: -1 ns is taken as -1 second plus 999999999 ns.
  if (__builtin_add_overflow(epochSecond_, floorDiv(nanos, kNanosPerSecond), &seconds)) {
    throw std::overflow_error("instant out of range");
  }
  int64_t nano = nano_ + floorMod(nanos, kNanosPerSecond);
  // Both parts are below one second, so a single carry is enough.
  if (nano >= kNanosPerSecond) {
    nano -= kNanosPerSecond;
    if (__builtin_add_overflow(seconds, int64_t{1}, &seconds)) throw std::overflow_error("instant out of range");
  }
  ZonedDateTime t = *this;
  t.epochSecond_ = seconds;
  t.nano_ = static_cast<int32_t>(nano);
  return t;
}

ZonedDateTime ZonedDateTime::minus(Duration d) const {
  // The lowest int64_t cannot be negated, so its magnitude is added in two steps, the maximum and
  // then 1.
  if (d.toNanos() == INT64_MIN) return plus(Duration::ofNanos(INT64_MAX)).plus(Duration::ofNanos(1));
  return plus(Duration::ofNanos(-d.toNanos()));
}

// The zone plays no part: the same instant in two zones compares as 0.
int ZonedDateTime::compareInstant(const ZonedDateTime& other) const noexcept {
  if (epochSecond_ != other.epochSecond_) return epochSecond_ < other.epochSecond_ ? -1 : 1;
  if (nano_ != other.nano_) return nano_ < other.nano_ ? -1 : 1;
  return 0;
}

Duration ZonedDateTime::durationUntil(const ZonedDateTime& later) const {
  int64_t seconds = 0;
  int64_t nanos = 0;
  // The nanosecond difference may be negative: from 0.9 s to 1.1 s it is 1000000000 - 800000000 =
  // 200000000. An earlier `later` gives a negative duration.
  if (__builtin_sub_overflow(later.epochSecond_, epochSecond_, &seconds) ||
      __builtin_mul_overflow(seconds, kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, static_cast<int64_t>(later.nano_ - nano_), &nanos)) {
    throw std::overflow_error("duration out of range");
  }
  return Duration::ofNanos(nanos);
}

std::string ZonedDateTime::toString() const {
  const int32_t offset = getOffsetSeconds();
  const LocalFields f = localFields(epochSecond_, offset);
  std::string out = isoYearText(f.year);
  out += fmt::format("-{:02d}-{:02d}T{:02d}:{:02d}", f.month, f.day, f.hour, f.minute);
  // Seconds are left out only when the fraction is zero as well, since a fraction has to follow
  // them.
  if (f.second != 0 || nano_ != 0) {
    out += fmt::format(":{:02d}", f.second);
    if (nano_ != 0) {
      // Uses the shortest of three, six or nine digits that loses nothing: 120000000 gives ".120",
      // 5000 gives ".000005" and 1500 gives ".000001500".
      if (nano_ % 1'000'000 == 0) out += fmt::format(".{:03d}", nano_ / 1'000'000);
      else if (nano_ % 1000 == 0) out += fmt::format(".{:06d}", nano_ / 1000);
      else out += fmt::format(".{:09d}", nano_);
    }
  }
  out += offsetText(offset);
  const ZoneId zone = getZone();
  if (zone.isRegion()) out += "[" + zone.getId() + "]";
  return out;
}

size_t ZonedDateTime::hash() const noexcept {
  size_t h = std::hash<int64_t>{}(epochSecond_);
  // The shift leaves the low 16 bits for the zone index, so the two do not overlap. With the zone
  // included, values that compareInstant finds equal can hash differently.
  h ^= std::hash<int64_t>{}(static_cast<int64_t>(nano_) << 16 | zone_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

}  // namespace marovex::common
