// The status line of a long export: on a terminal it appears once the export
// has run for half a second, is redrawn in place, fits the terminal and is
// erased before the completion line or the failure line; anywhere else not
// one byte of it. However fast the export runs, it gets its cache at the
// test's pace: through a FIFO that the test writes a pose at a time, or from
// a regular file whose reads the test lets through one at a time. Its time
// passes while it waits for input, and the test waits for what the terminal
// shows.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "held_input.h"
#include "terminal.h"
#include "test_files.h"
#include "wait_states.h"

namespace {

using qrv::builder::buildCache;
using qrv::builder::BuiltCache;
using qrv::builder::CacheScene;
using qrv::builder::gridMesh;
using qrv::builder::MeshScene;
using qrv::builder::turningPoses;
using qrv::builder::writeFile;
using qrv::testing::atTerminal;
using qrv::testing::CacheFifo;
using qrv::testing::DirectoryWatch;
using qrv::testing::exporterLaunch;
using qrv::testing::Launch;
using qrv::testing::ProcessHandle;
using qrv::testing::PseudoTerminal;
using qrv::testing::ReadGate;
using qrv::testing::RunResult;
using qrv::testing::ScratchDir;

constexpr char kErase[] = "\r\x1b[K";
constexpr char kDraw[] = "\rmesh ";
constexpr char kDone[] = "Alembic Ogawa export completed: 8 meshes, 3601 poses at 24 FPS.";

// Eight small meshes of 3,601 samples each: the cache outlasts by far the
// few seconds a paced export needs until its line shows what the test
// waits for.
BuiltCache longCache() {
    CacheScene scene;
    scene.poseCount = 3601;
    for (int m = 0; m < 8; ++m) {
        MeshScene grid = gridMesh("grid_" + std::to_string(m), 9, 9);
        grid.poses = turningPoses(scene.poseCount, static_cast<std::uint32_t>(m));
        scene.meshes.push_back(grid);
    }
    return buildCache(scene);
}

struct StatusLines {
    std::vector<std::string> draws;  // the text of each, without its control bytes
    std::string after;               // what follows the last erase
};

// Checks the status lines of a transcript from a terminal of `columns` (they
// must never wrap) and returns them, and what follows the last erase: the one
// line that a log would show.
StatusLines statusLines(const std::string& transcript, std::size_t columns = 80) {
    StatusLines lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t start = transcript.find('\r', at);
        if (start == std::string::npos || transcript.compare(start, 6, kDraw) != 0) {
            break;
        }
        const std::size_t end = transcript.find("\x1b[K", start);
        EXPECT_NE(end, std::string::npos);
        const std::string line = transcript.substr(start + 1, end - start - 1);
        EXPECT_LT(line.size(), columns) << line;
        for (const char c : line) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "unprintable byte in " << line;
        }
        lines.draws.push_back(line);
        at = end + 3;
    }
    EXPECT_GE(lines.draws.size(), 2u) << "the status line was not redrawn";
    EXPECT_EQ(transcript.compare(at, 4, kErase), 0) << "the status line was not erased";
    lines.after = transcript.substr(at + 4);
    return lines;
}

// Every draw has the shape of `pattern`.
void expectEveryDraw(const StatusLines& lines, const std::string& pattern) {
    const std::regex shape(pattern);
    for (const std::string& draw : lines.draws) {
        EXPECT_TRUE(std::regex_match(draw, shape)) << draw;
    }
}

class ProgressLineTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(cachePath_, cache_.bytes); }

    // Exports the cache from a FIFO with both output streams on a terminal
    // of `columns`: the cache up to the first pose, then a pose a tick apart
    // until the line has been drawn twice, then the cache up to `end` and its
    // end. Returns what the terminal received.
    std::string pacedAtTerminal(unsigned short columns, std::size_t end, int status);

    // The first pose, and the size of every pose.
    std::size_t firstPose() const { return cache_.field("mesh[0].pose[0]").offset; }
    std::size_t poseBytes() const { return cache_.field("mesh[0].pose[0]").size; }

    ScratchDir dir_;
    const BuiltCache cache_ = longCache();
    const std::string cachePath_ = dir_.file("long.bin");
    const std::string archivePath_ = dir_.file("long.abc");
};

std::string ProgressLineTest::pacedAtTerminal(unsigned short columns, std::size_t end, int status) {
    PseudoTerminal terminal(columns);
    CacheFifo fifo(dir_.file("long.fifo"), cache_.bytes);
    qrv::launch::Process exporter(
        atTerminal(exporterLaunch({fifo.path(), archivePath_}), terminal));
    terminal.releaseSlave();
    fifo.open();
    EXPECT_TRUE(fifo.feedTo(firstPose()));
    EXPECT_TRUE(fifo.paceUntil(poseBytes(), [&] { return terminal.waitFor(kDraw, 2); }))
        << "the export ended before its line was drawn twice";
    EXPECT_TRUE(fifo.feedTo(end));
    fifo.close();
    EXPECT_EQ(exporter.wait().exitStatus, status);
    return terminal.transcript();
}

