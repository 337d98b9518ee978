// How one array of a mesh's sample is handed to the archive library, by the
// archive stage and by the benchmark's library floor alike, which must hand
// the library the same samples.
#pragma once

#include "mesh_record/mesh_record.h"

namespace qrv {

// An array sample of type `Sample` (one of the archive library's typed array
// samples) that refers to `items` without copying them, or, for an empty
// view, the null sample by which the library repeats the previous sample of
// that array. (An array sample over no items, even with a null pointer, is a
// sample of zero items.)
template <class Sample, class T>
Sample arraySample(ArrayView<T> items) {
    if (items.empty()) {
        return Sample();
    }
    return Sample(items.data(), items.size());
}

}  // namespace qrv
