// The executable as a user runs it: the argument forms, the completion line,
// and the single failure line on standard error.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "test_files.h"

namespace {

using qrv::builder::boxMesh;
using qrv::builder::buildCache;
using qrv::builder::CacheScene;
using qrv::builder::MeshScene;
using qrv::builder::translationPose;
using qrv::builder::triangleMesh;
using qrv::builder::writeFile;
using qrv::testing::fileExists;
using qrv::testing::readFile;
using qrv::testing::runExporter;
using qrv::testing::RunResult;
using qrv::testing::ScratchDir;

// The messages are held without a line end, because expectFailureLine appends it.
constexpr char kUsage[] = "Usage: qrv_abc_exporter cache.bin output.abc";
constexpr char kCannotOpenCache[] = "Could not open the temporary geometry cache";

// Runs the exporter with `dir` as its working directory, for arguments that
// must stay relative (an archive literally named "--inspect").
RunResult runExporterIn(const std::string& dir, const std::vector<std::string>& args) {
    return qrv::testing::runProgram(qrv::testing::exporterPath(), args, dir);
}

// Every file of a directory with its bytes, to show that a run touched nothing.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    // The map sorts by name, so two snapshots compare equal whatever order the directory is listed
    // in. Names and bytes are compared, not times or permissions.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files[entry.path().filename().string()] = readFile(entry.path().string());
    }
    return files;
}

// Compares the whole of both streams, so a second line on standard error, or a completion line
// printed before the failure, fails the test as well.
void expectFailureLine(const RunResult& run, const std::string& message) {
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, message + "\n");
    EXPECT_EQ(run.out, "");
}

// Unlike the message of expectFailureLine, `line` has to bring its own newline. The child's error
// text is shown when the status is wrong, since it usually tells why.
void expectCompletion(const RunResult& run, const std::string& line) {
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, line);
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa". The tests count meshes in an inspection by their opening "name" key.
std::size_t countOf(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

// 24 FPS, 48 poses: an animated box with 48 samples and a static triangle.
CacheScene animatedAndStaticCache() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 48;
    MeshScene box = boxMesh("box");
    // Drops the poses that boxMesh came with, so that the box ends up with exactly the 48 pushed
    // here, one for each pose of the header. They move it along x from 0 to 11.75, each differing
    // from the one before.
    box.poses.clear();
    for (int s = 0; s < 48; ++s) {
        box.poses.push_back(translationPose(0.25 * s, 0.0, 1.0));
    }
    scene.meshes = {box, triangleMesh("tri")};
    return scene;
}

// Has to follow animatedAndStaticCache: its mesh count, pose count and rate are written out here
// by hand.
constexpr char kAnimatedAndStaticLine[] =
    "Alembic Ogawa export completed: 2 meshes, 48 poses at 24 FPS.\n";

