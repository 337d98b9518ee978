// The program's own posing policy: which meshes get the second thread, and
// which route each of their samples takes from what the routes cost. The
// exports of the other tests force the routes (ForcedPosing); this is the
// policy that the executable runs.
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/posing_policy.h"

namespace qrv {

namespace {

// `periods` periods of one cost each.
RouteCost steady(double wall, double processor, std::size_t periods = RouteCost::kPeriods) {
    RouteCost cost;
    for (std::size_t period = 0; period < periods; ++period) {
        cost.add(wall, processor);
    }
    return cost;
}

// Every period of one cost but the second, `factor` times that.
RouteCost withOneOff(double wall, double processor, double factor) {
    RouteCost cost;
    for (std::size_t period = 0; period < RouteCost::kPeriods; ++period) {
        const double times = period == 1 ? factor : 1;
        cost.add(times * wall, times * processor);
    }
    return cost;
}

struct RouteCase {
    const char* name;
    PoseChange change;
    RouteCost inLine;
    RouteCost overlapped;
    bool closed;
    PosingRoute expected;
};

constexpr PoseChange kTurns = PoseChange::kPointsAndNormals;
constexpr PosingRoute kInLine = PosingRoute::kInLine;
constexpr PosingRoute kOverlapped = PosingRoute::kOverlapped;

const RouteCase kRouteCases[] = {
    // points alone pose quickly next to what handing them over costs
    {"PointsOnlyInLine", PoseChange::kPoints, steady(1, 1), steady(0.2, 0.5), false, kInLine},
    // a mesh whose measuring ended before both routes were measured
    {"ClosedInLine", kTurns, steady(1, 1), steady(0.2, 0.5, 1), true, kInLine},
    {"ClosedBeforeAnyPeriodInLine", kTurns, RouteCost(), RouteCost(), true, kInLine},
    // while measuring: in line first, then on the second processor
    {"InLineMeasuredFirst", kTurns, steady(1, 1, 2), RouteCost(), false, kInLine},
    {"OverlappedMeasuredNext", kTurns, steady(1, 1), steady(0.5, 1, 1), false, kOverlapped},
    // both measured: the one that cost less, in wall time and in processor
    // time, by more than the noise
    {"OverlappedCheaper", kTurns, steady(1, 1), steady(0.5, 1), false, kOverlapped},
    {"InLineCheaper", kTurns, steady(1, 1), steady(1.2, 1), false, kInLine},
    {"OverlappedFasterButCostlier", kTurns, steady(1, 1), steady(0.5, 1.5), false, kInLine},
    {"OverlappedFasterWithinTheNoise", kTurns, steady(1, 1), steady(0.98, 1), false, kInLine},
    // one period slowed or sped up by something else on the machine decides
    // nothing
    {"OneSlowOverlappedPeriod", kTurns, steady(1, 1), withOneOff(0.5, 1, 20), false, kOverlapped},
    {"OneQuickInLinePeriod", kTurns, withOneOff(1, 1, 0.1), steady(0.9, 1), false, kOverlapped},
};

class ChooseRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ChooseRouteTest, TakesTheRouteTheCaseSays) {
    const RouteCase& c = GetParam();
    RouteCosts costs;
    costs.inLine = c.inLine;
    costs.overlapped = c.overlapped;
    costs.closed = c.closed;
    EXPECT_EQ(chooseRoute(c.change, costs), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ChooseRouteTest, ::testing::ValuesIn(kRouteCases),
                         [](const ::testing::TestParamInfo<RouteCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(RouteCostsTest, KeepTheFirstPeriodsAndMeasureUntilBothRoutesAreKnownOrClosed) {
    RouteCosts costs;
    EXPECT_TRUE(costs.measuring());
    for (std::size_t period = 0; period < RouteCost::kPeriods + 2; ++period) {
        costs.inLine.add(1.0 + static_cast<double>(period), 2.0);
    }
    EXPECT_TRUE(costs.inLine.complete());
    EXPECT_EQ(costs.inLine.count, RouteCost::kPeriods);
    EXPECT_EQ(costs.inLine.wallSeconds[RouteCost::kPeriods - 1],
              static_cast<double>(RouteCost::kPeriods));
    EXPECT_TRUE(costs.measuring());
    for (std::size_t period = 0; period < RouteCost::kPeriods; ++period) {
        costs.overlapped.add(1.0, 1.0);
    }
    EXPECT_TRUE(costs.complete());
    EXPECT_FALSE(costs.measuring());

    RouteCosts closed;
    closed.closed = true;
    EXPECT_FALSE(closed.measuring());
}

// The calling thread's processors for as long as this lives.
class Affinity {
public:
    Affinity() { ::sched_getaffinity(0, sizeof saved_, &saved_); }
    ~Affinity() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
    Affinity(const Affinity&) = delete;
    Affinity& operator=(const Affinity&) = delete;

    int count() const { return CPU_COUNT(&saved_); }
    // Only the first of the processors allowed now.
    bool pinToOne() const {
        for (std::size_t cpu = 0; cpu < static_cast<std::size_t>(CPU_SETSIZE); ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                return ::sched_setaffinity(0, sizeof one, &one) == 0;
            }
        }
        return false;
    }

private:
    cpu_set_t saved_{};
};

TEST(SecondProcessorPaysTest, OnlyForSeveralSamplesOfALargeMeshWithAProcessorToSpare) {
    const std::uint64_t large = kSecondProcessorMinimumItems;
    EXPECT_FALSE(secondProcessorPays(1, large)) << "one sample";
    EXPECT_FALSE(secondProcessorPays(3601, large - 1)) << "a small mesh";

    const Affinity affinity;
    if (affinity.count() > 1) {
        EXPECT_TRUE(secondProcessorPays(2, large));
    }
    ASSERT_TRUE(affinity.pinToOne());
    EXPECT_FALSE(secondProcessorPays(3601, large)) << "one processor";
}

}  // namespace

}  // namespace qrv
