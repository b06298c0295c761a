#pragma once
// A map of text to text that keeps its keys in the order they were first put in: the bot's parameters of
// a request (the order of the parameter grid) and the parameters of one run. Setting a key that is already
// there replaces its value in place. Lookups are linear: these maps mostly hold a handful of entries; a
// map read from a text of any size is filled through a Filler, which keeps the read linear. A plain value.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marovex::web {

class OrderedMap {
 public:
  using Entry = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Entry>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) put(e.first, e.second);
  }

  // Puts the value under the key: in place when the key is there, else at the end.
  void put(std::string key, std::string value) {
    for (Entry& e : entries_) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  // Appends without looking for the key; the caller knows it is new.
  void append(std::string key, std::string value) { entries_.emplace_back(std::move(key), std::move(value)); }

  const std::string* find(std::string_view key) const noexcept {
    for (const Entry& e : entries_) {
      if (e.first == key) return &e.second;
    }
    return nullptr;
  }
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void reserve(size_t n) { entries_.reserve(n); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  friend bool operator==(const OrderedMap&, const OrderedMap&) = default;

  // Fills a map entry by entry exactly as put would, in time linear in the entries. One thread.
  class Filler;

 private:
  std::vector<Entry> entries_;
};

// Past a few entries it finds a key by hashing instead of by a linear search.
class OrderedMap::Filler {
 public:
  void put(std::string key, std::string value) {
    if (places_.empty() && map_.size() < kLinearEntries) {
      map_.put(std::move(key), std::move(value));
      return;
    }
    if (places_.empty()) {
      places_.reserve(2 * kLinearEntries);
      for (size_t i = 0; i < map_.size(); ++i) places_.emplace(map_.entries_[i].first, i);
    }
    const auto [place, added] = places_.try_emplace(key, map_.entries_.size());
    if (added) {
      map_.entries_.emplace_back(std::move(key), std::move(value));
    } else {
      map_.entries_[place->second].second = std::move(value);
    }
  }
  OrderedMap take() && { return std::move(map_); }

 private:
  static constexpr size_t kLinearEntries = 16;
  OrderedMap map_;
  std::unordered_map<std::string, size_t> places_;  // key to its entry, once the map outgrows the search
};

// The entries of a map (any range of name, value pairs) as name=value joined by `separator`, in the map's
// order: "fast=10_slow=20" with "_".
template <class Entries>
std::string entriesText(const Entries& entries, std::string_view separator) {
  std::string text;
  bool first = true;
  for (const auto& [name, value] : entries) {
    if (!first) text += separator;
    first = false;
    text += name;
    text += '=';
    text += value;
  }
  return text;
}

}  // namespace marovex::web
