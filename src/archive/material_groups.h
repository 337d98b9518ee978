// A mesh's faces by material group: what becomes its face sets. No archive
// library type here: the benchmark's library floor groups faces with it too.
#pragma once

#include <cstdint>
#include <vector>

#include "memory/array.h"
#include "mesh_record/mesh_record.h"

namespace qrv {

// A mesh's faces ordered by material group, gathered with one counting pass
// (one pass per group would be quadratic: 100,000 groups over 30,000,000
// faces). Faces whose id is no group number are in no group.
class MaterialGroups {
public:
    MaterialGroups(ArrayView<std::uint32_t> faceMaterialIds, std::uint32_t groupCount);

    std::uint32_t groupCount() const { return static_cast<std::uint32_t>(offsets_.size() - 1); }

    // Group k's face numbers, ascending; empty for a group that no face uses.
    ArrayView<std::int32_t> faces(std::uint32_t k) const {
        return ArrayView<std::int32_t>(faces_.data() + offsets_[k], offsets_[k + 1] - offsets_[k]);
    }

private:
    // group k: faces_[offsets_[k]] .. faces_[offsets_[k + 1] - 1]
    std::vector<std::uint32_t> offsets_;
    Array<std::int32_t> faces_;
};

}  // namespace qrv
