// The machine's rates for the work that no exporter can avoid, which the
// benchmark multiplies by a shape's bytes for its limit figure. Measured in
// the benchmark's own run, on the processor it runs the one-processor pass
// on, each the median of its timed repetitions, timed by the process's
// processor time (user and system), so that a processor shared with other
// programs does not slow them:
//
//   memcpy       bytes a second copied between two buffers larger than the
//                last-level cache: reading a cache is a copy out of the page
//                cache
//   copy_cached  bytes a second copied between two buffers that stay in the
//                processor's caches, as posed normals just written are copied
//                out to their corners
//   murmur       bytes a second of the archive library's MurmurHash3_x64_128
//                over a float array sample, through ArraySample::getKey, as
//                the library keys every array sample it is handed
//   write        bytes a second written into a new file in the output folder
//                through the export's own output file (ArchiveFile), from
//                its creation to its close: the file system's fresh pages
//   pose_point   points a second that posePoints poses, from a block that
//                stays in the processor's caches: posing's arithmetic
//   pose_normal  normals a second that poseNormals poses, likewise
//
// Prints one line of NAME=VALUE figures. With --only memcpy or --only write
// it measures that one rate alone, for at least a second (a tenth with
// --quick), so that several copies started together (the farm mode) overlap.
//
// Usage: qrv_bench_rates [--quick] [--only memcpy|write] DIR
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <Alembic/AbcCoreAbstract/All.h>

#include "archive/archive_file.h"
#include "geometry/pose_transform.h"
#include "memory/array.h"
#include "mesh_record/mesh_record.h"

