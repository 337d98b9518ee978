// The benchmark's modes, one file each: a shape's export against the library
// floors (shape_mode.cpp), against another exporter (against_mode.cpp), the
// inspection (inspect_mode.cpp), the costs of a growing archive
// (scale_mode.cpp), peak memory against the memory model (memory_mode.cpp)
// and qrv_cache_info's figures against what exports take (sizing_mode.cpp).
// Each prints its figures as it goes.
#pragma once

#include "options.h"
#include "shapes.h"

namespace qrv::bench {

// Shape `s`: the export against the three library floors.
void benchShape(const Shape& s, const Options& options);

// Shape `s` with --against: the exporter against options.against.
void benchAgainst(const Shape& s, const Options& options);

// S5: --inspect of S2's archive against a 2-sample archive of the same mesh.
void benchInspect(const Options& options);

// X1: peak resident size over the number of mesh samples.
void benchScaleSamples(const Options& options);

// X2: processor time and peak resident size per material group.
void benchScaleGroups(const Options& options);

// M1 and M2: peak resident size of the export against the memory model, and
// of a cache that declares the largest counts and holds nothing behind them.
void benchMemory(const Options& options);

// N1: qrv_cache_info's need against the measured peaks and address-space
// limits, for every shape and every case of the memory-limit table; throws
// when the memory model no longer bounds them within 10 %.
void benchSizing(const Options& options);

}  // namespace qrv::bench
