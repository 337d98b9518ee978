// The machine's rates for the work that no exporter can avoid, which the
// benchmark multiplies by a shape's bytes for its limit figure. Measured in
// the benchmark's own run, on the processor it runs the one-processor pass
// on, each the median of its timed repetitions, timed by the process's
// processor time (user and system), so that a processor shared with other
// programs does not slow them down:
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
// it measures that one rate alone, by wall time (NAME: what a farm node sees,
// waits for the disk included) and by processor time (NAME_processor), for
// at least a second of wall time (a tenth with --quick), so that several
// copies started together (the farm mode) overlap; its file is then 64 MiB,
// so that one a processor stays within what a shared machine's tmpfs may
// hold.
//
// Usage: qrv_bench_rates [--quick] [--only memcpy|write] DIR
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "stopwatch.h"

namespace qrv::floor {
namespace {

// The process's processor time, in seconds: the kernel's work on its
// behalf (faulting pages in, copying into the page cache) counts, time
// spent running other programs does not.
double processorSeconds() { return static_cast<double>(cpuNanoseconds()) * 1e-9; }

double wallSeconds() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// How long a rate is measured for: at least `seconds` of wall time or of
// processor time.
struct Timing {
    double seconds;
    bool wall;
};

// A rate by processor time and by wall time, of the same repetitions.
struct Rate {
    double processor = 0;
    double wall = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Units of work a second: `once` does `units` of them; it is repeated at
// least five times and for at least `timing`, and the medians of the
// repetitions' rates are the rate. `before` runs off the clock ahead of each.
Rate rate(double units, const Timing& timing, const std::function<void()>& once,
          const std::function<void()>& before = {}) {
    std::vector<double> processorRates;
    std::vector<double> wallRates;
    double spent = 0;
    while (wallRates.size() < 5 || spent < timing.seconds) {
        if (before) {
            before();
        }
        const double processorBegin = processorSeconds();
        const double wallBegin = wallSeconds();
        once();
        const double wall = wallSeconds() - wallBegin;
        const double processor = processorSeconds() - processorBegin;
        spent += timing.wall ? wall : processor;
        processorRates.push_back(units / std::max(processor, 1e-9));
        wallRates.push_back(units / std::max(wall, 1e-9));
    }
    return {median(processorRates), median(wallRates)};
}

// A buffer of `bytes`, every page touched, so that no repetition pays for
// its faults.
Array<char> faultedBuffer(std::size_t bytes) {
    Array<char> buffer(bytes);
    std::memset(buffer.data(), 1, bytes);
    return buffer;
}

Rate memcpyRate(const Timing& timing) {
    // twice the last-level cache of the machines measured (32 MiB), so that
    // the copy streams through memory as a cache's read does
    constexpr std::size_t kBytes = std::size_t{64} << 20;
    Array<char> from = faultedBuffer(kBytes);
    Array<char> to = faultedBuffer(kBytes);
    return rate(kBytes, timing, [&] {
        std::memcpy(to.data(), from.data(), kBytes);
        // keeps the copy: the next repetition reads what this one wrote
        std::swap(from, to);
    });
}

Rate cachedCopyRate(const Timing& timing) {
    constexpr std::size_t kBytes = std::size_t{96} << 10;  // in and out fit in 256 KiB
    constexpr int kRepeats = 256;
    Array<char> from = faultedBuffer(kBytes);
    Array<char> to = faultedBuffer(kBytes);
    return rate(static_cast<double>(kBytes) * kRepeats, timing, [&] {
        for (int r = 0; r < kRepeats; ++r) {
            std::memcpy(to.data(), from.data(), kBytes);
            std::swap(from, to);
        }
    });
}

Rate murmurRate(const Timing& timing) {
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
    return rate(static_cast<double>(kPoints * sizeof(Imath::V3f)) * kRepeats, timing, [&] {
        for (int r = 0; r < kRepeats; ++r) {
            keep = keep + sample.getKey().digest.words[0];
        }
    });
}

Rate writeRate(const std::string& dir, std::size_t bytes, const Timing& timing) {
    const std::string path = dir + "/qrv_bench_rates_" + std::to_string(getpid()) + ".bin";
    const Array<char> block = faultedBuffer(ArchiveFile::kBufferBytes);
    const Rate result = rate(
        static_cast<double>(bytes), timing,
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

Rate posePointRate(const Timing& timing) {
    constexpr std::size_t kPoints = 4096;  // 144 KiB in and out, in the caches
    Array<Imath::V3d> rest(kPoints);
    Array<Imath::V3f> out(kPoints);
    for (std::size_t p = 0; p < kPoints; ++p) {
        rest[p] = Imath::V3d(std::sin(static_cast<double>(p)), std::cos(static_cast<double>(p)),
                             0.001 * static_cast<double>(p));
    }
    const PoseMatrix pose = turningPose();
    constexpr int kRepeats = 64;
    return rate(static_cast<double>(kPoints) * kRepeats, timing, [&] {
        for (int r = 0; r < kRepeats; ++r) {
            posePoints(rest.data(), kPoints, pose, kAxisModeYUp, out.data());
        }
    });
}

Rate poseNormalRate(const Timing& timing) {
    constexpr std::size_t kNormals = 4096;
    Array<Imath::V3f> normals(kNormals);
    Array<Imath::V3f> out(kNormals);
    for (std::size_t n = 0; n < kNormals; ++n) {
        const auto angle = static_cast<float>(n);
        normals[n] = Imath::V3f(std::sin(angle), std::cos(angle), 0.5f).normalized();
    }
    const PoseMatrix pose = turningPose();
    constexpr int kRepeats = 64;
    return rate(static_cast<double>(kNormals) * kRepeats, timing, [&] {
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
    // the file written again and again
    const std::size_t writeBytes = std::size_t{quick ? 32U : only.empty() ? 256U : 64U} << 20;
    try {
        const Timing probe{quick ? 0.1 : 1.0, true};
        if (!only.empty()) {
            const Rate measured =
                only == "memcpy" ? memcpyRate(probe) : writeRate(dir, writeBytes, probe);
            std::printf("%s=%.6g %s_processor=%.6g\n", only.c_str(), measured.wall, only.c_str(),
                        measured.processor);
        } else {
            const Timing timing{quick ? 0.02 : 0.2, false};
            const double memcpy = memcpyRate(timing).processor;
            const double cachedCopy = cachedCopyRate(timing).processor;
            const double murmur = murmurRate(timing).processor;
            const double write = writeRate(dir, writeBytes, timing).processor;
            const double posePoint = posePointRate(timing).processor;
            const double poseNormal = poseNormalRate(timing).processor;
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
