// The benchmark's modes, one file each: a shape's export against its limit
// and the library floors (shape_mode.cpp), against another exporter
// (against_mode.cpp), the inspection (inspect_mode.cpp), the costs of a
// growing archive (scale_mode.cpp), peak memory against the memory model
// (memory_mode.cpp), exports side by side on a farm node (farm_mode.cpp) and
// qrv_cache_info's figures against what exports take (sizing_mode.cpp).
// Each prints its figures as it goes; a mode of its own takes its option in
// bench.cpp's table.
#pragma once

#include "limit.h"
#include "options.h"
#include "shapes.h"

namespace qrv::bench {

// Shape `s`: the export against its limit at `rates` and the library floors.
void benchShape(const Shape& s, const Options& options, const Rates& rates);

// Shape `s` with --against: the exporter against options.against.
void benchAgainst(const Shape& s, const Options& options);

// S5: --inspect of S2's archive against a 2-sample archive of the same mesh.
void benchInspect(const Options& options);

// --scale. X1: peak resident size over the number of mesh samples; X2:
// processor time and peak resident size per material group.
void benchScale(const Options& options);

// M1 and M2: peak resident size of the export against the memory model, and
// of a cache that declares the largest counts and holds nothing behind them.
void benchMemory(const Options& options);

// --farm: N exports at once on N processors, against N times one export.
void benchFarm(const Options& options);

// --sizing. N1: qrv_cache_info's need against the measured peaks and
// address-space limits, for every shape and every case of the memory-limit
// table; throws when the memory model no longer bounds them within 10 %.
void benchSizing(const Options& options);

}  // namespace qrv::bench
