// Prepares a mesh's samples for the archive, one sample ahead of the writer:
// reads each pose matrix from the cache and poses the record's points and
// corner normals with it into one of two posed buffers.
//
// Only what changes is posed: a sample whose pose repeats the previous one
// (bit for bit in what posing uses) is not posed at all, and one whose pose
// differs only in the translation gets its points posed and keeps the
// previous normals. What repeats is left out of the PosedSample, and the
// archive library repeats the previous sample's arrays: the same bytes as when
// they are posed and handed over again.
//
// Where the work runs: with a worker thread (several processors and a mesh
// large enough to gain from it), sample s + 1 is posed on the worker while the
// caller writes sample s; otherwise each sample is prepared in line when
// next() asks for it. The worker gets no job for a sample that needs no
// posing. The archive is the same either way, and so is every failure: a
// failure to prepare sample s + 1 is thrown by the next() that asks for it,
// after sample s has been written, so the first fault in file order ends the
// export and nothing of a failing sample reaches the archive.
//
// What a preparing job touches: it reads the cache stream (the first sample's
// job only; later poses are read on the calling thread), the current record's
// rest positions and face indices, the pose read for it and the corner
// normals kept here, and it writes one posed buffer and the corner normals.
// Nothing else touches the cache stream, that buffer, that pose or the corner
// normals until the job has been waited for, and the record does not change:
// next() and the destructor wait for it. Everything a job touches is owned
// here, or, for the cache stream, outlives this object.
//
// The jobs run on a thread with a small stack (SampleWorker::kStackBytes):
// the posing code they call keeps its working blocks small.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>

#include "app/sample_worker.h"
#include "geometry/corner_normals.h"
#include "geometry/pose_transform.h"
#include "mesh_record/mesh_record.h"

namespace qrv {

// Whether a second thread poses sample s + 1 while sample s is written. The
// archive is the same either way, and so is what a failure leaves.
enum class SampleOverlap {
    kAuto,    // where it gains: several processors and a mesh large enough
    kNever,   // one thread
    kAlways,  // every mesh of several samples, whatever its size
};

// What lasts the whole pass: the two posed buffers and the worker.
class SamplePoser {
public:
    SamplePoser(std::istream& cache, std::uint32_t axisMode, SampleOverlap overlap);
    // Ends the worker. Every MeshSamples must be gone before.
    ~SamplePoser();
    SamplePoser(const SamplePoser&) = delete;
    SamplePoser& operator=(const SamplePoser&) = delete;

private:
    friend class MeshSamples;

    // One sample's posed arrays. They grow to the largest mesh and are
    // reused from sample to sample and mesh to mesh.
    struct Buffers {
        Array<Imath::V3f> positions;
        Array<Imath::V3f> normals;
        Imath::Box3d bounds;
    };

    // The worker, for a mesh worth posing on it; null when the mesh is
    // posed in line. The worker starts with the first mesh that wants it.
    SampleWorker* workerFor(const MeshRecord& record);

    std::istream& cache_;
    std::uint32_t axisMode_;
    SampleOverlap overlap_;
    Buffers buffers_[2];
    std::unique_ptr<SampleWorker> worker_;
};

// One mesh's samples, in order. Holds the mesh's record and, with the worker,
// the job in hand.
class MeshSamples {
public:
    // Takes the record that has just been read, grows the poser's buffers to
    // it, and, with the worker, starts preparing sample 0, while the caller
    // creates the mesh's object.
    MeshSamples(SamplePoser& poser, MeshRecord record);
    // Waits for the job in hand, whatever happened meanwhile.
    ~MeshSamples();
    MeshSamples(const MeshSamples&) = delete;
    MeshSamples& operator=(const MeshSamples&) = delete;

    const MeshRecord& record() const { return record_; }

    // Sample s, for s = 0, 1, ... record().sampleCount - 1 in turn: waits for
    // it on the worker, or prepares it now, and throws what preparing it
    // threw. With the worker, the pose of sample s + 1 is read and its posing
    // started before this returns. The sample's arrays stay unchanged until
    // next() is called again.
    PosedSample next();

private:
    // The sample whose pose was read last, and what it changes.
    struct Upcoming {
        bool read = false;  // false: reading its pose failed
        PoseChange change = PoseChange::kPointsAndNormals;
        std::uint32_t slot = 1;  // the buffer it is posed into
    };

    // The whole preparation of a sample: on the first call the corner
    // normals that repeat are found; then readPose() and pose().
    void prepare();
    // Reads the next sample's pose and works out what it changes and where it
    // is posed: the buffers alternate between the samples that are posed.
    void readPose();
    // Poses the upcoming sample as far as its pose changes anything.
    void pose();
    // The upcoming sample as the archive gets it.
    PosedSample posed() const;

    SamplePoser& poser_;
    MeshRecord record_;
    Array<Imath::V3f> restNormals_;  // the record's normals, until cornerNormals_ takes them
    std::optional<CornerNormals> cornerNormals_;
    SampleWorker* worker_ = nullptr;  // null: posed in line
    PoseMatrix pose_;
    Upcoming upcoming_;
    std::uint32_t posesRead_ = 0;
    std::uint32_t samplesGiven_ = 0;
    PendingJob job_;
};

}  // namespace qrv
