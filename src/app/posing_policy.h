// When a second processor pays for posing: a sample posed on it while the
// previous sample is written costs a hand-over and the posed arrays' move from
// one processor's caches to the other's, and gains the posing's time. How much
// of each depends on the mesh, on what the library does with its samples and
// on what else runs on the machine, so it is measured: a mesh that may gain
// poses its first samples in line and the next ones on the second processor,
// and the samples after that take the route that cost less. The one place that
// decides it: the pass is handed a PosingPolicy, the program's MeasuredPosing
// unless a test forces the routes; the archive is the same whichever route a
// sample takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/pose_transform.h"

namespace qrv {

// Whether a mesh of `sampleCount` samples over `items` points and corners is
// worth the second thread at all: several samples, a mesh large enough
// (kSecondProcessorMinimumItems), and a second processor that the process may
// run on.
bool secondProcessorPays(std::uint32_t sampleCount, std::uint64_t items);

// How a sample that poses anything is made: in line, when its turn comes, or
// on the second processor while the sample before it is written.
enum class PosingRoute { kInLine, kOverlapped };

// What one route cost a mesh per sample, over the first kPeriods periods
// measured on it: a period runs from one sample that turns (whose points and
// normals are posed) being ready to the next, both made on that route (so it
// holds writing the one and making the other), wall time and processor time
// of both threads.
struct RouteCost {
    static constexpr std::size_t kPeriods = 3;

    std::size_t count = 0;
    double wallSeconds[kPeriods] = {};
    double processorSeconds[kPeriods] = {};

    bool complete() const { return count == kPeriods; }
    void add(double wall, double processor) {
        if (!complete()) {
            wallSeconds[count] = wall;
            processorSeconds[count] = processor;
            ++count;
        }
    }
};

// What both routes cost a mesh so far. The measuring ends with the mesh's
// kTrialSamples-th sample whether both routes were measured or not (`closed`
// then): a mesh whose samples seldom turn two in a row is not timed sample
// after sample.
struct RouteCosts {
    static constexpr std::uint32_t kTrialSamples = 32;

    RouteCost inLine;
    RouteCost overlapped;
    bool closed = false;

    bool complete() const { return inLine.complete() && overlapped.complete(); }
    bool measuring() const { return !complete() && !closed; }
};

// The route of a mesh's next sample that poses anything (what it changes:
// `change`), after its first (which is posed on the second processor while
// the mesh's object is made), from what the routes cost the mesh so far.
PosingRoute chooseRoute(PoseChange change, const RouteCosts& costs);

// Who decides the two questions above for an export: the pass asks for each
// mesh whether the second thread poses it, and, for each of such a mesh's
// samples after the first that poses anything, its route. The archive and
// every failure are the same whatever the answers; a test forces them to
// show it.
class PosingPolicy {
public:
    virtual ~PosingPolicy() = default;
    virtual bool secondProcessorPays(std::uint32_t sampleCount, std::uint64_t items) = 0;
    virtual PosingRoute chooseRoute(PoseChange change, const RouteCosts& costs) = 0;
};

// The program's own: the functions above, from the mesh and the costs measured.
class MeasuredPosing final : public PosingPolicy {
public:
    bool secondProcessorPays(std::uint32_t sampleCount, std::uint64_t items) override {
        return qrv::secondProcessorPays(sampleCount, items);
    }
    PosingRoute chooseRoute(PoseChange change, const RouteCosts& costs) override {
        return qrv::chooseRoute(change, costs);
    }
};

}  // namespace qrv