TEST_F(ProgressLineTest, ErasedBeforeTheCompletionLine) {
    const std::string transcript = pacedAtTerminal(80, cache_.bytes.size(), 0);
    const StatusLines lines = statusLines(transcript);
    EXPECT_EQ(transcript.rfind(kDraw, 0), 0u) << transcript.substr(0, 80);
    // meshes done of all, the current mesh's samples and the time spent; the
    // size of a cache read from a FIFO is not known, so neither the share
    // read nor the time left
    expectEveryDraw(lines, R"(mesh [1-8]/8 \| sample \d+/3601 \| \d+:\d\d)");
    // the terminal turns a line feed into CR LF
    EXPECT_EQ(lines.after, std::string(kDone) + "\r\n");
}

TEST_F(ProgressLineTest, CutToANarrowTerminal) {
    const std::string transcript = pacedAtTerminal(30, cache_.bytes.size(), 0);
    EXPECT_EQ(statusLines(transcript, 30).after, std::string(kDone) + "\r\n");
}

TEST_F(ProgressLineTest, ErasedBeforeALateFailure) {
    const std::string transcript =
        pacedAtTerminal(80, cache_.field("mesh[7].pose[3000]").offset + 5, 1);
    EXPECT_EQ(statusLines(transcript).after, "Truncated cache array\r\n");
}

// A regular file's size is known: the line tells the share of it read and,
// after two seconds, an estimate of the time left, which the test waits for.
TEST_F(ProgressLineTest, ShareOfARegularFileAndTheTimeLeft) {
    ReadGate gate(cachePath_);
    if (!gate.unavailable().empty()) {
        GTEST_SKIP() << gate.unavailable();
    }
    PseudoTerminal terminal;
    qrv::launch::Process exporter(atTerminal(exporterLaunch({cachePath_, archivePath_}), terminal));
    terminal.releaseSlave();
    EXPECT_TRUE(gate.paceUntil([&] { return terminal.waitFor(" left"); }))
        << "the export ended before its line showed the time left";
    EXPECT_EQ(exporter.wait().exitStatus, 0);
    const StatusLines lines = statusLines(terminal.transcript());
    expectEveryDraw(lines, R"(mesh [1-8]/8 \| sample \d+/3601 \| \d{1,3}% of cache \| \d+:\d\d)"
                           R"((, \d+:\d\d left)?)");
    EXPECT_EQ(lines.draws.front().find(" left"), std::string::npos) << lines.draws.front();
    EXPECT_NE(lines.draws.back().find(" left"), std::string::npos) << lines.draws.back();
    EXPECT_EQ(lines.after, std::string(kDone) + "\r\n");
}

// Two exports with standard error into a file and into a pipe start first,
// and are held once they have created their archives, which they do after
// their clocks start. Then a third at a terminal is paced until it has drawn
// its line twice: the first two have run for longer than that one had, and
// every sample they write from then on would draw theirs.
TEST_F(ProgressLineTest, NothingWhenStandardErrorIsNoTerminal) {
    DirectoryWatch created(dir_.path(), IN_CREATE);
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const qrv::launch::Stream streams[] = {qrv::launch::Stream::kCaptured,  // a file
                                           qrv::launch::Stream::kDescriptor};
    // the caches go first, should the test stop early: the exports then
    // meet their end and are waited for
    std::unique_ptr<qrv::launch::Process> quiet[2];
    std::unique_ptr<CacheFifo> quietCaches[2];
    for (int i = 0; i < 2; ++i) {
        const std::string name = "quiet" + std::to_string(i);
        quietCaches[i] = std::make_unique<CacheFifo>(dir_.file(name + ".fifo"), cache_.bytes);
        Launch launch = exporterLaunch({quietCaches[i]->path(), dir_.file(name + ".abc")});
        launch.err = streams[i];
        launch.errDescriptor = pipeEnds[1];
        quiet[i] = std::make_unique<qrv::launch::Process>(launch);
        quietCaches[i]->open();
        EXPECT_TRUE(quietCaches[i]->feedTo(firstPose()));
        ASSERT_TRUE(created.waitFor(name + ".abc", ProcessHandle(quiet[i]->pid())));
    }
    ::close(pipeEnds[1]);

    const std::string transcript = pacedAtTerminal(80, cache_.bytes.size(), 0);
    EXPECT_EQ(statusLines(transcript).after, std::string(kDone) + "\r\n");

    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(quietCaches[i]->feedAll());
        quietCaches[i]->close();
        const RunResult run = quiet[i]->wait();
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, std::string(kDone) + "\n");
        EXPECT_EQ(run.err, "");
    }
    std::string piped;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        piped.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    EXPECT_EQ(piped, "");
}

}  // namespace
