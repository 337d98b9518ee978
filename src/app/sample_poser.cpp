#include "app/sample_poser.h"

#include <istream>
#include <utility>

#include "cache/cache_format.h"
#include "geometry/pose_transform.h"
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
        job_ = PendingJob(worker_->post([this] { prepare(buffersOf(0)); }));
    }
}

MeshSamples::~MeshSamples() { job_.wait(); }

SamplePoser::Buffers& MeshSamples::buffersOf(std::uint32_t sample) {
    return poser_.buffers_[worker_ != nullptr ? sample % 2 : 0];
}

void MeshSamples::prepare(SamplePoser::Buffers& buffers) {
    if (!cornerNormals_) {
        cornerNormals_.emplace(std::move(restNormals_), record_.faceIndices, record_.vertexCount,
                               record_.sampleCount);
    }
    const PoseMatrix pose = readPoseMatrix(poser_.cache_);
    buffers.bounds = posePoints(record_.restPositions.data(), record_.vertexCount, pose,
                                poser_.axisMode_, buffers.positions.data());
    cornerNormals_->pose(pose, poser_.axisMode_, buffers.normals.data());
}

PosedSample MeshSamples::next() {
    const std::uint32_t sample = nextSample_++;
    SamplePoser::Buffers& current = buffersOf(sample);
    if (worker_ != nullptr) {
        job_.finish();
        if (nextSample_ < record_.sampleCount) {
            SamplePoser::Buffers& following = buffersOf(nextSample_);
            job_ = PendingJob(worker_->post([this, &following] { prepare(following); }));
        }
    } else {
        prepare(current);
    }
    return PosedSample{ArrayView<Imath::V3f>(current.positions.data(), record_.vertexCount),
                       ArrayView<Imath::V3f>(current.normals.data(), record_.indexCount),
                       current.bounds};
}

}  // namespace qrv