namespace qrv::floor {
namespace {

// The process's processor time, in seconds: the kernel's work on its
// behalf (faulting pages in, copying into the page cache) counts, time
// spent running other programs does not.
double processorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Units of work a second: `once` does `units` of them; it is repeated at
// least five times and for at least `seconds`, and the median of the
// repetitions' rates is the rate. `before` runs off the clock ahead of each.
double rate(double units, double seconds, const std::function<void()>& once,
            const std::function<void()>& before = {}) {
    std::vector<double> rates;
    double spent = 0;
    while (rates.size() < 5 || spent < seconds) {
        if (before) {
            before();
        }
        const double begin = processorSeconds();
        once();
        const double taken = processorSeconds() - begin;
        spent += taken;
        rates.push_back(units / std::max(taken, 1e-9));
    }
    return median(rates);
}

// A buffer of `bytes`, every page touched, so that no repetition pays for
// its faults.
Array<char> faultedBuffer(std::size_t bytes) {
    Array<char> buffer(bytes);
    std::memset(buffer.data(), 1, bytes);
    return buffer;
}

double memcpyRate(double seconds) {
    // twice the last-level cache of the machines measured (32 MiB), so that
    // the copy streams through memory as a cache's read does
    constexpr std::size_t kBytes = std::size_t{64} << 20;
    Array<char> from = faultedBuffer(kBytes);
    Array<char> to = faultedBuffer(kBytes);
    return rate(kBytes, seconds, [&] {
        std::memcpy(to.data(), from.data(), kBytes);
        // keeps the copy: the next repetition reads what this one wrote
        std::swap(from, to);
    });
}

double cachedCopyRate(double seconds) {
    constexpr std::size_t kBytes = std::size_t{96} << 10;  // in and out fit in 256 KiB
    constexpr int kRepeats = 256;
    Array<char> from = faultedBuffer(kBytes);
    Array<char> to = faultedBuffer(kBytes);
    return rate(static_cast<double>(kBytes) * kRepeats, seconds, [&] {
        for (int r = 0; r < kRepeats; ++r) {
            std::memcpy(to.data(), from.data(), kBytes);
            std::swap(from, to);
        }
    });
}

double murmurRate(double seconds) {
    namespace AbcA = Alembic::AbcCoreAbstract;
    constexpr std::size_t kPoints = 16384;  // 192 KiB, in the processor's caches
    constexpr int kRepeats = 64;
    Array<Imath::V3f> points(kPoints);
    for (std::size_t p = 0; p < kPoints; ++p) {
        points[p] = Imath::V3f(static_cast<float>(p), 0.5f * static_cast<float>(p), 1.0f);
    }
    const AbcA::ArraySample sample(points.data(), AbcA::DataType(Alembic::Util::kFloat32POD, 3),
                                   AbcA::Dimensions(kPoints));
    volatile std::uint64_t keep = 0;
    return rate(static_cast<double>(kPoints * sizeof(Imath::V3f)) * kRepeats, seconds, [&] {
        for (int r = 0; r < kRepeats; ++r) {
            keep = keep + sample.getKey().digest.words[0];
        }
    });
}

double writeRate(const std::string& dir, std::size_t bytes, double seconds) {
    const std::string path = dir + "/qrv_bench_rates_" + std::to_string(getpid()) + ".bin";
    const Array<char> block = faultedBuffer(ArchiveFile::kBufferBytes);
    const double result = rate(
        static_cast<double>(bytes), seconds,
        [&] {
            ArchiveFile file(path);
            for (std::size_t written = 0; written < bytes; written += block.size()) {
                file.stream().write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            file.close();
        },
        // the last repetition's file goes off the clock: its pages are freed
        [&] { unlink(path.c_str()); });
    unlink(path.c_str());
    return result;
}

// A turn about a slanted axis and a move: every element of the linear block
// takes part, as in the benchmark's turning shapes.
PoseMatrix turningPose() {
    PoseMatrix pose;
    pose.setAxisAngle(Imath::V3d(1, 2, 3).normalized(), 0.7);
    pose[3][0] = 1.5;
    pose[3][1] = -2.0;
    pose[3][2] = 0.25;
    return pose;
}

double posePointRate(double seconds) {
    constexpr std::size_t kPoints = 4096;  // 144 KiB in and out, in the caches
    Array<Imath::V3d> rest(kPoints);
    Array<Imath::V3f> out(kPoints);
    for (std::size_t p = 0; p < kPoints; ++p) {
        rest[p] = Imath::V3d(std::sin(static_cast<double>(p)), std::cos(static_cast<double>(p)),
                             0.001 * static_cast<double>(p));
    }
    const PoseMatrix pose = turningPose();
    constexpr int kRepeats = 64;
    return rate(static_cast<double>(kPoints) * kRepeats, seconds, [&] {
        for (int r = 0; r < kRepeats; ++r) {
            posePoints(rest.data(), kPoints, pose, kAxisModeYUp, out.data());
        }
    });
}

double poseNormalRate(double seconds) {
    constexpr std::size_t kNormals = 4096;
    Array<Imath::V3f> normals(kNormals);
    Array<Imath::V3f> out(kNormals);
    for (std::size_t n = 0; n < kNormals; ++n) {
        const auto angle = static_cast<float>(n);
        normals[n] = Imath::V3f(std::sin(angle), std::cos(angle), 0.5f).normalized();
    }
    const PoseMatrix pose = turningPose();
    constexpr int kRepeats = 64;
    return rate(static_cast<double>(kNormals) * kRepeats, seconds, [&] {
        for (int r = 0; r < kRepeats; ++r) {
            poseNormals(normals.data(), kNormals, pose, kAxisModeYUp, out.data());
        }
    });
}

}  // namespace
}  // namespace qrv::floor

int main(int argc, char** argv) {
    using namespace qrv::floor;
    bool quick = false;
    std::string only;
    std::string dir;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--only" && a + 1 < argc) {
            only = argv[++a];
        } else if (dir.empty()) {
            dir = arg;
        } else {
            dir.clear();
            break;
        }
    }
    if (dir.empty() || (!only.empty() && only != "memcpy" && only != "write")) {
        std::fprintf(stderr, "Usage: qrv_bench_rates [--quick] [--only memcpy|write] DIR\n");
        return 1;
    }
    // a file of 256 MiB, or 32 MiB with --quick, is written again and again
    const std::size_t writeBytes = std::size_t{quick ? 32U : 256U} << 20;
    try {
        const double probeSeconds = quick ? 0.1 : 1.0;
        if (only == "memcpy") {
            std::printf("memcpy=%.6g\n", memcpyRate(probeSeconds));
        } else if (only == "write") {
            std::printf("write=%.6g\n", writeRate(dir, writeBytes, probeSeconds));
        } else {
            const double seconds = quick ? 0.02 : 0.2;
            const double memcpy = memcpyRate(seconds);
            const double cachedCopy = cachedCopyRate(seconds);
            const double murmur = murmurRate(seconds);
            const double write = writeRate(dir, writeBytes, seconds);
            const double posePoint = posePointRate(seconds);
            const double poseNormal = poseNormalRate(seconds);
            std::printf(
                "memcpy=%.6g copy_cached=%.6g murmur=%.6g write=%.6g pose_point=%.6g "
                "pose_normal=%.6g\n",
                memcpy, cachedCopy, murmur, write, posePoint, poseNormal);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
