/*
 * Sorts a mesh's face numbers by material group in linear time: one pass counts, running sums turn
 * counts into offsets, and a last pass fills each group's slice.
 */
#include "archive/material_groups.h"

#include <cstddef>

namespace qrv {

MaterialGroups::MaterialGroups(ArrayView<std::uint32_t> faceMaterialIds, std::uint32_t groupCount)
    : offsets_(std::size_t{groupCount} + 1, 0) {
    for (const std::uint32_t id : faceMaterialIds) {
        if (id < groupCount) {
            // Counted one slot up: ids 1, 0, 1 in two groups give offsets 0, 1, 3.
            ++offsets_[std::size_t{id} + 1];
        }
    }
    for (std::size_t k = 0; k < groupCount; ++k) {
        offsets_[k + 1] += offsets_[k];
    }
    faces_.resize(offsets_[groupCount]);
    std::vector<std::uint32_t> next(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t face = 0; face < faceMaterialIds.size(); ++face) {
        const std::uint32_t id = faceMaterialIds[face];
        if (id < groupCount) {
            faces_[next[id]++] = static_cast<std::int32_t>(face);
        }
    }
}

}  // namespace qrv
