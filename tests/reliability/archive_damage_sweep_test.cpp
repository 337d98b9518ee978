// A small exported archive damaged in every way of two kinds, each damaged
// copy inspected with the executable: every single bit flipped, and every
// 512-byte sector zeroed (the most common damage of a disk). A run may end
// with status 0 only with the intact archive's summary; every other run ends
// with status 1 and one of the inspection's own lines, after a part of the
// intact summary (what was read before the damage was met).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "messages/messages.h"
#include "reliability_support.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

// Two single-triangle meshes, the first animated over two poses, the second
// with two material groups: a small archive with every kind of node the
// export writes.
CacheScene twoTriangles() {
    CacheScene scene;
    scene.poseCount = 2;
    MeshScene a = triangleMesh("a");
    a.poses = {identityPose(), translationPose(1, 0, 0)};
    MeshScene b = triangleMesh("b");
    b.materialNames = {"red", "blue"};
    b.faceMaterialIds = {1};
    scene.meshes = {a, b};
    return scene;
}

struct Damage {
    std::string label;
    std::function<void(std::string&)> apply;
};

class ArchiveDamageSweep : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir_.file("cache.bin"), buildCache(twoTriangles()).bytes);
        const RunResult exported = runExporter({dir_.file("cache.bin"), dir_.file("intact.abc")});
        ASSERT_EQ(exported.exitStatus, 0) << exported.err;
        intact_ = readFile(dir_.file("intact.abc"));
        const RunResult summary = runExporter({"--inspect", dir_.file("intact.abc")});
        ASSERT_EQ(summary.exitStatus, 0) << summary.err;
        summary_ = summary.out;
    }

    // Inspects every damaged copy, a batch at a time, and lists the runs
    // that ended otherwise than the intact summary or one line of the
    // inspection's own after a part of it.
    void sweep(const std::vector<Damage>& damages) {
        const std::size_t batch = 512;
        std::vector<std::string> departures;
        std::size_t damaged = 0;
        for (std::size_t first = 0; first < damages.size(); first += batch) {
            const std::size_t last = std::min(damages.size(), first + batch);
            std::vector<Launch> launches;
            for (std::size_t i = first; i < last; ++i) {
                std::string bytes = intact_;
                damages[i].apply(bytes);
                const std::string path = dir_.file("damaged" + std::to_string(i - first) + ".abc");
                writeFile(path, bytes);
                launches.push_back(exporterLaunch({"--inspect", path}));
            }
            const std::vector<RunResult> runs = launch::runAll(launches, parallelRuns());
            for (std::size_t i = 0; i < runs.size(); ++i) {
                const RunResult& run = runs[i];
                const std::string line =
                    run.err.empty() ? "" : run.err.substr(0, run.err.size() - 1);
                const bool intact = run.exitStatus == 0 && run.out == summary_ && run.err.empty();
                const bool refused = run.exitStatus == 1 && isOneLine(run.err) &&
                                     message::isMessageOf(message::Kind::kInspection, line) &&
                                     summary_.compare(0, run.out.size(), run.out) == 0;
                damaged += refused ? 1 : 0;
                if (!intact && !refused) {
                    departures.push_back(damages[first + i].label + ": status " +
                                         std::to_string(run.exitStatus) + ", standard output \"" +
                                         run.out + "\", standard error \"" + run.err + "\"");
                }
            }
        }
        EXPECT_TRUE(departures.empty()) << departures.size() << " of " << damages.size()
                                        << " ended otherwise, the first: " << departures.front();
        EXPECT_GT(damaged, 0u);
        RecordProperty("runs", static_cast<int>(damages.size()));
        RecordProperty("refused", static_cast<int>(damaged));
    }

    ScratchDir dir_;
    std::string intact_;
    std::string summary_;
};

// Every bit, in shards of the archive's bytes, which the test command runs
// side by side.
class EveryBitFlipped : public ArchiveDamageSweep, public ::testing::WithParamInterface<int> {};
constexpr int kShards = 8;

TEST_P(EveryBitFlipped, EndsWithTheIntactSummaryOrOneLine) {
    const std::size_t from = intact_.size() * static_cast<std::size_t>(GetParam()) / kShards;
    const std::size_t to = intact_.size() * static_cast<std::size_t>(GetParam() + 1) / kShards;
    std::vector<Damage> damages;
    for (std::size_t offset = from; offset < to; ++offset) {
        for (int bit = 0; bit < 8; ++bit) {
            damages.push_back({"bit " + std::to_string(bit) + " of byte " + std::to_string(offset),
                               [=](std::string& bytes) {
                                   bytes[offset] = static_cast<char>(bytes[offset] ^ (1 << bit));
                               }});
        }
    }
    sweep(damages);
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryBitFlipped, ::testing::Range(0, kShards));

TEST_F(ArchiveDamageSweep, EverySectorZeroed) {
    std::vector<Damage> damages;
    for (std::size_t offset = 0; offset < intact_.size(); offset += 512) {
        damages.push_back({"the sector at " + std::to_string(offset), [=](std::string& bytes) {
                               const std::size_t end = std::min(bytes.size(), offset + 512);
                               std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(end), '\0');
                           }});
    }
    sweep(damages);
}

}  // namespace
}  // namespace qrv::testing
