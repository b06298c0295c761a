#pragma once
// The name of a stored plot: the MD5 of the plot's compact JSON (its UTF-8 bytes), as 32 upper-case
// hexadecimal digits. Equal plots give equal texts and so share one plot file; plots that differ in any key
// or value get different digests. Thread-safe.

#include <string>
#include <string_view>

#include "web/document/chart_dto.h"

namespace marovex::web {

// The digest of a plot's text as PlotDto::toJson writes it.
std::string plotDigest(std::string_view plotJson);
std::string plotDigest(const PlotDto& plot);

}  // namespace marovex::web
