// A mesh's samples as the archive gets them (MeshSample): each pose matrix
// read from the cache, and the mesh's points and corner normals posed with
// it.
//
// Only what changes is posed: a sample whose pose repeats the previous one
// (bit for bit in what posing uses) is not posed at all, and one whose pose
// differs only in the translation gets its points posed and keeps the
// previous normals, as does one whose normals pose to the previous sample's
// bits (CornerNormals tells). What repeats is left out of the sample, and
// the archive library repeats the previous sample's arrays: the same bytes as
// when they are posed and handed over again.
//
// Where the posing policy says a mesh may gain from it (posing_policy.h), the
// pose of sample s + 1 is read ahead, and the sample posed either in line or
// on a second thread while the caller writes sample s (sample 0 always there,
// while the caller creates the mesh's object), on the route that the policy
// chooses from what the routes cost the mesh's first samples (the program's
// times one route and then the other, and takes the one that cost less; a
// sample that only moves takes the first); a mesh that cannot gain reads and
// poses each sample when next() asks for it.
// The archive is the same either way, and so is every failure: a failure to
// read or pose sample s + 1 is thrown by the next() that asks for it, after
// sample s has been written, so the first fault in file order ends the export
// and nothing of a failing sample reaches the archive.
//
// What a job on the second thread touches: the mesh's rest positions and
// face indices, the pose read for it and the corner normals, all held here,
// the one posed buffer it poses into, held by PosingWorkspace, and what it
// tells of its sample (whether the normals changed, the processor time it
// took). Nothing else touches them until the job is finished (next()) or
// waited for (the destructor), and the job allocates nothing. It runs on a small stack
// (JobThread::kStackBytes): the posing code keeps its working blocks small.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/job_thread.h"
#include "app/posing_policy.h"
#include "cache/cache_reader.h"
#include "geometry/corner_normals.h"
#include "geometry/pose_transform.h"
#include "mesh_record/mesh_record.h"

namespace qrv {

// One sample's posed arrays. They grow to the largest mesh and are reused
// from sample to sample and mesh to mesh.
struct PosedBuffers {
    Array<Imath::V3f> positions;
    Array<Imath::V3f> normals;
    Imath::Box3d bounds;
};

// What lasts the whole pass: the policy that says where samples are posed,
// two posed buffers, so that one can be written while the other is posed, and
// the second thread, started for the first mesh that gains from it.
class PosingWorkspace {
public:
    PosingWorkspace(std::uint32_t axisMode, PosingPolicy& policy)
        : axisMode_(axisMode), policy_(policy) {}
    // Ends the second thread. Every MeshPoser must be gone before.
    ~PosingWorkspace();
    PosingWorkspace(const PosingWorkspace&) = delete;
    PosingWorkspace& operator=(const PosingWorkspace&) = delete;

    std::uint32_t axisMode() const { return axisMode_; }
    PosingPolicy& policy() { return policy_; }
    PosedBuffers& buffers(std::uint32_t slot) { return buffers_[slot]; }
    const PosedBuffers& buffers(std::uint32_t slot) const { return buffers_[slot]; }

    // The second thread, for a mesh that gains from it; null when the mesh
    // is posed in line.
    JobThread* threadFor(const MeshGeometry& geometry);

private:
    std::uint32_t axisMode_;
    PosingPolicy& policy_;
    PosedBuffers buffers_[2];
    std::unique_ptr<JobThread> thread_;
};

// Poses one mesh's samples, in order, each handed over once.
class MeshPoser {
public:
    // Takes the geometry of the record that has just been read (its poses are
    // next in `cache`), finds the corner normals that repeat, and grows the
    // posed buffers to it. Where the second thread poses the mesh, reads the
    // first pose ahead and starts posing it there, while the caller creates
    // the mesh's object and face sets.
    MeshPoser(PosingWorkspace& workspace, CacheReader& cache, MeshGeometry geometry);
    // Waits for the job in hand, whatever happened meanwhile.
    ~MeshPoser();
    MeshPoser(const MeshPoser&) = delete;
    MeshPoser& operator=(const MeshPoser&) = delete;

    std::uint32_t count() const { return geometry_.sampleCount; }

    // Hands each sample s = 0, 1, ... count() - 1 in turn to
    // `write(sample, s)`, and throws what reading or posing a sample threw,
    // or what `write` threw. A sample's arrays stay unchanged until `write`
    // returns. Each sample is handed over once: called again, it goes on
    // after the last one handed over, and hands over none once all were.
    template <class Write>
    void writeEach(Write&& write) {
        while (given_ < count()) {
            const std::uint32_t s = given_;
            write(next(), s);
        }
    }

private:
    // Sample given_, read and posed (or finished) now.
    MeshSample next();

    // How the sample whose turn comes next is being made.
    enum class Making {
        kAtItsTurn,  // its pose is read and posed when its turn comes
        kOnThread,   // read ahead, and posed on the second thread
        kReadAhead,  // read ahead, and posed when its turn comes
    };

    // Takes the pose of the upcoming sample, and what it changes against the
    // previous one.
    void take(const PoseMatrix& pose);
    // Poses the upcoming sample as far as its pose changes anything.
    void poseUpcoming();
    // Reads the pose after the upcoming sample's ahead of its turn, and
    // starts posing it on the second thread, into the other buffer, where
    // that pays.
    void startNext();
    // The upcoming sample as the archive gets it.
    MeshSample upcoming() const;
    // Whether the routes' costs are still being measured.
    bool measuring() const { return thread_ != nullptr && costs_.measuring(); }
    // Closes the period that ends now that the sample given_, made on
    // `route`, is ready, and opens the next.
    void endPeriod(PosingRoute route);

    PosingWorkspace& workspace_;
    CacheReader& cache_;
    MeshGeometry geometry_;  // but for the normals, which the corner normals took
    CornerNormals cornerNormals_;
    JobThread* thread_;  // null: posed in line
    PoseMatrix pose_;
    PoseChange change_ = PoseChange::kPointsAndNormals;
    bool normalsPosed_ = false;  // whether the upcoming sample's normals changed
    std::uint32_t slot_ = 0;
    std::uint32_t given_ = 0;  // samples handed over: the one count of them
    Making making_ = Making::kAtItsTurn;

    // What the routes cost, measured until both are known.
    struct PeriodStart {
        bool open = false;
        bool turned = false;  // whether its sample's points and normals were posed
        PosingRoute route = PosingRoute::kInLine;
        double wallSeconds = 0;
        double processorSeconds = 0;  // of the caller's thread
    };
    RouteCosts costs_;
    PeriodStart period_;
    double jobProcessorSeconds_ = 0;  // of the last job, on the second thread
};

}  // namespace qrv
