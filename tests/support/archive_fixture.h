// Round trips through the written archive: a cache scene is exported, the
// archive reopened with Alembic's reading API, and what it holds compared bit
// for bit with values the test works out for itself.
#pragma once

#include <Alembic/Abc/All.h>
#include <Alembic/AbcGeom/All.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cache_builder.h"
#include "export_runs.h"
#include "test_files.h"

namespace qrv::testing {

namespace Abc = Alembic::Abc;
namespace AbcA = Alembic::AbcCoreAbstract;
namespace AbcGeom = Alembic::AbcGeom;

// Every test gets a scratch directory with the cache at cache.bin and the
// archive at out.abc.
class ArchiveTest : public ::testing::Test {
protected:
    std::string cachePath() const { return dir_.file("cache.bin"); }
    std::string archivePath() const { return dir_.file("out.abc"); }

    // Writes the cache and exports it in this process; returns what the
    // export printed on standard output.
    std::string exportInProcess(const builder::CacheScene& scene);

    // Writes `bytes` as the cache and exports it by `route`.
    RunResult runOnCache(const std::string& bytes, ExportRoute route = ExportRoute::kExecutable);

    ScratchDir dir_;
};

// Tests that run once per way of exporting: the executable, and in this
// process with samples posed between the writes and while they are written.
class ExportRouteTest : public ArchiveTest, public ::testing::WithParamInterface<ExportRoute> {
protected:
    RunResult runOnCache(const std::string& bytes) {
        return ArchiveTest::runOnCache(bytes, GetParam());
    }
};

Abc::IArchive openArchive(const std::string& path);

std::vector<std::string> childNames(const Abc::IObject& object);
std::vector<std::string> propertyNames(const Abc::ICompoundProperty& compound);
// The names in a directory, sorted.
std::vector<std::string> directoryEntries(const std::string& path);

// The PolyMesh that is child `index` of the top object.
AbcGeom::IPolyMesh meshAt(Abc::IArchive archive, std::size_t index);

// "qrv_writer" and "qrv_units": the top object's only properties, strings with
// one sample each on the default time sampling; no archive metadata of ours.
void expectArchiveProperties(Abc::IArchive archive);

// Everything one mesh object holds, against its cache scene: `samples` full
// samples whose positions and normals are the scene's poses applied as the
// export must apply them, topology and UVs unchanged, bounds that enclose each
// sample's points, facevarying unindexed "uv" and "N", one face set and name
// property per material group, and no other property or child.
// `timeSamplingIndex` is the archive's frame-rate sampling.
void expectMeshMatchesScene(const AbcGeom::IPolyMesh& mesh, const builder::MeshScene& scene,
                            std::uint32_t axisMode, std::size_t samples,
                            std::uint32_t timeSamplingIndex);

// The face list of each group, gathered from the scene face by face.
std::vector<std::vector<std::int32_t>> expectedFaceSets(const builder::MeshScene& scene);

}  // namespace qrv::testing
