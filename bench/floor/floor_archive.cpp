/*
 * Turns posed mesh data into an Ogawa archive through direct Alembic calls. An archive is opened
 * on a stream or a path, and both ways end in one private constructor that registers the sampling
 * and writes the archive-level properties. Each mesh is then created on that sampling, given its
 * face sets once, and fed its samples in time order. Mesh handles must be gone before the archive
 * is released.
 */
#include "floor_archive.h"

#include <cstddef>

#include <Alembic/AbcCoreOgawa/All.h>

#include "archive/archive_properties.h"
#include "archive/array_sample.h"

namespace qrv::floor {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;

namespace {

Abc::OStringProperty archiveProperty(Abc::OArchive& archive, const char* key, const char* value) {
    Abc::OStringProperty property(archive.getTop().getProperties(), key);
    property.set(value);
    return property;
}

}  // namespace

FloorArchive::FloorArchive(Abc::OArchive archive, std::uint32_t fps) : archive_(archive) {
    // archive_ is the one handle left
    archive.reset();
    // The division is done in double, so 25 FPS gives 0.04 seconds per sample and sample 50 falls
    // at 2 seconds; integer division would give 0.
    poseSamplingIndex_ = archive_.addTimeSampling(
        Alembic::AbcCoreAbstract::TimeSampling(1.0 / static_cast<double>(fps), 0.0));
    writer_ = archiveProperty(archive_, kWriterKey, kWriterValue);
    units_ = archiveProperty(archive_, kUnitsKey, kUnitsValue);
}

// The stream is only borrowed: it must outlive release(), which still writes to it.
FloorArchive::FloorArchive(std::ostream& stream, std::uint32_t fps)
    : FloorArchive(Abc::OArchive(Alembic::AbcCoreOgawa::WriteArchive()(&stream, Abc::MetaData()),
                                 Abc::ErrorHandler::kThrowPolicy),
                   fps) {}

FloorArchive::FloorArchive(const std::string& path, std::uint32_t fps)
    : FloorArchive(Abc::OArchive(Alembic::AbcCoreOgawa::WriteArchive(), path), fps) {}

// The properties hold references that keep the archive open, so they go first. Resetting empty
// handles does nothing, so the destructor may follow an explicit call.
void FloorArchive::release() {
    units_.reset();
    writer_.reset();
    archive_.reset();
}

AbcGeom::OPolyMesh createMesh(FloorArchive& archive, const std::string& name) {
    return AbcGeom::OPolyMesh(archive.top(), name, archive.poseSamplingIndex());
}

void writeFaceSets(AbcGeom::OPolyMeshSchema& schema, const MaterialGroups& groups,
                   const std::vector<std::string>& materialNames) {
    // `materialNames` needs at least groupCount() entries, as k indexes it unchecked.
    for (std::uint32_t k = 0; k < groups.groupCount(); ++k) {
        const std::string faceSetName = "material_" + std::to_string(k);
        AbcGeom::OFaceSet faceSet = schema.createFaceSet(faceSetName);
        const ArrayView<std::int32_t> faces = groups.faces(k);
        faceSet.getSchema().set(
            AbcGeom::OFaceSetSchema::Sample(AbcGeom::Int32ArraySample(faces.data(), faces.size())));
        // released before the face set, at the end of the step, as the export
        // releases them
        Abc::OStringProperty name(schema.getUserProperties(), faceSetName + "_name");
        name.set(materialNames[k]);
    }
}

void writeSample(AbcGeom::OPolyMeshSchema& schema, const MeshSample& sample) {
    // Without first-sample arrays the topology and UVs stay empty, as for later samples of the
    // changed-only floor.
    const FirstSampleArrays first = sample.first.value_or(FirstSampleArrays());
    AbcGeom::OPolyMeshSchema::Sample out(arraySample<AbcGeom::P3fArraySample>(sample.positions),
                                         arraySample<AbcGeom::Int32ArraySample>(first.faceIndices),
                                         arraySample<AbcGeom::Int32ArraySample>(first.faceCounts));
    if (!sample.positions.empty()) {
        out.setSelfBounds(sample.bounds);
    }
    if (!first.uvs.empty()) {
        out.setUVs(AbcGeom::OV2fGeomParam::Sample(arraySample<AbcGeom::V2fArraySample>(first.uvs),
                                                  AbcGeom::kFacevaryingScope));
    }
    // Face-varying means one normal per face corner: a quad and a triangle take 7.
    if (!sample.normals.empty()) {
        out.setNormals(AbcGeom::ON3fGeomParam::Sample(
            arraySample<AbcGeom::N3fArraySample>(sample.normals), AbcGeom::kFacevaryingScope));
    }
    schema.set(out);
}

}  // namespace qrv::floor
