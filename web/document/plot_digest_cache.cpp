/*
 * Finds a stored digest by a hash over a plot's raw value bytes, texts and precision, then
 * confirms it with a full comparison, so a hash collision costs time but cannot give a wrong
 * digest. A caller tries find first and, on a miss, computes the digest and hands it to remember.
 * One mutex guards the map and the count of values held.
 */
#include "web/document/plot_digest_cache.h"

#include <functional>
#include <string_view>

namespace marovex::web {

namespace {

size_t valueCount(const PlotDto& plot) { return plot.getValues() ? plot.getValues()->size() : 0; }

std::string_view valueBytes(const PlotDto& plot) {
  if (!plot.getValues()) return {};
  const std::vector<double>& values = *plot.getValues();
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double)};
}

// Absent and empty differ in the text, so they differ here too.
template <class T>
bool sameOptional(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool sameValues(const PlotDto& a, const PlotDto& b) {
  if (a.getValues().has_value() != b.getValues().has_value()) return false;
  const std::string_view x = valueBytes(a);
  const std::string_view y = valueBytes(b);
  return x == y;  // bytewise; an empty plot has no data to hand to memcmp
}

bool samePlot(const PlotDto& a, const PlotDto& b) {
  return a.getPricePrecision() == b.getPricePrecision() && sameOptional(a.getName(), b.getName()) &&
         sameOptional(a.getColor(), b.getColor()) && sameOptional(a.getStyle(), b.getStyle()) && sameValues(a, b);
}

size_t hashOf(const PlotDto& plot) {
  const std::hash<std::string_view> hash;
  size_t h = hash(valueBytes(plot));
  const auto mix = [&h](size_t part) { h ^= part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (const auto* text : {&plot.getName(), &plot.getColor(), &plot.getStyle()}) {
    // An absent text mixes in 0; should that collide with another plot, samePlot tells them apart.
    mix(*text ? hash(**text) : 0);
  }
  mix(static_cast<size_t>(plot.getPricePrecision()));
  return h;
}

}  // namespace

// The caller must hold mutex_, since this walks entries_ while another thread could be inserting.
const PlotDigestCache::Entry* PlotDigestCache::lookUp(size_t hash, const PlotDto& plot) const {
  const auto [from, to] = entries_.equal_range(hash);
  for (auto it = from; it != to; ++it) {
    if (samePlot(it->second.plot, plot)) return &it->second;
  }
  return nullptr;
}

std::optional<std::string> PlotDigestCache::find(const PlotDto& plot) const {
  const size_t hash = hashOf(plot);
  // Entries never change or leave once in, so they are compared outside the lock.
  std::vector<const Entry*> candidates;
  {
    std::lock_guard lock(mutex_);
    const auto [from, to] = entries_.equal_range(hash);
    // Map nodes stay where they are through a rehash, so these pointers remain valid after the
    // lock is released, even if remember inserts meanwhile.
    for (auto it = from; it != to; ++it) candidates.push_back(&it->second);
  }
  for (const Entry* entry : candidates) {
    if (samePlot(entry->plot, plot)) return entry->digest;
  }
  return std::nullopt;
}

void PlotDigestCache::remember(const PlotDto& plot, std::string digest) {
  const size_t hash = hashOf(plot);
  const size_t count = valueCount(plot);
  std::lock_guard lock(mutex_);
  // values_ never passes valueBudget_, so the subtraction cannot wrap, while values_ + count
  // could. With a budget of 6 and 4 held, 2 are left: a plot of 4 is refused, an empty one still
  // enters.
  if (count > valueBudget_ - values_ || lookUp(hash, plot)) return;
  values_ += count;
  entries_.emplace(hash, Entry{plot, std::move(digest)});
}

}  // namespace marovex::web
