#include "inspect/inspect_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>

#include <Alembic/AbcCoreFactory/All.h>
#include <Alembic/AbcGeom/All.h>

#include "inspect/detail/archive_check.h"
#include "memory/reserve.h"
#include "messages/messages.h"
#include "report/json_text.h"

namespace qrv {

namespace {

namespace Abc = Alembic::Abc;
namespace AbcGeom = Alembic::AbcGeom;
using Alembic::AbcCoreFactory::IFactory;

// Per-axis sums of one sample's points, added in float32 in point order.
std::array<float, 3> sumPoints(const AbcGeom::IPolyMeshSchema::Sample& sample) {
    std::array<float, 3> sums{0.0f, 0.0f, 0.0f};
    const Abc::P3fArraySamplePtr positions = sample.getPositions();
    if (!positions) {
        return sums;
    }
    const std::size_t count = positions->getDimensions().numPoints();
    const Imath::V3f* points = positions->get();
    for (std::size_t i = 0; i < count; ++i) {
        sums[0] += points[i].x;
        sums[1] += points[i].y;
        sums[2] += points[i].z;
    }
    return sums;
}

std::uint64_t elementCount(const Abc::ArraySamplePtr& array) {
    return array ? array->getDimensions().numPoints() : 0;
}

void writeSums(std::ostream& out, const std::array<float, 3>& sums) {
    out << '[';
    writeJsonNumber(out, static_cast<double>(sums[0]));
    out << ',';
    writeJsonNumber(out, static_cast<double>(sums[1]));
    out << ',';
    writeJsonNumber(out, static_cast<double>(sums[2]));
    out << ']';
}

// The archive keeps with every array sample the digest of its bytes, as its
// writer worked it out before writing them; the key of the sample read is
// worked out the same way. Bytes that read back to another digest, or to
// another count, were changed after they were written. Only the digest and
// the count are compared: the writer stores no data types with them. Whether
// the archive stores digests at all is the archive's, decided once
// (ArchiveCheck): in one that does, a sample without its digest is damaged
// too.
void checkStoredDigest(const Abc::IArrayProperty& property, Abc::index_t index,
                       const Abc::ArraySamplePtr& sample, bool storesDigests) {
    if (!storesDigests) {
        return;
    }
    Alembic::AbcCoreAbstract::ArraySampleKey stored;
    if (!sample || !property.getKey(stored, Abc::ISampleSelector(index))) {
        throw std::runtime_error(message::kArchiveDamaged);
    }
    const Alembic::AbcCoreAbstract::ArraySampleKey read = sample->getKey();
    if (read.numBytes != stored.numBytes || !(read.digest == stored.digest)) {
        throw std::runtime_error(message::kArchiveDamaged);
    }
}

// Empties the holder, then reads sample `index` of the mesh into it through
// the schema's full sample read, and checks the positions read against the
// digest that the archive stores for them. Faces whose corners name points
// need points: a sample that has corners but no points lost its points.
void readSample(AbcGeom::IPolyMeshSchema& schema, AbcGeom::IPolyMeshSchema::Sample& sample,
                std::int64_t index, bool storesDigests) {
    sample.reset();
    const auto sampleIndex = static_cast<Abc::index_t>(index);
    schema.get(sample, Abc::ISampleSelector(sampleIndex));
    checkStoredDigest(schema.getPositionsProperty(), sampleIndex, sample.getPositions(),
                      storesDigests);
    if (elementCount(sample.getPositions()) == 0 && elementCount(sample.getFaceIndices()) > 0) {
        throw std::runtime_error(message::kArchiveDamaged);
    }
}

// The factory maps the whole archive into memory and takes every failure to
// open it for an archive it cannot read: a mapping refused for want of
// address space, and a failed allocation that it catches. Both are failures
// to allocate.
void throwIfOpeningLackedMemory(const std::string& archivePath) {
    throwIfMemoryRanOut();
    struct stat fileStat {};
    if (::access(archivePath.c_str(), R_OK) == 0 && ::stat(archivePath.c_str(), &fileStat) == 0 &&
        S_ISREG(fileStat.st_mode)) {
        throwIfNoRoomToMap(static_cast<std::size_t>(fileStat.st_size));
    }
}

void writeMeshEntry(std::ostream& out, const Abc::IObject& top, const std::string& name,
                    bool firstEntry, bool storesDigests) {
    AbcGeom::IPolyMesh mesh(top, name);
    AbcGeom::IPolyMeshSchema& schema = mesh.getSchema();

    if (!firstEntry) {
        out << ',';
    }
    out << "{\"name\":\"";
    writeJsonStringContent(out, name);
    out << "\",\"samples\":" << static_cast<std::uint64_t>(schema.getNumSamples());

    AbcGeom::IPolyMeshSchema::Sample sample;
    readSample(schema, sample, 0, storesDigests);
    checkStoredDigest(schema.getFaceCountsProperty(), 0, sample.getFaceCounts(), storesDigests);
    out << ",\"first_sum\":";
    writeSums(out, sumPoints(sample));
    out << ",\"vertices\":" << elementCount(sample.getPositions())
        << ",\"faces\":" << elementCount(sample.getFaceCounts());

    // the first sample is released before the last one is read
    const std::int64_t lastIndex = static_cast<std::int64_t>(schema.getNumSamples()) - 1;
    readSample(schema, sample, lastIndex, storesDigests);
    out << ",\"last_sum\":";
    writeSums(out, sumPoints(sample));

    out << ",\"uvs\":" << (schema.getUVsParam().valid() ? "true" : "false") << '}';
}

// The library opens the archive by its path and maps it by its size, which
// only a regular file has; opening a FIFO would wait for a writer besides,
// for ever when there is none. Anything but a regular file is refused before
// the library is asked, as the library would refuse it.
void refuseUnlessRegularFile(const std::string& archivePath) {
    struct stat fileStat {};
    if (::stat(archivePath.c_str(), &fileStat) == 0 && !S_ISREG(fileStat.st_mode)) {
        throw std::runtime_error(message::kArchiveNotOpened);
    }
}

}  // namespace

int inspectArchive(const std::string& archivePath, std::ostream& out) {
    refuseUnlessRegularFile(archivePath);
    IFactory factory;
    factory.setPolicy(Abc::ErrorHandler::kThrowPolicy);
    IFactory::CoreType coreType = IFactory::kUnknown;
    Abc::IArchive archive = factory.getArchive(archivePath, coreType);
    // only Ogawa archives are read, whatever backends this Alembic build has
    if (!archive.valid() || coreType != IFactory::kOgawa) {
        throwIfOpeningLackedMemory(archivePath);
        throw std::runtime_error(message::kArchiveNotOpened);
    }

    // what the library reads is believed only once the layout holds
    ArchiveCheck check(archivePath);

    Abc::IObject top = archive.getTop();
    out << "{\"meshes\":[";
    bool firstEntry = true;
    for (std::size_t i = 0; i < top.getNumChildren(); ++i) {
        const Abc::ObjectHeader& header = top.getChildHeader(i);
        if (!AbcGeom::IPolyMeshSchema::matches(header.getMetaData())) {
            continue;
        }
        // memory that ran out ends the inspection before the next mesh
        throwIfMemoryRanOut();
        check.checkTopChild(i);
        writeMeshEntry(out, top, header.getName(), firstEntry, check.storesDigests());
        check.releasePages();
        firstEntry = false;
    }
    out << "]}\n";
    return 0;
}

}  // namespace qrv