TEST(CommandLine, WrongArgumentCountPrintsUsageAndTouchesNothing) {
    // Both modes take exactly two arguments, so the lists hold none, one, three or four, with and
    // without the switch in front.
    const std::vector<std::vector<std::string>> argumentLists = {
        {},
        {"cache.bin"},
        {"--inspect"},
        {"out.abc"},
        {"cache.bin", "out.abc", "extra.abc"},
        {"--inspect", "out.abc", "extra.abc"},
        {"cache.bin", "out.abc", "extra.abc", "more.abc"},
    };
    for (const auto& args : argumentLists) {
        SCOPED_TRACE(testing::PrintToString(args));
        ScratchDir dir;
        // a valid cache, so that a run that wrongly went ahead would write out.abc
        writeFile(dir.file("cache.bin"), buildCache(animatedAndStaticCache()).bytes);
        const auto before = snapshot(dir.path());
        // The names in the lists are relative, so the run has to start in the scratch directory to
        // meet the valid cache there.
        expectFailureLine(runExporterIn(dir.path(), args), kUsage);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(CommandLine, InspectSwitchFirstRunsTheInspection) {
    ScratchDir dir;
    writeFile(dir.file("cache.bin"), buildCache(animatedAndStaticCache()).bytes);
    expectCompletion(runExporter({dir.file("cache.bin"), dir.file("a.abc")}),
                     kAnimatedAndStaticLine);

    const RunResult inspect = runExporter({"--inspect", dir.file("a.abc")});
    EXPECT_EQ(inspect.exitStatus, 0) << inspect.err;
    EXPECT_EQ(inspect.err, "");
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix. It also pins the order: the box comes first, with its 48 samples.
    EXPECT_EQ(inspect.out.rfind("{\"meshes\":[{\"name\":\"box\",\"samples\":48,", 0), 0u)
        << inspect.out;
    EXPECT_NE(inspect.out.find("{\"name\":\"tri\",\"samples\":1,"), std::string::npos)
        << inspect.out;

    // a cache is no archive: the inspection, not the export, handled it
    const auto before = snapshot(dir.path());
    expectFailureLine(runExporter({"--inspect", dir.file("cache.bin")}),
                      "Alembic archive could not be opened");
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The switch counts in the first place alone. The cache is called a.abc here, which also shows
// that the export doesn't judge its input by the extension.
TEST(CommandLine, InspectSwitchSecondIsAnOutputName) {
    ScratchDir dir;
    writeFile(dir.file("a.abc"), buildCache(animatedAndStaticCache()).bytes);
    // Run inside the directory so that the argument is the bare word --inspect; a full path from
    // dir.file would not look like the switch.
    expectCompletion(runExporterIn(dir.path(), {"a.abc", "--inspect"}), kAnimatedAndStaticLine);
    // Asserted, because the inspection below has nothing to read without this file.
    ASSERT_TRUE(fileExists(dir.file("--inspect")));

    // the archive named --inspect is read back by naming it after the switch
    const RunResult inspect = runExporterIn(dir.path(), {"--inspect", "--inspect"});
    EXPECT_EQ(inspect.exitStatus, 0) << inspect.err;
    EXPECT_EQ(countOf(inspect.out, "{\"name\":"), 2u) << inspect.out;
}

TEST(CommandLine, SwitchLookAlikesAreCachePaths) {
    // Variants by letter case, a single dash, an attached value, a space at either end, no dashes
    // and a missing last letter: each is near enough to be caught by a looser comparison than an
    // exact one.
    const char* const lookAlikes[] = {"--Inspect",  "--INSPECT",  "-inspect", "--inspect=a.abc",
                                      "--inspect ", " --inspect", "inspect",  "--inspec"};
    for (const char* first : lookAlikes) {
        SCOPED_TRACE(first);
        ScratchDir dir;
        writeFile(dir.file("cache.bin"), buildCache(animatedAndStaticCache()).bytes);
        // Makes a.abc a real archive first. If a look-alike were taken for the switch, the next
        // run would inspect it and succeed instead of failing to open a cache.
        expectCompletion(runExporterIn(dir.path(), {"cache.bin", "a.abc"}), kAnimatedAndStaticLine);
        const auto before = snapshot(dir.path());

        // no such file: the export fails and leaves the archive alone
        expectFailureLine(runExporterIn(dir.path(), {first, "a.abc"}), kCannotOpenCache);
        EXPECT_EQ(snapshot(dir.path()), before);

        // a cache of that name is exported
        writeFile(dir.file(first), buildCache(animatedAndStaticCache()).bytes);
        expectCompletion(runExporterIn(dir.path(), {first, "b.abc"}), kAnimatedAndStaticLine);
        EXPECT_TRUE(fileExists(dir.file("b.abc")));
    }
}

TEST(CommandLine, MissingCachePrintsItsMessageAndCreatesNoArchive) {
    ScratchDir dir;
    // The open failure has to come before the archive is created, so the output path is checked
    // after each run.
    expectFailureLine(runExporter({dir.file("no_such_cache.bin"), dir.file("out.abc")}),
                      kCannotOpenCache);
    EXPECT_FALSE(fileExists(dir.file("out.abc")));
    expectFailureLine(runExporter({"", dir.file("out.abc")}), kCannotOpenCache);
    EXPECT_FALSE(fileExists(dir.file("out.abc")));
}

// One cache to build and the standard output expected for it. The mesh count in the line is the
// sum of the static and animated meshes, and the pose count is the header's.
struct CompletionCase {
    std::uint32_t fps;
    std::uint32_t poseCount;
    std::uint32_t staticMeshes;    // one sample each
    std::uint32_t animatedMeshes;  // poseCount samples each
    const char* line;
};

TEST(CommandLine, CompletionLineReportsMeshesPosesAndRate) {
    // The wording has no singular: one mesh with one pose still reads "1 meshes, 1 poses".
    const CompletionCase cases[] = {
        {24, 48, 1, 1, "Alembic Ogawa export completed: 2 meshes, 48 poses at 24 FPS.\n"},
        {240, 1, 1, 0, "Alembic Ogawa export completed: 1 meshes, 1 poses at 240 FPS.\n"},
        {1, 100, 3, 1, "Alembic Ogawa export completed: 4 meshes, 100 poses at 1 FPS.\n"},
        // every mesh static: the pose figure is still the header's
        {30, 3601, 12, 0, "Alembic Ogawa export completed: 12 meshes, 3601 poses at 30 FPS.\n"},
    };
    for (const CompletionCase& c : cases) {
        SCOPED_TRACE(c.line);
        CacheScene scene;
        scene.fps = c.fps;
        scene.poseCount = c.poseCount;
        for (std::uint32_t m = 0; m < c.animatedMeshes; ++m) {
            MeshScene mesh = triangleMesh("animated_" + std::to_string(m));
            // The same pose repeated is enough here, as the line reports counts and not motion.
            mesh.poses.assign(c.poseCount, translationPose(1.0, 2.0, 3.0));
            scene.meshes.push_back(mesh);
        }
        for (std::uint32_t m = 0; m < c.staticMeshes; ++m) {
            scene.meshes.push_back(triangleMesh("static_" + std::to_string(m)));
        }
        ScratchDir dir;
        writeFile(dir.file("cache.bin"), buildCache(scene).bytes);
        expectCompletion(runExporter({dir.file("cache.bin"), dir.file("out.abc")}), c.line);

        const RunResult inspect = runExporter({"--inspect", dir.file("out.abc")});
        EXPECT_EQ(inspect.exitStatus, 0) << inspect.err;
        // Reads the mesh count back from the archive, so the completion line is checked against
        // what was written: the third case must show 3 + 1 = 4 names.
        EXPECT_EQ(countOf(inspect.out, "{\"name\":"), c.staticMeshes + c.animatedMeshes);
    }
}

TEST(CommandLine, BytesAfterTheLastRecordAreIgnored) {
    const std::string cache = buildCache(animatedAndStaticCache()).bytes;
    ScratchDir dir;
    writeFile(dir.file("plain.bin"), cache);
    expectCompletion(runExporter({dir.file("plain.bin"), dir.file("plain.abc")}),
                     kAnimatedAndStaticLine);
    // The inspection of the cache without a trailer is the reference for each run below; equal
    // completion lines alone would not show equal archives.
    const std::string plainSummary = runExporter({"--inspect", dir.file("plain.abc")}).out;

    // The trailers range from a single byte to a complete cache. Those with zero bytes are built
    // with an explicit length or a fill count, since a plain literal would end at its first zero.
    const std::vector<std::string> trailers = {
        "x", std::string(1000, '\0'),
        std::string("QRVABC13\x18\0\0\0", 12),  // the start of another cache
        cache,                                  // a whole second cache
    };
    for (std::size_t i = 0; i < trailers.size(); ++i) {
        SCOPED_TRACE(i);
        // Both trailer files are reused, so each round has to overwrite the archive of the round
        // before.
        writeFile(dir.file("trailer.bin"), cache + trailers[i]);
        expectCompletion(runExporter({dir.file("trailer.bin"), dir.file("trailer.abc")}),
                         kAnimatedAndStaticLine);
        EXPECT_EQ(runExporter({"--inspect", dir.file("trailer.abc")}).out, plainSummary);
    }
}

// bytes is the whole cache file, held in a std::string because it may contain zero bytes; label
// names the case in a failed test's trace.
struct HeaderFault {
    const char* label;
    std::string bytes;
    const char* message;
};

// Returns a complete cache, meshes included, so that the argument under test is the one thing
// wrong with it. The faults below pass 24 and 2 for the fields they leave valid.
std::string headerWith(std::uint32_t fps, std::uint32_t axisMode, const char* magic = "QRVABC13") {
    CacheScene scene = animatedAndStaticCache();
    scene.magic = magic;
    scene.fps = fps;
    scene.axisMode = axisMode;
    return buildCache(scene).bytes;
}

TEST(CommandLine, HeaderFailureLeavesTheOutputPathAsItWas) {
    const HeaderFault faults[] = {
        {"empty file", "", "Invalid QRV animation cache"},
        {"wrong magic", headerWith(24, 2, "QRVABC12"), "Invalid QRV animation cache"},
        {"fps 0", headerWith(0, 2), "Invalid animation cache dimensions"},
        {"axis mode 3", headerWith(24, 3), "Invalid animation cache dimensions"},
        {"header cut short", headerWith(24, 2).substr(0, 20), "Truncated animation cache"},
    };
    // The length of 18 takes in the 16 characters of text and newline, then the zero and the 0xff
    // byte, so the later comparison covers bytes that text handling would lose or change.
    const std::string previous("an earlier file\n\0\xff", 18);
    for (const HeaderFault& fault : faults) {
        SCOPED_TRACE(fault.label);
        ScratchDir dir;
        writeFile(dir.file("cache.bin"), fault.bytes);

        // Each fault runs against a path that doesn't exist and then against an existing file. The
        // first would reveal an archive created too early, the second one truncated before the
        // header was checked.
        expectFailureLine(runExporter({dir.file("cache.bin"), dir.file("new.abc")}), fault.message);
        EXPECT_FALSE(fileExists(dir.file("new.abc")));

        writeFile(dir.file("old.abc"), previous);
        expectFailureLine(runExporter({dir.file("cache.bin"), dir.file("old.abc")}), fault.message);
        EXPECT_EQ(readFile(dir.file("old.abc")), previous);
    }
}

// The archive cannot be created: the failure names the file, on one line.
TEST(CommandLine, UncreatableOutputFailsOnOneLine) {
    ScratchDir dir;
    writeFile(dir.file("cache.bin"), buildCache(animatedAndStaticCache()).bytes);
    // missing_dir is not created, so the export has a valid cache to read and nowhere to put the
    // archive.
    const std::string output = dir.file("missing_dir/out.abc");

    const RunResult run = runExporter({dir.file("cache.bin"), output});
    // Checked piece by piece instead of with expectFailureLine, since the wording is left open and
    // just its form and the path in it are fixed.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    // Must stop the test here: for empty text, find returns npos and size() - 1 wraps round to the
    // same value, so the next check would pass.
    ASSERT_FALSE(run.err.empty());
    // The first newline is also the last character, which means exactly one line, properly ended.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(output), std::string::npos) << run.err;
    EXPECT_FALSE(fileExists(output));
}

}  // namespace
