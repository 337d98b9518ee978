#include "app/mesh_poser.h"

#include <ctime>
#include <utility>

namespace qrv {

namespace {

double secondsOf(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

void growTo(Array<Imath::V3f>& items, std::size_t count) {
    if (items.size() < count) {
        // the old items are of no use: drop them before allocating anew
        items = Array<Imath::V3f>();
        items.resize(count);
    }
}

}  // namespace

PosingWorkspace::~PosingWorkspace() = default;

JobThread* PosingWorkspace::threadFor(const MeshGeometry& geometry) {
    if (!policy_.secondProcessorPays(geometry.sampleCount,
                                     std::uint64_t{geometry.vertexCount} + geometry.indexCount)) {
        return nullptr;
    }
    if (!thread_) {
        thread_ = std::make_unique<JobThread>();
    }
    return thread_->running() ? thread_.get() : nullptr;
}

// The normals move on into the corner normals, which pose them.
MeshPoser::MeshPoser(PosingWorkspace& workspace, CacheReader& cache, MeshGeometry geometry)
    : workspace_(workspace),
      cache_(cache),
      geometry_(std::move(geometry)),
      cornerNormals_(std::move(geometry_.normals), geometry_.faceIndices, geometry_.vertexCount,
                     geometry_.sampleCount),
      thread_(workspace.threadFor(geometry_)) {
    for (std::uint32_t slot = 0; slot < (thread_ != nullptr ? 2U : 1U); ++slot) {
        growTo(workspace_.buffers(slot).positions, geometry_.vertexCount);
        growTo(workspace_.buffers(slot).normals, geometry_.indexCount);
    }
    if (thread_ != nullptr) {
        // posed while the caller creates the mesh's object and face sets
        startNext();
    }
}

MeshPoser::~MeshPoser() {
    if (making_ == Making::kOnThread) {
        thread_->wait();
    }
}

MeshSample MeshPoser::next() {
    // the pose of this turn, or the failure to read it; where it was read
    // ahead, the same pose again
    const PoseMatrix pose = cache_.readPoseMatrix();
    const PosingRoute route =
        making_ == Making::kOnThread ? PosingRoute::kOverlapped : PosingRoute::kInLine;
    switch (making_) {
        case Making::kAtItsTurn:
            take(pose);
            poseUpcoming();
            break;
        case Making::kOnThread:
            making_ = Making::kAtItsTurn;
            thread_->finish();
            break;
        case Making::kReadAhead:
            making_ = Making::kAtItsTurn;
            poseUpcoming();
            break;
    }
    if (measuring()) {
        endPeriod(route);
    }
    MeshSample sample = upcoming();
    if (given_ == 0) {
        sample.first = FirstSampleArrays::of(geometry_);
    }
    ++given_;
    if (thread_ != nullptr && given_ < count()) {
        startNext();
    }
    return sample;
}

void MeshPoser::startNext() {
    const PoseMatrix* next = cache_.readPoseAhead();
    if (next == nullptr) {
        return;  // its failure comes with its turn
    }
    take(*next);
    // sample 0 is posed there while the caller makes the mesh's object
    if (change_ != PoseChange::kNone &&
        (given_ == 0 ||
         workspace_.policy().chooseRoute(change_, costs_) == PosingRoute::kOverlapped)) {
        // sample s stays in its buffer until it has been written
        slot_ ^= 1U;
        const bool timed = measuring();
        thread_->start([this, timed] {
            const double start = timed ? secondsOf(CLOCK_THREAD_CPUTIME_ID) : 0;
            poseUpcoming();
            if (timed) {
                jobProcessorSeconds_ = secondsOf(CLOCK_THREAD_CPUTIME_ID) - start;
            }
        });
        making_ = Making::kOnThread;
    } else {
        making_ = Making::kReadAhead;
    }
}

void MeshPoser::endPeriod(PosingRoute route) {
    if (given_ >= RouteCosts::kTrialSamples) {
        costs_.closed = true;
        return;
    }
    const bool turned = change_ == PoseChange::kPointsAndNormals;
    const double wall = secondsOf(CLOCK_MONOTONIC);
    const double processor = secondsOf(CLOCK_THREAD_CPUTIME_ID);
    // Only a period between two samples that turn, made on one route, tells
    // what the route costs; the first sample carries the whole mesh and is
    // left out.
    if (period_.open && period_.turned && turned && period_.route == route && given_ >= 2) {
        const bool overlapped = route == PosingRoute::kOverlapped;
        // the second thread's share: the job that made this sample
        const double job = overlapped ? jobProcessorSeconds_ : 0;
        (overlapped ? costs_.overlapped : costs_.inLine)
            .add(wall - period_.wallSeconds, processor - period_.processorSeconds + job);
    }
    period_ = PeriodStart{true, turned, route, wall, processor};
}

void MeshPoser::take(const PoseMatrix& pose) {
    change_ = sampleChange(given_ == 0 ? nullptr : &pose_, pose);
    pose_ = pose;
}

void MeshPoser::poseUpcoming() {
    if (change_ == PoseChange::kNone) {
        return;
    }
    PosedBuffers& buffers = workspace_.buffers(slot_);
    buffers.bounds = posePoints(geometry_.restPositions.data(), geometry_.vertexCount, pose_,
                                workspace_.axisMode(), buffers.positions.data());
    // normals that pose to the previous sample's bits are left out as well
    normalsPosed_ = change_ == PoseChange::kPointsAndNormals &&
                    cornerNormals_.pose(pose_, workspace_.axisMode(), buffers.normals.data());
}

MeshSample MeshPoser::upcoming() const {
    MeshSample sample;
    if (change_ == PoseChange::kNone) {
        return sample;
    }
    const PosedBuffers& buffers = workspace_.buffers(slot_);
    sample.positions = ArrayView<Imath::V3f>(buffers.positions.data(), geometry_.vertexCount);
    sample.bounds = buffers.bounds;
    if (normalsPosed_) {
        sample.normals = ArrayView<Imath::V3f>(buffers.normals.data(), geometry_.indexCount);
    }
    return sample;
}

}  // namespace qrv
