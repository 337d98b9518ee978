#include "app/sample_poser.h"

#include <istream>
#include <utility>

#include "cache/cache_format.h"
#include "memory/memory.h"

namespace qrv {

namespace {

// Below this many points and corners a sample poses in a few microseconds,
// less than handing it to the other thread costs.
constexpr std::uint64_t kOverlapMinimumItems = 16384;

void growTo(Array<Imath::V3f>& items, std::size_t count) {
    if (items.size() < count) {
        // the old items are of no use: drop them before allocating anew
        items = Array<Imath::V3f>();
        items.resize(count);
    }
}

}  // namespace

SamplePoser::SamplePoser(std::istream& cache, std::uint32_t axisMode, SampleOverlap overlap)
    : cache_(cache), axisMode_(axisMode), overlap_(overlap) {}

SamplePoser::~SamplePoser() = default;

SampleWorker* SamplePoser::workerFor(const MeshRecord& record) {
    if (overlap_ == SampleOverlap::kNever || record.sampleCount < 2) {
        return nullptr;
    }
    if (overlap_ == SampleOverlap::kAuto &&
        (std::uint64_t{record.vertexCount} + record.indexCount < kOverlapMinimumItems ||
         !mayUseSeveralProcessors())) {
        return nullptr;
    }
    if (!worker_) {
        // the thread's first allocation gets room of its own
        runWithRoomFromReserve([this] { worker_ = std::make_unique<SampleWorker>(); });
    }
    return worker_->running() ? worker_.get() : nullptr;
}

MeshSamples::MeshSamples(SamplePoser& poser, MeshRecord record)
    : poser_(poser), record_(std::move(record)), restNormals_(std::move(record_.normals)) {
    // the record's arrays
    throwIfMemoryRanOut();
    worker_ = poser_.workerFor(record_);
    for (std::uint32_t slot = 0; slot < (worker_ != nullptr ? 2U : 1U); ++slot) {
        growTo(poser_.buffers_[slot].positions, record_.vertexCount);
        growTo(poser_.buffers_[slot].normals, record_.indexCount);
    }
    // the posed buffers, before a job may use them
    throwIfMemoryRanOut();
    if (worker_ != nullptr) {
        // the object and its face sets, which the caller writes meanwhile,
        // touch nothing that the job uses; the job's failure is thrown after
        // theirs, as in file order
        job_ = PendingJob(worker_->post([this] { prepare(); }));
    }
}

MeshSamples::~MeshSamples() { job_.wait(); }

void MeshSamples::prepare() {
    if (!cornerNormals_) {
        cornerNormals_.emplace(std::move(restNormals_), record_.faceIndices, record_.vertexCount,
                               record_.sampleCount);
    }
    readPose();
    pose();
}

void MeshSamples::readPose() {
    upcoming_.read = false;
    const PoseMatrix previous = pose_;
    pose_ = readPoseMatrix(poser_.cache_);
    // a mesh's first sample carries everything
    upcoming_.change =
        posesRead_++ == 0 ? PoseChange::kPointsAndNormals : poseChange(previous, pose_);
    if (upcoming_.change != PoseChange::kNone) {
        upcoming_.slot = worker_ != nullptr ? upcoming_.slot ^ 1U : 0;
    }
    upcoming_.read = true;
}

void MeshSamples::pose() {
    if (upcoming_.change == PoseChange::kNone) {
        return;
    }
    SamplePoser::Buffers& buffers = poser_.buffers_[upcoming_.slot];
    buffers.bounds = posePoints(record_.restPositions.data(), record_.vertexCount, pose_,
                                poser_.axisMode_, buffers.positions.data());
    if (upcoming_.change == PoseChange::kPointsAndNormals) {
        cornerNormals_->pose(pose_, poser_.axisMode_, buffers.normals.data());
    }
}

PosedSample MeshSamples::posed() const {
    PosedSample sample;
    if (upcoming_.change == PoseChange::kNone) {
        return sample;
    }
    const SamplePoser::Buffers& buffers = poser_.buffers_[upcoming_.slot];
    sample.positions = ArrayView<Imath::V3f>(buffers.positions.data(), record_.vertexCount);
    sample.bounds = buffers.bounds;
    if (upcoming_.change == PoseChange::kPointsAndNormals) {
        sample.normals = ArrayView<Imath::V3f>(buffers.normals.data(), record_.indexCount);
    }
    return sample;
}

PosedSample MeshSamples::next() {
    ++samplesGiven_;
    if (worker_ == nullptr) {
        prepare();
        return posed();
    }
    job_.finish();
    PosedSample current = posed();
    if (samplesGiven_ < record_.sampleCount) {
        // the next pose is read here, and a failure to read it waits in the
        // job until its sample is asked for; only posing goes to the worker
        job_ = runHere([this] { readPose(); });
        if (upcoming_.read && upcoming_.change != PoseChange::kNone) {
            job_ = PendingJob(worker_->post([this] { pose(); }));
        }
    }
    return current;
}

}  // namespace qrv
