/*
 * Turns a finished survey into one JSON line: the counts are copied from it, while the largest
 * mesh and both needs are worked out by the memory model.
 */
#include "sizing/cache_info.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

#include "report/json_text.h"
#include "sizing/memory_model.h"

namespace qrv {

namespace {

// Starts with a comma, so another member must already stand before it in the open object.
void writeNeed(std::ostream& out, const char* key, const ExportNeed& need) {
    out << ",\"" << key << "\":{\"peak_resident_bytes\":" << need.peakResident
        << ",\"memory_limit_bytes\":" << need.memoryLimit
        << ",\"address_space_limit_bytes\":" << need.addressSpace << '}';
}

}  // namespace

std::string cacheInfoLine(std::string_view path, const CacheSurvey& survey) {
    const CacheHeader& header = survey.header;
    // Largest by modelled resident bytes with one set of posed buffers, not by point count; of
    // equal meshes the first in file order is taken.
    const std::size_t largestMesh = model::largestMesh(survey);
    const MeshRecordSizes& largest = survey.meshes[largestMesh].sizes;
    std::ostringstream line;
    line << "{\"cache\":\"";
    writeJsonStringContent(line, path);
    line << "\",\"fps\":" << header.fps << ",\"poses\":" << header.poseCount
         << ",\"meshes\":" << header.meshCount << ",\"axis_mode\":" << header.axisMode
         << ",\"largest_mesh\":{\"index\":" << largestMesh << ",\"points\":" << largest.vertexCount
         << ",\"faces\":" << largest.faceCount << ",\"corners\":" << largest.indexCount
         << ",\"material_groups\":" << largest.materialGroupCount
         << "},\"name_bytes\":" << survey.nameBytes
         << ",\"mesh_samples\":{\"turning\":" << survey.turningSamples
         << ",\"moving\":" << survey.movingSamples << ",\"repeating\":" << survey.repeatingSamples
         << '}';
    // The two needs can differ only if some mesh has several samples and enough points and corners
    // for the second thread.
    writeNeed(line, "one_processor", exportNeed(survey, 1));
    writeNeed(line, "two_processors", exportNeed(survey, 2));
    line << "}\n";
    return line.str();
}

}  // namespace qrv
