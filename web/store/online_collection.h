#pragma once
// The store of live-run records: one JSON document per run, "online/<ident>.ol" below the application
// folder, replaced whole on every save (through a temporary file, so a reader or a crash sees the old or the
// new document). A store object holds nothing between calls; what lasts is the process-wide per-ident lock
// map that serialises the saves of one ident. Readers take no lock. Every ident passes the ident guard.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/document/online.h"
#include "web/store/held_idents.h"

namespace marovex::web {

class OnlineCollection {
 public:
  // Writes the record as its file's whole content. An unsafe ident is std::invalid_argument, a record with
  // no JSON form (its request lacks a required number) fails before any file is touched; I/O failures are
  // StoreError.
  void save(const Online& online);

  // The record as stored (its status as in the file); none for an unsafe ident or when there is no file. A
  // file that cannot be read or parsed is StoreError.
  std::optional<Online> getOnlineById(const std::optional<std::string>& ident);

  // One page of all records, newest start first (equal starts in folder order), each with the status the
  // answer shows: as stored while `worker` holds the run, otherwise ERROR when stored so and FINISHED for
  // everything else, except a record left RUNNING by an earlier start: it becomes ERROR, its note telling
  // what its trade rows say may still be at the exchange, and its file is rewritten once so. A file that
  // cannot be read or parsed is logged and left out; a page past the end is empty, a page below 1 or a
  // negative size std::out_of_range (also with no records).
  std::vector<Online> getOnlineList(int32_t page, int32_t pageSize, const HeldIdents& worker);
};

}  // namespace marovex::web
