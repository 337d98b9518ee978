/*
 * Turns a scene description into the byte image of an animation cache and keeps a parallel list
 * that says where each field lies in it. buildCache walks the scene in the cache's stored order
 * and passes each value to Writer, whose raw is the one place that appends bytes and records
 * fields. The pose and mesh functions after it make ready scenes to start from, each mesh with an
 * identity pose. writeFile puts the finished bytes on disk.
 */
#include "cache_builder.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qrv::builder {

namespace {

// Appends to a BuiltCache that the caller owns and that must outlive the writer.
class Writer {
public:
    explicit Writer(BuiltCache& cache) : cache_(cache) {}

    void raw(const std::string& name, const void* data, std::size_t size,
             const std::string& truncationMessage) {
        // Recorded before the append, while the size of bytes is still the offset at which this
        // field starts.
        cache_.fields.push_back(Field{name, cache_.bytes.size(), size, truncationMessage});
        cache_.bytes.append(static_cast<const char*>(data), size);
    }

    void u32(const std::string& name, std::uint32_t value) {
        // Least significant byte first whatever the host's order: 24 is stored as 18 00 00 00 in
        // hexadecimal.
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        raw(name, bytes, sizeof bytes, "Truncated animation cache");
    }

    // Makes two fields, the length under a ".length" suffix and then the text, because a cut
    // inside each gives a different message. An empty text still records a field of size 0.
    void string(const std::string& name, const std::string& text) {
        u32(name + ".length", static_cast<std::uint32_t>(text.size()));
        raw(name, text.data(), text.size(), "Truncated cache string");
    }

    // Copies the items as they lie in memory, with no length before them: the counts written
    // earlier are all that tells a reader how many follow.
    template <class T>
    void array(const std::string& name, const std::vector<T>& items) {
        raw(name, items.data(), items.size() * sizeof(T), "Truncated cache array");
    }

private:
    BuiltCache& cache_;
};

// The test is whether an override is set, not its value, so an override of 0 is written as 0.
template <class T>
std::uint32_t count(const std::optional<std::uint32_t>& override, const std::vector<T>& items) {
    return override ? *override : static_cast<std::uint32_t>(items.size());
}

}  // namespace

// The reference points into fields and lasts only as long as this cache and that vector stay
// unchanged. An unknown name throws, so a misspelt one can't pass for a field.
const Field& BuiltCache::field(const std::string& name) const {
    for (const Field& f : fields) {
        if (f.name == name) {
            return f;
        }
    }
    throw std::runtime_error("no field " + name + " in the built cache");
}

BuiltCache buildCache(const CacheScene& scene) {
    BuiltCache cache;
    Writer out(cache);
    out.raw("magic", scene.magic.data(), scene.magic.size(), "Invalid QRV animation cache");
    out.u32("header.fps", scene.fps);
    // Taken from the scene as it stands, not derived from the meshes' poses: a scene with more
    // than one pose per mesh has to set it itself.
    out.u32("header.poseCount", scene.poseCount);
    out.u32("header.meshCount", count(scene.meshCount, scene.meshes));
    out.u32("header.axisMode", scene.axisMode);
    // Runs over the meshes that exist, not over the count written above: with meshCount overridden
    // to 2 and one mesh, the bytes end after that mesh. The same holds for the arrays, groups and
    // poses below.
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
        const MeshScene& mesh = scene.meshes[m];
        const std::string prefix = "mesh[" + std::to_string(m) + "].";
        out.string(prefix + "name", mesh.name);
        out.u32(prefix + "vertexCount", count(mesh.vertexCount, mesh.restPositions));
        out.u32(prefix + "faceCount", count(mesh.faceCount, mesh.faceCounts));
        out.u32(prefix + "indexCount", count(mesh.indexCount, mesh.faceIndices));
        out.array(prefix + "restPositions", mesh.restPositions);
        out.array(prefix + "faceCounts", mesh.faceCounts);
        out.array(prefix + "faceIndices", mesh.faceIndices);
        out.array(prefix + "uvs", mesh.uvs);
        out.array(prefix + "normals", mesh.normals);
        out.u32(prefix + "materialGroupCount", count(mesh.materialGroupCount, mesh.materialNames));
        for (std::size_t g = 0; g < mesh.materialNames.size(); ++g) {
            out.string(prefix + "materialNames[" + std::to_string(g) + "]", mesh.materialNames[g]);
        }
        out.array(prefix + "faceMaterialIds", mesh.faceMaterialIds);
        out.u32(prefix + "sampleCount", count(mesh.sampleCount, mesh.poses));
        for (std::size_t s = 0; s < mesh.poses.size(); ++s) {
            // Each pose is a field of its own, 16 doubles or 128 bytes, so a cut can fall between
            // two samples or inside one.
            out.raw(prefix + "pose[" + std::to_string(s) + "]", mesh.poses[s].getValue(),
                    sizeof mesh.poses[s], "Truncated cache array");
        }
    }
    return cache;
}

// Imath's matrix starts as the identity; element (i, j) is stored value 4i + j.
PoseMatrix identityPose() { return PoseMatrix(); }

PoseMatrix translationPose(double x, double y, double z) {
    PoseMatrix pose;
    pose[3][0] = x;
    pose[3][1] = y;
    pose[3][2] = z;
    return pose;
}

