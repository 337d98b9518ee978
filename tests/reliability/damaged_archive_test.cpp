// Inspection of damaged archives kept as regression files. The stock archive
// library crashed on damage that passes its own validity test; with the
// project's patches it raises its own error there, the inspection finds most
// damage before the library reads it, and a crash that remains ends the
// reading child: each run still ends with one line and status 1, after the
// part of the summary the child got out. (Every bit and every sector of an
// archive: archive_damage_sweep_test.cpp.)
#include <string>

#include <Alembic/AbcCoreOgawa/All.h>
#include <Alembic/AbcGeom/All.h>
#include <gtest/gtest.h>

#include "reliability_support.h"
#include "test_files.h"

namespace qrv::testing {

namespace {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;

constexpr char kDamaged[] = "Alembic archive is damaged and could not be read\n";

std::string fixture(const std::string& name) {
    return std::string(QRV_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// The stock library crashed here, reading the second mesh's positions through
// a null pointer; the patched one raises its error. The inspection finds the
// damage in the second mesh's layout before the library reads it.
TEST(DamagedArchive, DamageInSecondMeshLeavesTheFirstEntry) {
    const RunResult run = runExporter({"--inspect", fixture("damaged-second-mesh.abc")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out,
              "{\"meshes\":[{\"name\":\"a\",\"samples\":2,\"first_sum\":[1,1,0],\"vertices\":3,"
              "\"faces\":1,\"last_sum\":[4,1,0],\"uvs\":true}");
    EXPECT_EQ(run.err, kDamaged);

    std::string read;
    try {
        const Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(),
                                    fixture("damaged-second-mesh.abc"));
        AbcGeom::IPolyMeshSchema::Sample sample;
        AbcGeom::IPolyMesh(archive.getTop(), "b").getSchema().get(sample);
    } catch (const std::exception& failure) {
        read = foldLineBreaks(failure.what());
    }
    EXPECT_EQ(read,
              "IPolyMeshSchema::get() ERROR: EXCEPTION: IArrayProperty::get() ERROR: EXCEPTION: "
              "Read invalid: Array sample data not stored.");
}

TEST(DamagedArchive, LibraryErrorBeforeTheCrashIsReportedAsItself) {
    const RunResult run = runExporter({"--inspect", fixture("damaged-mesh.abc")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "{\"meshes\":[{\"name\":\"emptyMesh\",\"samples\":0");
    EXPECT_TRUE(isOneLine(run.err)) << run.err;
    EXPECT_NE(run.err, kDamaged);
}

}  // namespace
}  // namespace qrv::testing
