// The status line of a long export: on a terminal that can erase a line it
// appears once the export has run for half a second, is redrawn in place,
// fits the terminal and is erased before the completion line or the failure
// line; anywhere else (a file, a pipe, a dumb terminal) not one byte of it.
// However fast the export runs, it gets its cache at the test's pace, through
// a FIFO that the test writes a pose at a time. Its time passes while it waits
// for input, and the test waits for what the terminal shows. The estimate it
// shows is checked on its own, without a clock, from the work it is given.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/progress_line.h"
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
using qrv::testing::RunResult;
using qrv::testing::ScratchDir;

constexpr char kErase[] = "\r\x1b[K";
constexpr char kDraw[] = "\rmesh ";
constexpr char kDone[] = "Alembic Ogawa export completed: 8 meshes, 3601 poses at 24 FPS.";
// meshes done of all, the current mesh's samples, the share of the work done,
// the time spent and, after two seconds, the time left
constexpr char kLineShape[] =
    R"(mesh [1-8]/8 \| sample \d+/3601 \| \d{1,2}% done \| \d+:\d\d(, \d+:\d\d left)?)";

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
    // until the terminal has received `awaited` (by default, the line drawn
    // twice), then the cache up to `end` and its end. Returns what the
    // terminal received.
    std::string pacedAtTerminal(unsigned short columns, std::size_t end, int status,
                                const std::pair<std::string, std::size_t>& awaited = {kDraw, 2});

    // The first pose, and the size of every pose.
    std::size_t firstPose() const { return cache_.field("mesh[0].pose[0]").offset; }
    std::size_t poseBytes() const { return cache_.field("mesh[0].pose[0]").size; }

    ScratchDir dir_;
    const BuiltCache cache_ = longCache();
    const std::string cachePath_ = dir_.file("long.bin");
    const std::string archivePath_ = dir_.file("long.abc");
};

std::string ProgressLineTest::pacedAtTerminal(unsigned short columns, std::size_t end, int status,
                                              const std::pair<std::string, std::size_t>& awaited) {
    PseudoTerminal terminal(columns);
    CacheFifo fifo(dir_.file("long.fifo"), cache_.bytes);
    qrv::launch::Process exporter(
        atTerminal(exporterLaunch({fifo.path(), archivePath_}), terminal));
    terminal.releaseSlave();
    fifo.open();
    EXPECT_TRUE(fifo.feedTo(firstPose()));
    EXPECT_TRUE(fifo.paceUntil(poseBytes(),
                               [&] { return terminal.waitFor(awaited.first, awaited.second); }))
        << "the export ended before its terminal received " << awaited.first;
    EXPECT_TRUE(fifo.feedTo(end));
    fifo.close();
    EXPECT_EQ(exporter.wait().exitStatus, status);
    return terminal.transcript();
}

