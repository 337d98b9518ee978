// The line that qrv_cache_info prints for a cache: one JSON object with the
// cache's header, its largest mesh, the bytes of its names, its mesh samples by
// what they hand the archive, and what its export needs by the memory model
// on one processor and on two.
#pragma once

#include <string>
#include <string_view>

#include "sizing/cache_survey.h"

namespace qrv {

// The line for the cache at `path` (the path as given, in the line's "cache"),
// ending in a line feed.
std::string cacheInfoLine(std::string_view path, const CacheSurvey& survey);

}  // namespace qrv
