// Every allocation of an export fails once, and so does its retry, one run for
// each: wherever that happens, and above all while the archive library creates
// an object's or a property's writer (it enters the writer in its parent's
// tables only after building it, and a writer released in between ends the
// process from its destructor), the run ends with one line and status 1 and
// leaves a closed archive that the library reads back, or none.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <Alembic/Abc/All.h>
#include <Alembic/AbcCoreOgawa/All.h>
#include <gtest/gtest.h>

#include "app/export_cache.h"
#include "archive/output_archive.h"
#include "cache_builder.h"
#include "failing_malloc.h"
#include "memory/reserve.h"
#include "reliability_support.h"
#include "report/failure_report.h"
#include "test_files.h"

namespace qrv::testing {

using namespace builder;

namespace {

// Every route by which the archive stage makes and lets go of the library's
// writers: the archive and its properties; a grid with six material groups
// (two unused), so its object, face sets, name properties and the
// user-properties compound, a first sample that creates the UV and normal
// properties, and a later sample; then a triangle without groups that stands
// still (its second sample repeats the first), made once the grid is let go;
// and the close.
CacheScene everyWriterRoute() {
    CacheScene scene;
    scene.fps = 24;
    scene.poseCount = 2;
    MeshScene mesh = gridMesh("grid", 3, 3);
    mesh.materialNames = {"even", "odd", "unused_2", "unused_3", "unused_4", "unused_5"};
    for (std::size_t f = 0; f < mesh.faceMaterialIds.size(); ++f) {
        mesh.faceMaterialIds[f] = static_cast<std::uint32_t>(f % 2);
    }
    mesh.poses = turningPoses(scene.poseCount);
    MeshScene still = triangleMesh("still");
    still.poses = {identityPose(), identityPose()};
    scene.meshes = {mesh, still};
    return scene;
}

struct ChildRun {
    int waitStatus = 0;
    std::string err;  // the child's standard error
};

// Runs `operation` in a child process as main() runs the export: with the
// reserve installed, and a failure reported as one line on standard error
// and status 1. Standard output goes nowhere.
template <class Operation>
ChildRun inChild(Operation operation) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, STDOUT_FILENO);
        if (!installMemoryReserve()) {
            ::_exit(3);
        }
        const int status = runReportingFailure(operation);
        std::cout.flush();
        ::_exit(status);
    }
    ::close(pipeEnds[1]);
    ChildRun run;
    char buffer[256];
    for (ssize_t got = 0; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        run.err.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    ::waitpid(child, &run.waitStatus, 0);
    return run;
}

// The calls of malloc that `operation` makes, in a child process, whether it
// fails or not.
template <class Operation>
std::uint64_t allocationsOf(Operation operation) {
    const ChildRun run = inChild([&] {
        countAllocations();
        const int status = runReportingFailure(operation);
        std::cerr << '\n' << allocationsCounted();
        return status;
    });
    EXPECT_TRUE(WIFEXITED(run.waitStatus)) << run.err;
    return std::stoull(run.err.substr(run.err.rfind('\n') + 1));
}

// The calls of malloc that the creation of an output archive makes, in a
// child process (its closing not included).
std::uint64_t archiveCreationAllocations(const std::string& path) {
    const ChildRun run = inChild([&] {
        countAllocations();
        const OutputArchive created(path, 24);
        std::cerr << allocationsCounted();
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(run.waitStatus)) << run.err;
    return std::stoull(run.err);
}

// Reads every object and every property header of the archive, as a reader
// that lists it does.
void readObject(const Alembic::Abc::IObject& object) {
    const Alembic::Abc::ICompoundProperty properties = object.getProperties();
    for (std::size_t p = 0; p < properties.getNumProperties(); ++p) {
        static_cast<void>(properties.getPropertyHeader(p).getName());
    }
    for (std::size_t c = 0; c < object.getNumChildren(); ++c) {
        readObject(object.getChild(c));
    }
}

TEST(WriterCreationTest, EveryAllocationFailingTwiceEndsWithOneLineAndAClosedArchive) {
    const ScratchDir dir;
    const std::string cachePath = dir.file("cache.bin");
    writeFile(cachePath, buildCache(everyWriterRoute()).bytes);
    const std::string archive = dir.file("out.abc");

    // the export's allocations, from the cache's opening to the archive's
    // closing
    const std::uint64_t allocations =
        allocationsOf([&] { return exportCache(cachePath, archive); });
    ASSERT_GT(allocations, 100U) << "the allocations are not counted";
    // Those before the archive is complete: up to the creation of its file
    // (a run whose output cannot be created stops there, a few allocations
    // later), and the creation of an archive with its two properties. A
    // failure among them may leave a file that the library never finished,
    // a fault of its own that these runs do not look for.
    const std::uint64_t beforeTheArchive =
        allocationsOf([&] { return exportCache(cachePath, dir.file("missing/out.abc")); }) +
        archiveCreationAllocations(dir.file("created.abc"));
    ASSERT_LT(beforeTheArchive, allocations);

    int failedWithArchive = 0;
    for (std::uint64_t index = 0; index < allocations; ++index) {
        SCOPED_TRACE("allocation " + std::to_string(index) + " of " + std::to_string(allocations));
        ::unlink(archive.c_str());
        const ChildRun run = inChild([&] {
            failAllocationAndItsRetry(index);
            return exportCache(cachePath, archive);
        });
        if (WIFSIGNALED(run.waitStatus)) {
            ADD_FAILURE() << "ended by signal " << WTERMSIG(run.waitStatus) << ": " << run.err;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(run.waitStatus)) << run.err;
        if (WEXITSTATUS(run.waitStatus) == 0) {
            // a failure that the C++ runtime takes in its stride (a buffer it
            // can do without)
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(run.waitStatus), 1);
        EXPECT_TRUE(isOneLine(run.err)) << run.err;
        if (index < beforeTheArchive) {
            continue;
        }
        EXPECT_EQ(run.err, "std::bad_alloc\n");
        ASSERT_TRUE(fileExists(archive));
        ++failedWithArchive;
        EXPECT_NO_THROW(readObject(
            Alembic::Abc::IArchive(Alembic::AbcCoreOgawa::ReadArchive(), archive).getTop()));
    }
    std::cout << allocations << " allocations, " << beforeTheArchive
              << " before the archive: " << failedWithArchive
              << " runs failed with a closed archive\n";
    EXPECT_GT(failedWithArchive, static_cast<int>(allocations - beforeTheArchive) / 2);
}

}  // namespace

}  // namespace qrv::testing