TEST_F(ProgressLineTest, ErasedBeforeTheCompletionLine) {
    const std::string transcript = pacedAtTerminal(80, cache_.bytes.size(), 0);
    const StatusLines lines = statusLines(transcript);
    EXPECT_EQ(transcript.rfind(kDraw, 0), 0u) << transcript.substr(0, 80);
    expectEveryDraw(lines, kLineShape);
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

// The time left appears after two seconds, and while the export runs it is
// never "0:00": it is rounded up.
TEST_F(ProgressLineTest, TheTimeLeftAfterTwoSeconds) {
    const std::string transcript = pacedAtTerminal(80, cache_.bytes.size(), 0, {" left", 1});
    const StatusLines lines = statusLines(transcript);
    expectEveryDraw(lines, kLineShape);
    EXPECT_EQ(lines.draws.front().find(" left"), std::string::npos) << lines.draws.front();
    EXPECT_NE(lines.draws.back().find(" left"), std::string::npos) << lines.draws.back();
    for (const std::string& draw : lines.draws) {
        // "10:00 left" is no "0:00 left"
        EXPECT_EQ(draw.find(", 0:00 left"), std::string::npos) << draw;
    }
    EXPECT_EQ(lines.after, std::string(kDone) + "\r\n");
}

// Exports whose standard error goes where no line can be erased in place (a
// file, a pipe, a terminal that says it is dumb or says nothing) start first,
// and are held once they have created their archives, which they do after
// their clocks start. Then one at a terminal that erases lines is paced until
// it has drawn its line twice: the first ones have run for longer than that
// one had, and every sample they write from then on would draw theirs.
TEST_F(ProgressLineTest, NothingWhereNoLineCanBeErased) {
    enum class Where { kFile, kPipe, kTerminal };
    struct Quiet {
        Where where;
        std::string term;  // at a terminal
    };
    const Quiet table[] = {
        {Where::kFile, ""}, {Where::kPipe, ""}, {Where::kTerminal, "dumb"}, {Where::kTerminal, ""}};
    constexpr std::size_t kQuiet = std::size(table);

    DirectoryWatch created(dir_.path(), IN_CREATE);
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    // the caches go first, should the test stop early: the exports then
    // meet their end and are waited for
    std::unique_ptr<PseudoTerminal> terminals[kQuiet];
    std::unique_ptr<qrv::launch::Process> quiet[kQuiet];
    std::unique_ptr<CacheFifo> quietCaches[kQuiet];
    for (std::size_t i = 0; i < kQuiet; ++i) {
        const std::string name = "quiet" + std::to_string(i);
        quietCaches[i] = std::make_unique<CacheFifo>(dir_.file(name + ".fifo"), cache_.bytes);
        Launch launch = exporterLaunch({quietCaches[i]->path(), dir_.file(name + ".abc")});
        if (table[i].where == Where::kTerminal) {
            terminals[i] = std::make_unique<PseudoTerminal>();
            launch = atTerminal(launch, *terminals[i], table[i].term);
        } else if (table[i].where == Where::kPipe) {
            launch.err = qrv::launch::Stream::kDescriptor;
            launch.errDescriptor = pipeEnds[1];
        }
        quiet[i] = std::make_unique<qrv::launch::Process>(launch);
        if (terminals[i]) {
            terminals[i]->releaseSlave();
        }
        quietCaches[i]->open();
        EXPECT_TRUE(quietCaches[i]->feedTo(firstPose()));
        ASSERT_TRUE(created.waitFor(name + ".abc", ProcessHandle(quiet[i]->pid())));
    }
    ::close(pipeEnds[1]);

    const std::string transcript = pacedAtTerminal(80, cache_.bytes.size(), 0);
    EXPECT_EQ(statusLines(transcript).after, std::string(kDone) + "\r\n");

    for (std::size_t i = 0; i < kQuiet; ++i) {
        SCOPED_TRACE("standard error of quiet export " + std::to_string(i));
        EXPECT_TRUE(quietCaches[i]->feedAll());
        quietCaches[i]->close();
        const RunResult run = quiet[i]->wait();
        EXPECT_EQ(run.exitStatus, 0);
        if (terminals[i]) {
            EXPECT_EQ(terminals[i]->transcript(), std::string(kDone) + "\r\n");
        } else {
            EXPECT_EQ(run.out, std::string(kDone) + "\n");
            EXPECT_EQ(run.err, "");
        }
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

// What the line says of the work, from the meshes read and the samples
// written, at a given time spent: no clock, no cache.
struct EstimateCase {
    const char* what;
    std::uint32_t meshCount;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> meshesRead;  // points and corners, samples
    std::uint32_t samplesWritten;                                     // of the last mesh read
    double elapsed;
    bool known;
    unsigned percentDone;
    std::uint64_t secondsLeft;
};

TEST(ProgressEstimate, FromTheWorkDoneAndToDo) {
    // A sample is one unit per point and corner and 400 more; a record and
    // the first sample's own arrays two more units per point and corner.
    const EstimateCase table[] = {
        {"nothing read yet", 4, {}, 0, 1.0, false, 0, 0},
        {"no time spent yet", 1, {{100, 10}}, 0, 0.0, false, 0, 0},
        // 500 x 12 + 400 x 10 = 10,000, and three meshes like it to come:
        // done 500 (the record) of 40,000, at 500 a second
        {"the record read, meshes to come like those read", 4, {{500, 10}}, 0, 1.0, true, 1, 79},
        // done 500 + 900 + 500 (the first sample's own arrays) = 1,900
        {"a sample written", 1, {{500, 10}}, 1, 2.0, true, 19, 9},
        // done 499,700 of 500,200 after 10 s: a hundredth of a second left
        // shows as one second, and the share stays below 100
        {"the last bit rounded up", 1, {{100, 1000}}, 999, 10.0, true, 99, 1},
        {"all written, the archive still to close", 1, {{500, 10}}, 10, 5.0, true, 99, 1},
        // a static mesh of a million points and corners is 3,000,400 units, a
        // mesh of 100 over 3,601 samples 1,800,700, though the first would be
        // some 98 % of the cache's bytes
        {"a large static mesh first", 2, {{1000000, 1}, {100, 3601}}, 0, 3.0, true, 62, 2},
        // done 3,000,400 + 100 + 1,800 x 500 + 100 = 3,900,600 of 4,801,100
        {"half the samples of the second", 2, {{1000000, 1}, {100, 3601}}, 1800, 3.0, true, 81, 1},
    };
    for (const EstimateCase& c : table) {
        SCOPED_TRACE(c.what);
        qrv::ExportWork work(c.meshCount);
        for (const auto& [items, samples] : c.meshesRead) {
            work.meshRead(items, samples);
            work.samplesWritten(samples);
        }
        if (!c.meshesRead.empty()) {
            work.samplesWritten(c.samplesWritten);
        }
        const qrv::WorkEstimate estimate = qrv::estimateWork(work, c.elapsed);
        EXPECT_EQ(estimate.known, c.known);
        if (c.known) {
            EXPECT_EQ(estimate.percentDone, c.percentDone);
            EXPECT_EQ(estimate.secondsLeft, c.secondsLeft);
        }
    }
}

}  // namespace