PoseMatrix scalePose(double sx, double sy, double sz) {
    PoseMatrix pose;
    pose[0][0] = sx;
    pose[1][1] = sy;
    pose[2][2] = sz;
    return pose;
}

PoseMatrix rotateZTranslatePose(double radians, double x, double y, double z) {
    // The rotation then replaces only the upper left 2x2 block, so row 3 keeps the translation
    // unrotated. With a quarter turn, row 0 becomes about (0, 1, 0): the x axis lands on y.
    PoseMatrix pose = translationPose(x, y, z);
    // row vectors: row 0 is the image of the x axis, row 1 of the y axis
    pose[0][0] = std::cos(radians);
    pose[0][1] = std::sin(radians);
    pose[1][0] = -std::sin(radians);
    pose[1][1] = std::cos(radians);
    return pose;
}

std::vector<PoseMatrix> turningPoses(std::uint32_t samples, std::uint32_t phase) {
    std::vector<PoseMatrix> poses;
    for (std::uint32_t s = 0; s < samples; ++s) {
        // The cast keeps the division from truncating to 0. For 4 samples and phase 0, t is 0,
        // 0.25, 0.5 and 0.75: the full turn itself is not reached, so the last pose doesn't repeat
        // the first rotation.
        const double t = static_cast<double>(s) / samples + 0.001 * phase;
        poses.push_back(rotateZTranslatePose(6.283185307179586 * t, t, 2 * t, 0.5));
    }
    return poses;
}

MeshScene boxMesh(const std::string& name, double size) {
    const double h = size / 2;
    MeshScene mesh;
    mesh.name = name;
    mesh.restPositions = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                          {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    // Row f here and entry f of faceNormals describe the same face, so the two tables must be
    // reordered together.
    const std::int32_t quads[6][4] = {{1, 2, 3, 0}, {7, 6, 5, 4}, {4, 5, 1, 0},
                                      {6, 7, 3, 2}, {5, 6, 2, 1}, {7, 4, 0, 3}};
    const Imath::V3f faceNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0},
                                       {0, 1, 0},  {1, 0, 0}, {-1, 0, 0}};
    const Imath::V2f corners[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int f = 0; f < 6; ++f) {
        mesh.faceCounts.push_back(4);
        for (int c = 0; c < 4; ++c) {
            mesh.faceIndices.push_back(quads[f][c]);
            mesh.uvs.push_back(corners[c]);
            mesh.normals.push_back(faceNormals[f]);
        }
        // Faces 0 and 1 get group 0, 2 and 3 group 1, 4 and 5 group 2, which is why opposite faces
        // stand next to each other in the tables and match the order of materialNames.
        mesh.faceMaterialIds.push_back(static_cast<std::uint32_t>(f / 2));
    }
    mesh.materialNames = {"bottom_top", "front_back", "sides"};
    mesh.poses = {identityPose()};
    return mesh;
}

MeshScene triangleMesh(const std::string& name) {
    MeshScene mesh;
    mesh.name = name;
    mesh.restPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faceCounts = {3};
    // Order 0, 2, 1 makes the face clockwise seen from +z, where the normals point; the UVs follow
    // this corner order, not the point order.
    mesh.faceIndices = {0, 2, 1};
    mesh.uvs = {{0, 0}, {0, 1}, {1, 0}};
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    mesh.faceMaterialIds = {0};
    mesh.poses = {identityPose()};
    return mesh;
}

MeshScene gridMesh(const std::string& name, std::uint32_t columns, std::uint32_t rows) {
    MeshScene mesh;
    mesh.name = name;
    // Points per row, one more than the quads. Points are stored row by row, so v / stride gives
    // the row of point v and v % stride its column.
    const std::uint32_t stride = columns + 1;
    for (std::uint32_t r = 0; r <= rows; ++r) {
        for (std::uint32_t c = 0; c <= columns; ++c) {
            mesh.restPositions.emplace_back(c, r, 0.0);
        }
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint32_t corner = r * stride + c;
            // Up, across and back down, clockwise seen from +z. With 2 columns and 1 row the
            // stride is 3, and the second quad is 1, 4, 5, 2; its point 5 gets the UV (1, 1).
            const std::uint32_t quad[4] = {corner, corner + stride, corner + stride + 1,
                                           corner + 1};
            mesh.faceCounts.push_back(4);
            for (const std::uint32_t v : quad) {
                mesh.faceIndices.push_back(static_cast<std::int32_t>(v));
                mesh.uvs.emplace_back(static_cast<float>(v % stride) / static_cast<float>(columns),
                                      static_cast<float>(v / stride) / static_cast<float>(rows));
                mesh.normals.emplace_back(0.0f, 0.0f, 1.0f);
            }
            mesh.faceMaterialIds.push_back(0);
        }
    }
    mesh.materialNames = {"grid"};
    mesh.poses = {identityPose()};
    return mesh;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, since buffered bytes may reach the file only now and a failure to
    // write them would otherwise go unnoticed. A failed open also leaves the stream in the state
    // tested below.
    file.close();
    if (file.fail()) {
        throw std::runtime_error("could not write " + path);
    }
}

}  // namespace qrv::builder
