// The status line of a long export: on a terminal it appears after half a
// second, is redrawn in place, fits 80 columns and is erased before the
// completion line or the failure line; anywhere else not one byte of it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "terminal.h"
#include "test_files.h"

namespace {

using qrv::builder::buildCache;
using qrv::builder::BuiltCache;
using qrv::builder::CacheScene;
using qrv::builder::gridMesh;
using qrv::builder::MeshScene;
using qrv::builder::turningPoses;
using qrv::builder::writeFile;
using qrv::testing::Launch;
using qrv::testing::PseudoTerminal;
using qrv::testing::RunResult;
using qrv::testing::ScratchDir;

constexpr char kErase[] = "\r\x1b[K";
constexpr char kDone[] = "Alembic Ogawa export completed: 40 meshes, 3601 poses at 24 FPS.";

// Forty small meshes of 3,601 samples each: well over a second of export.
BuiltCache longCache() {
    CacheScene scene;
    scene.poseCount = 3601;
    for (int m = 0; m < 40; ++m) {
        MeshScene grid = gridMesh("grid_" + std::to_string(m), 9, 9);
        // turning, so that every sample brings new points and normals: a
        // mesh that only moves is written too fast for a status line
        grid.poses = turningPoses(scene.poseCount, static_cast<std::uint32_t>(m));
        scene.meshes.push_back(grid);
    }
    return buildCache(scene);
}

// Runs the exporter with both output streams on one pseudo-terminal, as at a
// terminal, and returns everything the terminal received.
std::string runOnTerminal(const std::vector<std::string>& args, unsigned short columns = 80) {
    PseudoTerminal terminal(columns);
    Launch launch = qrv::testing::exporterLaunch(args);
    launch.out = qrv::launch::Stream::kDescriptor;
    launch.outDescriptor = terminal.slave();
    launch.err = qrv::launch::Stream::kDescriptor;
    launch.errDescriptor = terminal.slave();
    qrv::launch::Process exporter(launch);
    terminal.releaseSlave();
    exporter.wait();
    return terminal.transcript();
}

// Checks the status lines of a transcript from a terminal of `columns` (they
// must never wrap) and returns what follows the last erase: the one line that
// a log would show.
std::string afterTheStatusLines(const std::string& transcript, std::size_t columns = 80) {
    std::size_t draws = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t start = transcript.find('\r', at);
        if (start == std::string::npos || transcript.compare(start, 6, "\rmesh ") != 0) {
            break;
        }
        const std::size_t end = transcript.find("\x1b[K", start);
        EXPECT_NE(end, std::string::npos);
        const std::string line = transcript.substr(start + 1, end - start - 1);
        EXPECT_LT(line.size(), columns) << line;
        for (const char c : line) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "unprintable byte in " << line;
        }
        ++draws;
        at = end + 3;
    }
    EXPECT_GE(draws, 2u) << "the status line was not redrawn";
    EXPECT_EQ(transcript.compare(at, 4, kErase), 0) << "the status line was not erased";
    return transcript.substr(at + 4);
}

class ProgressLineTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(cachePath_, cache_.bytes); }

    ScratchDir dir_;
    const BuiltCache cache_ = longCache();
    const std::string cachePath_ = dir_.file("long.bin");
    const std::string archivePath_ = dir_.file("long.abc");
};

TEST_F(ProgressLineTest, ErasedBeforeTheCompletionLine) {
    const std::string transcript = runOnTerminal({cachePath_, archivePath_});
    // meshes done of all, the current mesh's samples, the share of the cache
    // read and the time spent
    EXPECT_EQ(transcript.rfind("\rmesh ", 0), 0u) << transcript.substr(0, 80);
    EXPECT_NE(transcript.find("/40 | sample "), std::string::npos);
    EXPECT_NE(transcript.find("/3601 | "), std::string::npos);
    EXPECT_NE(transcript.find("% of cache | 0:0"), std::string::npos);
    // the terminal turns a line feed into CR LF
    EXPECT_EQ(afterTheStatusLines(transcript), std::string(kDone) + "\r\n");
}

TEST_F(ProgressLineTest, CutToANarrowTerminal) {
    const std::string transcript = runOnTerminal({cachePath_, archivePath_}, 30);
    EXPECT_EQ(afterTheStatusLines(transcript, 30), std::string(kDone) + "\r\n");
}

TEST_F(ProgressLineTest, ErasedBeforeALateFailure) {
    const std::string cut = dir_.file("cut.bin");
    writeFile(cut, cache_.bytes.substr(0, cache_.field("mesh[39].pose[3000]").offset + 5));
    const std::string transcript = runOnTerminal({cut, archivePath_});
    EXPECT_EQ(afterTheStatusLines(transcript), "Truncated cache array\r\n");
}

TEST_F(ProgressLineTest, NothingWhenStandardErrorIsNoTerminal) {
    for (const auto stream : {qrv::launch::Stream::kCaptured, qrv::launch::Stream::kDescriptor}) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
        Launch launch = qrv::testing::exporterLaunch({cachePath_, archivePath_});
        launch.err = stream;  // a file, or a pipe
        launch.errDescriptor = pipeEnds[1];
        const RunResult run = qrv::launch::run(launch);
        ::close(pipeEnds[1]);
        std::string piped;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
            piped.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipeEnds[0]);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, std::string(kDone) + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(piped, "");
    }
}

}  // namespace
