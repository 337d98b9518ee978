// Export benchmark: for each shape, writes a cache with the cache builder, then
// runs in turn the exporter as a user runs it and three library floors
// (qrv_bench_floor: the same archive written by the archive library alone,
// timed on the library's work only): the buffered floor, full samples through
// the export's own buffered file stream; the path floor, full samples through
// the library's path-based writer; and the changed-only floor, the buffered
// stream given after each mesh's first sample only what changed. Then the
// export, the buffered and the changed-only floor on one processor. Checks
// that the four archives are the same bytes. Prints median times, the median
// ratios over the runs (with their spread) of wall time and of processor time
// (user and system), minor page faults, peak resident sizes and throughput.
// Figures are printed, never asserted. With --caches it only writes the
// chosen shapes' caches (qrv_bench_SHAPE.bin in the scratch folder), for
// profiling by hand. --exporter runs another exporter than the build's. With
// --against OTHER it runs, for each shape, the exporter and the exporter OTHER
// in pairs instead (another build of it: the
// statically linked one, or yesterday's), checks that they write the same
// bytes, and prints the paired ratios OTHER / build. --scale measures what an
// archive costs as it grows: the peak resident size of the export and of the
// buffered and changed-only floors over N meshes of 100 points x 3,601
// samples (turning, and moving without turning), fitted to a line whose slope
// is the cost of one more mesh sample; and one mesh with G material groups,
// whose processor time and peak resident size per group are the slopes over G.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cache_builder.h"
#include "launcher.h"

namespace {

using namespace qrv::builder;

using qrv::PoseMatrix;
using qrv::launch::Launch;
using qrv::launch::RunResult;

// Runs a program with standard output captured, on processor `onlyProcessor`
// alone when it is set; the run fails the benchmark unless it succeeds.
RunResult runTimed(const std::vector<std::string>& args, int onlyProcessor = -1) {
    Launch launch;
    launch.program = args.at(0);
    launch.args.assign(args.begin() + 1, args.end());
    launch.onlyProcessor = onlyProcessor;
    const RunResult run = qrv::launch::run(launch);
    if (run.exitStatus != 0) {
        throw std::runtime_error(args[0] + " failed with status " + std::to_string(run.exitStatus) +
                                 ": " + run.err);
    }
    return run;
}

// Runs `work` in a child process, so that the memory it takes (building a
// large cache, comparing archives) never inflates this process: a forked
// child's peak resident size counts what it inherited before its exec.
int inChild(std::function<int()> work) {
    std::fflush(stdout);
    Launch launch;
    launch.body = [&work] {
        int code = 1;
        try {
            code = work();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s\n", failure.what());
        }
        std::fflush(stdout);
        return code;
    };
    launch.out = qrv::launch::Stream::kDescriptor;
    launch.outDescriptor = STDOUT_FILENO;
    launch.err = qrv::launch::Stream::kDescriptor;
    launch.errDescriptor = STDERR_FILENO;
    return qrv::launch::run(launch).exitStatus;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Compared a block at a time: archives of some shapes take gigabytes.
bool sameBytes(const std::string& a, const std::string& b) {
    return inChild([&] {
               std::ifstream fa(a, std::ios::binary);
               std::ifstream fb(b, std::ios::binary);
               if (!fa || !fb) {
                   return 1;
               }
               constexpr std::size_t kBlock = std::size_t{1} << 20;
               std::vector<char> blockA(kBlock);
               std::vector<char> blockB(kBlock);
               while (true) {
                   fa.read(blockA.data(), static_cast<std::streamsize>(kBlock));
                   fb.read(blockB.data(), static_cast<std::streamsize>(kBlock));
                   const std::streamsize got = fa.gcount();
                   if (got != fb.gcount() || std::memcmp(blockA.data(), blockB.data(),
                                                         static_cast<std::size_t>(got)) != 0) {
                       return 1;
                   }
                   if (got < static_cast<std::streamsize>(kBlock)) {
                       return fa.eof() && fb.eof() ? 0 : 1;
                   }
               }
           }) == 0;
}

// Writes the cache of `scene` (and returns its size) from a child process.
std::uint64_t writeCache(const std::string& path, const std::function<CacheScene()>& scene) {
    if (inChild([&] {
            writeFile(path, buildCache(scene()).bytes);
            return 0;
        }) != 0) {
        throw std::runtime_error("could not write " + path);
    }
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return static_cast<std::uint64_t>(file.tellg());
}

// A grid of quads turned and moved by every pose. Each mesh of a shape gets
// its own phase, so that no two meshes share array samples: the library
// stores an array that repeats an earlier one only once, and identical meshes
// would make its work unrealistically small.
MeshScene wavedGrid(const std::string& name, std::uint32_t columns, std::uint32_t rows,
                    std::vector<PoseMatrix> poses) {
    MeshScene mesh = gridMesh(name, columns, rows);
    // a gently waved surface with smooth shading: each corner carries its
    // vertex's normal, as caches of smooth meshes do
    for (std::size_t c = 0; c < mesh.faceIndices.size(); ++c) {
        const Imath::V3d& p = mesh.restPositions[static_cast<std::size_t>(mesh.faceIndices[c])];
        const Imath::V3d normal =
            Imath::V3d(-0.1 * std::cos(p.x) * std::cos(p.y), 0.1 * std::sin(p.x) * std::sin(p.y), 1)
                .normalized();
        mesh.normals[c] = Imath::V3f(static_cast<float>(normal.x), static_cast<float>(normal.y),
                                     static_cast<float>(normal.z));
    }
    for (Imath::V3d& p : mesh.restPositions) {
        p.z = 0.1 * std::sin(p.x) * std::cos(p.y);
    }
    mesh.materialNames = {"even", "odd", "unused"};
    for (std::size_t f = 0; f < mesh.faceMaterialIds.size(); ++f) {
        mesh.faceMaterialIds[f] = static_cast<std::uint32_t>(f % 2);
    }
    mesh.poses = std::move(poses);
    return mesh;
}

MeshScene animatedGrid(const std::string& name, std::uint32_t columns, std::uint32_t rows,
                       std::uint32_t samples, std::uint32_t phase = 0) {
    return wavedGrid(name, columns, rows, turningPoses(samples, phase));
}

// A rigid piece that falls, turning, for the first tenth of the samples and
// then lies still: every later sample repeats the last moving pose bit for
// bit. Each piece lands at its own place and angle, so no two pieces share
// posed arrays.
std::vector<PoseMatrix> settlingPoses(std::uint32_t samples, std::uint32_t piece) {
    const std::uint32_t moving = std::max<std::uint32_t>(1, samples / 10);
    // laid out in rows of 32
    const std::uint32_t column = piece % 32;
    const std::uint32_t row = piece / 32;
    const double x = 3.0 * column;
    const double y = 3.0 * row;
    std::vector<PoseMatrix> poses;
    for (std::uint32_t s = 0; s < moving; ++s) {
        const double t = static_cast<double>(s) / moving;
        poses.push_back(rotateZTranslatePose(1.5 * t + 0.37 * piece, x + 0.5 * t, y - 0.25 * t,
                                             4.0 * (1 - t * t)));
    }
    while (poses.size() < samples) {
        poses.push_back(poses.back());
    }
    return poses;
}

// A mesh that slides without turning: every pose has the same linear block,
// bit for bit, and a translation of its own.
std::vector<PoseMatrix> slidingPoses(std::uint32_t samples, std::uint32_t phase) {
    std::vector<PoseMatrix> poses;
    for (std::uint32_t s = 0; s < samples; ++s) {
        const double t = static_cast<double>(s) / samples + 0.001 * phase;
        poses.push_back(rotateZTranslatePose(0.3, 2 * t, -t, 0.25));
    }
    return poses;
}

// A torus of `rings` x `sides` quads, every corner's normal the same: a large
// single mesh whose corner normals the export poses once per sample.
MeshScene torus(const std::string& name, std::uint32_t rings, std::uint32_t sides,
                std::uint32_t samples) {
    MeshScene mesh;
    mesh.name = name;
    const double tau = 6.283185307179586;
    for (std::uint32_t r = 0; r < rings; ++r) {
        for (std::uint32_t s = 0; s < sides; ++s) {
            const double u = tau * r / rings;
            const double v = tau * s / sides;
            const double radius = 3.0 + std::cos(v);
            mesh.restPositions.emplace_back(radius * std::cos(u), radius * std::sin(u),
                                            std::sin(v));
        }
    }
    const auto vertex = [&](std::uint32_t r, std::uint32_t s) {
        return static_cast<std::int32_t>(r % rings * sides + s % sides);
    };
    for (std::uint32_t r = 0; r < rings; ++r) {
        for (std::uint32_t s = 0; s < sides; ++s) {
            mesh.faceCounts.push_back(4);
            for (const std::int32_t v :
                 {vertex(r, s), vertex(r + 1, s), vertex(r + 1, s + 1), vertex(r, s + 1)}) {
                mesh.faceIndices.push_back(v);
                mesh.uvs.emplace_back(static_cast<float>(r) / static_cast<float>(rings),
                                      static_cast<float>(s) / static_cast<float>(sides));
                mesh.normals.emplace_back(0.0f, 0.0f, 1.0f);
            }
            mesh.faceMaterialIds.push_back((r + s) % 2);
        }
    }
    mesh.materialNames = {"even", "odd"};
    for (std::uint32_t s = 0; s < samples; ++s) {
        const double t = static_cast<double>(s) / samples;
        mesh.poses.push_back(rotateZTranslatePose(tau * t, t, -t, 0.25));
    }
    return mesh;
}

struct Shape {
    std::string name;
    std::string description;
    std::function<CacheScene()> scene;
    std::uint64_t meshSamples = 0;
};

// The poses of mesh `mesh` of a shape: turningPoses, settlingPoses or
// slidingPoses.
using PoseMaker = std::vector<PoseMatrix> (*)(std::uint32_t samples, std::uint32_t mesh);

Shape shape(const std::string& name, const std::string& description, std::uint32_t columns,
            std::uint32_t rows, std::uint32_t samples, std::uint32_t meshes,
            PoseMaker poses = turningPoses) {
    Shape s{name, description, nullptr, std::uint64_t{samples} * meshes};
    s.scene = [=] {
        CacheScene scene;
        scene.fps = 24;
        scene.poseCount = samples;
        scene.axisMode = 1;
        for (std::uint32_t m = 0; m < meshes; ++m) {
            scene.meshes.push_back(
                wavedGrid("mesh_" + std::to_string(m), columns, rows, poses(samples, m)));
        }
        return scene;
    };
    return s;
}

std::vector<Shape> shapes(bool quick) {
    if (quick) {
        return {shape("S1", "tiny: 100 points, 24 samples, 3 meshes", 9, 9, 24, 3),
                shape("S4", "tiny: 20 points, 1 sample, 50 meshes", 4, 3, 1, 50),
                shape("S7", "tiny settling: 100 points, 40 samples (4 moving), 4 pieces", 9, 9, 40,
                      4, settlingPoses),
                shape("S8", "tiny sliding: 100 points, 12 samples, translation only, 1 mesh", 9, 9,
                      12, 1, slidingPoses)};
    }
    // points per mesh: (columns + 1) * (rows + 1)
    return {shape("S1", "10,000 points (quads), 240 samples, 10 meshes", 99, 99, 240, 10),
            shape("S2", "1,000,000 points (quads), 48 samples, 1 mesh", 999, 999, 48, 1),
            shape("S3", "100 points, 3,601 samples, 100 meshes", 9, 9, 3601, 100),
            shape("S4", "20 points, 1 sample, 10,000 meshes", 4, 3, 1, 10000),
            shape("S7", "settling: 1,024 points, 600 samples (60 moving, then at rest), 250 pieces",
                  31, 31, 600, 250, settlingPoses),
            shape("S8", "1,000,000 points (quads), 48 samples, translation only, 1 mesh", 999, 999,
                  48, 1, slidingPoses),
            Shape{"S6", "250,000 points (quad torus), 24 samples, 1 mesh",
                  [] {
                      CacheScene scene;
                      scene.fps = 24;
                      scene.poseCount = 24;
                      scene.axisMode = 1;
                      scene.meshes = {torus("torus", 500, 500, 24)};
                      return scene;
                  },
                  24}};
}

struct Options {
    bool quick = false;
    bool scale = false;
    int runs = 7;
    std::string dir;
    bool memory = false;
    bool cachesOnly = false;              // write the shapes' caches for profiling, run nothing
    std::vector<std::string> only;        // shapes to run; all when empty
    std::string exporter = QRV_EXPORTER;  // the exporter measured: the build's, or another
    std::string against;                  // another exporter to pair with it
};

std::string scratchDir() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

// What one program did over the runs of a shape.
struct Side {
    std::vector<double> seconds;     // the export's wall time, or a floor's timed library work
    std::vector<double> cpuSeconds;  // user and system time of the same
    std::vector<double> faults;      // minor page faults of the whole process
    long peakKb = 0;

    void add(const RunResult& run, double timed, double cpuTimed) {
        seconds.push_back(timed);
        cpuSeconds.push_back(cpuTimed);
        faults.push_back(static_cast<double>(run.minorFaults));
        peakKb = std::max(peakKb, run.peakKb);
    }
};

// Run r of `a` ran right before run r of `b`, so each pair saw one machine
// speed; the median of the pairs' ratios is steadier than the ratio of the
// medians on a shared machine. Printed with the smallest and largest ratio.
std::string pairedRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < a.size(); ++r) {
        if (b[r] <= 0) {
            return "n/a";  // too little to measure
        }
        ratios.push_back(a[r] / b[r]);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", median(ratios),
                  *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    return text;
}

std::string pairedRatio(const Side& a, const Side& b) { return pairedRatio(a.seconds, b.seconds); }

std::string pairedCpuRatio(const Side& a, const Side& b) {
    return pairedRatio(a.cpuSeconds, b.cpuSeconds);
}

// A floor prints its timed wall seconds and the processor seconds of the
// same work.
void addFloorRun(Side& side, const RunResult& run) {
    char* rest = nullptr;
    const double seconds = std::strtod(run.out.c_str(), &rest);
    side.add(run, seconds, std::strtod(rest, nullptr));
}

// One of the library floors, run with `flag` (none for the path floor).
struct Floor {
    Floor(std::string name_, std::string flag_, std::string archivePath_, bool oneCore_)
        : name(std::move(name_)),
          flag(std::move(flag_)),
          archivePath(std::move(archivePath_)),
          oneCore(oneCore_) {}

    std::string name;
    std::string flag;
    std::string archivePath;
    bool oneCore;  // run again on one processor
    Side side;
    Side oneCoreSide;
    bool identical = false;

    RunResult run(const std::string& cachePath, int onlyProcessor = -1) const {
        std::vector<std::string> args{QRV_FLOOR};
        if (!flag.empty()) {
            args.push_back(flag);
        }
        args.push_back(cachePath);
        args.push_back(archivePath);
        // each run writes a new file: truncating the last run's archive
        // (gigabytes on some shapes) would be timed
        unlink(archivePath.c_str());
        return runTimed(args, onlyProcessor);
    }
};

// What the runs of a shape measured.
struct ShapeRuns {
    Side exported;
    Side exportedOneCore;
    std::vector<Floor> floors;  // buffered, path, changed
};

// The export as a user runs it and the three floors, in turn; then the export
// and the buffered and changed-only floors on one processor. Each floor's
// archive is compared with the export's after the first run, and removed
// after every run, so that no more than two archives are on the scratch file
// system at once.
ShapeRuns runShape(const std::string& prefix, const Options& options) {
    const std::string cachePath = prefix + ".bin";
    const std::string exportPath = prefix + ".abc";
    ShapeRuns runs{{},
                   {},
                   {{"buffered", "--buffered", prefix + "_buffered.abc", true},
                    {"path", "", prefix + "_path.abc", false},
                    {"changed", "--changed", prefix + "_changed.abc", true}}};
    const auto runExport = [&](int onlyProcessor) {
        unlink(exportPath.c_str());
        return runTimed({options.exporter, cachePath, exportPath}, onlyProcessor);
    };
    for (int r = 0; r < options.runs; ++r) {
        const RunResult run = runExport(-1);
        runs.exported.add(run, run.seconds, run.cpuSeconds);
        for (Floor& floor : runs.floors) {
            addFloorRun(floor.side, floor.run(cachePath));
            if (r == 0) {
                floor.identical = sameBytes(exportPath, floor.archivePath);
            }
            unlink(floor.archivePath.c_str());
        }
    }
    for (int r = 0; r < options.runs; ++r) {
        const RunResult run = runExport(0);
        runs.exportedOneCore.add(run, run.seconds, run.cpuSeconds);
        for (Floor& floor : runs.floors) {
            if (floor.oneCore) {
                addFloorRun(floor.oneCoreSide, floor.run(cachePath, 0));
                unlink(floor.archivePath.c_str());
            }
        }
    }
    return runs;
}

void printShape(const Shape& s, std::uint64_t cacheBytes, const ShapeRuns& runs) {
    const Side& exported = runs.exported;
    const Side& oneCore = runs.exportedOneCore;
    const Floor& buffered = runs.floors[0];
    const Floor& path = runs.floors[1];
    const Floor& changed = runs.floors[2];
    std::string archives;
    for (const Floor& floor : runs.floors) {
        if (!floor.identical) {
            archives += (archives.empty() ? "DIFFER: " : ", ") + floor.name;
        }
    }
    const double exportMedian = median(exported.seconds);
    std::printf("%-3s %s: %.1f MB cache, %.1f MB/s, %.0f mesh samples/s, archives %s\n",
                s.name.c_str(), s.description.c_str(), static_cast<double>(cacheBytes) / 1e6,
                static_cast<double>(cacheBytes) / 1e6 / exportMedian,
                static_cast<double>(s.meshSamples) / exportMedian,
                archives.empty() ? "identical" : archives.c_str());
    // the medians of `field` (wall or processor seconds) of every side
    const auto medians = [&](const char* what, std::vector<double> Side::*field) {
        std::printf(
            "    median %s: export %.3f, buffered floor %.3f, path floor %.3f, changed floor "
            "%.3f; one core: export %.3f, buffered floor %.3f, changed floor %.3f\n",
            what, median(exported.*field), median(buffered.side.*field), median(path.side.*field),
            median(changed.side.*field), median(oneCore.*field),
            median(buffered.oneCoreSide.*field), median(changed.oneCoreSide.*field));
    };
    medians("s", &Side::seconds);
    medians("cpu s", &Side::cpuSeconds);
    const auto ratios = [&](const char* what, std::vector<double> Side::*field) {
        std::printf(
            "    %s export/buffered %s, export/path %s, export/changed %s; one core "
            "export/buffered %s, export/changed %s\n",
            what, pairedRatio(exported.*field, buffered.side.*field).c_str(),
            pairedRatio(exported.*field, path.side.*field).c_str(),
            pairedRatio(exported.*field, changed.side.*field).c_str(),
            pairedRatio(oneCore.*field, buffered.oneCoreSide.*field).c_str(),
            pairedRatio(oneCore.*field, changed.oneCoreSide.*field).c_str());
    };
    ratios("wall:", &Side::seconds);
    ratios("cpu: ", &Side::cpuSeconds);
    std::printf(
        "    minor faults: export %.0f, buffered %.0f, path %.0f, changed %.0f; peak RSS "
        "MB: export %.1f, buffered %.1f, path %.1f, changed %.1f\n",
        median(exported.faults), median(buffered.side.faults), median(path.side.faults),
        median(changed.side.faults), static_cast<double>(exported.peakKb) / 1024,
        static_cast<double>(buffered.side.peakKb) / 1024,
        static_cast<double>(path.side.peakKb) / 1024,
        static_cast<double>(changed.side.peakKb) / 1024);
    std::fflush(stdout);
}

void benchShape(const Shape& s, const Options& options) {
    const std::string prefix = options.dir + "/qrv_bench_" + s.name;
    const std::uint64_t cacheBytes = writeCache(prefix + ".bin", s.scene);
    printShape(s, cacheBytes, runShape(prefix, options));
    unlink((prefix + ".bin").c_str());
    if (s.name != "S2") {
        unlink((prefix + ".abc").c_str());
    }
}

// The exporter and options.against in turn, each pair on one machine
// speed, on two processors and then on one.
void benchAgainst(const Shape& s, const Options& options) {
    const std::string prefix = options.dir + "/qrv_bench_" + s.name;
    const std::string cachePath = prefix + ".bin";
    const std::string paths[] = {prefix + ".abc", prefix + "_other.abc"};
    const std::string exporters[] = {options.exporter, options.against};
    writeCache(cachePath, s.scene);
    for (const int onlyProcessor : {-1, 0}) {
        Side sides[2];
        bool identical = true;
        for (int r = 0; r < options.runs; ++r) {
            for (int e = 0; e < 2; ++e) {
                unlink(paths[e].c_str());
                const RunResult run = runTimed({exporters[e], cachePath, paths[e]}, onlyProcessor);
                sides[e].add(run, run.seconds, run.cpuSeconds);
            }
            identical = identical && (r > 0 || sameBytes(paths[0], paths[1]));
        }
        std::printf(
            "%-3s %s%s: median s %.3f / %.3f, other/build wall %s, cpu %s; peak RSS MB "
            "%.1f / %.1f; archives %s\n",
            s.name.c_str(), s.description.c_str(), onlyProcessor < 0 ? "" : ", one core",
            median(sides[0].seconds), median(sides[1].seconds),
            pairedRatio(sides[1], sides[0]).c_str(), pairedCpuRatio(sides[1], sides[0]).c_str(),
            static_cast<double>(sides[0].peakKb) / 1024,
            static_cast<double>(sides[1].peakKb) / 1024, identical ? "identical" : "DIFFER");
        std::fflush(stdout);
    }
    for (const std::string& path : paths) {
        unlink(path.c_str());
    }
    unlink(cachePath.c_str());
}

// --inspect of the large mesh's archive and of a 2-sample archive of the same
// mesh: only the first and last samples are read, so the times should match.
void benchInspect(const Options& options) {
    const std::string many = options.dir + "/qrv_bench_S2.abc";
    if (access(many.c_str(), R_OK) != 0) {
        return;
    }
    Shape two = shape("S5", "", 999, 999, 2, 1);
    const std::string cachePath = options.dir + "/qrv_bench_S5.bin";
    const std::string twoPath = options.dir + "/qrv_bench_S5.abc";
    writeCache(cachePath, two.scene);
    runTimed({options.exporter, cachePath, twoPath});
    Side manySamples;
    Side twoSamples;
    for (int r = 0; r < options.runs; ++r) {
        const RunResult manyRun = runTimed({options.exporter, "--inspect", many});
        manySamples.add(manyRun, manyRun.seconds, manyRun.cpuSeconds);
        const RunResult twoRun = runTimed({options.exporter, "--inspect", twoPath});
        twoSamples.add(twoRun, twoRun.seconds, twoRun.cpuSeconds);
    }
    std::printf(
        "S5  --inspect, 1,000,000 points: 48 samples %.3f s, 2 samples %.3f s, "
        "48/2 %s\n",
        median(manySamples.seconds), median(twoSamples.seconds),
        pairedRatio(manySamples, twoSamples).c_str());
    unlink(cachePath.c_str());
    unlink(twoPath.c_str());
    unlink(many.c_str());
}

// The least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        sx += x[k];
        sy += y[k];
        sxx += x[k] * x[k];
        sxy += x[k] * y[k];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The median peak resident size, in bytes, of `runs` runs of `args`.
double medianPeakBytes(const std::vector<std::string>& args, const std::string& archivePath,
                       int runs) {
    std::vector<double> peaks;
    for (int r = 0; r < runs; ++r) {
        unlink(archivePath.c_str());
        peaks.push_back(static_cast<double>(runTimed(args).peakKb) * 1024);
    }
    unlink(archivePath.c_str());
    return median(peaks);
}

// Peak resident size over the number of mesh samples: N meshes of 100 points
// (a 9 x 9 grid) with `samples` samples each, turning or only moving. The
// slope is what one more mesh sample costs until the archive is closed: the
// archive library keeps an entry for every distinct array sample it wrote.
void benchScaleSamples(const Options& options) {
    const std::uint32_t samples = options.quick ? 200 : 3601;
    const std::vector<std::uint32_t> meshCounts =
        options.quick ? std::vector<std::uint32_t>{2, 4}
                      : std::vector<std::uint32_t>{25, 50, 100, 200};
    const std::string cachePath = options.dir + "/qrv_bench_scale.bin";
    const std::string archivePath = options.dir + "/qrv_bench_scale.abc";
    const struct {
        const char* name;
        PoseMaker poses;
    } kinds[] = {{"turning every sample", turningPoses}, {"translation only", slidingPoses}};
    for (const auto& kind : kinds) {
        std::vector<double> meshSamples;
        std::vector<double> peaks[3];  // export, buffered floor, changed-only floor
        std::string row;
        for (const std::uint32_t meshes : meshCounts) {
            writeCache(cachePath, shape("", "", 9, 9, samples, meshes, kind.poses).scene);
            meshSamples.push_back(static_cast<double>(meshes) * samples);
            peaks[0].push_back(medianPeakBytes({options.exporter, cachePath, archivePath},
                                               archivePath, options.runs));
            peaks[1].push_back(medianPeakBytes({QRV_FLOOR, "--buffered", cachePath, archivePath},
                                               archivePath, options.runs));
            peaks[2].push_back(medianPeakBytes({QRV_FLOOR, "--changed", cachePath, archivePath},
                                               archivePath, options.runs));
            char cell[96];
            std::snprintf(cell, sizeof cell, "%s%u: %.1f", row.empty() ? "" : ", ", meshes,
                          peaks[0].back() / 1048576);
            row += cell;
        }
        std::printf(
            "X1  %u samples of 100 points, %s: export peak MiB by meshes %s; per mesh sample: "
            "export %.0f B, buffered floor %.0f B, changed-only floor %.0f B\n",
            samples, kind.name, row.c_str(), slope(meshSamples, peaks[0]),
            slope(meshSamples, peaks[1]), slope(meshSamples, peaks[2]));
        std::fflush(stdout);
    }
    unlink(cachePath.c_str());
}

// One mesh of 100,489 faces with G material groups (group g holds faces g,
// g + G, g + 2G, ...), one sample: processor time and peak resident size per
// group, as slopes over G.
void benchScaleGroups(const Options& options) {
    const std::vector<std::uint32_t> groupCounts =
        options.quick ? std::vector<std::uint32_t>{100, 1000}
                      : std::vector<std::uint32_t>{1000, 10000, 50000, 100000};
    const std::string cachePath = options.dir + "/qrv_bench_groups.bin";
    const std::string archivePath = options.dir + "/qrv_bench_groups.abc";
    std::vector<double> groups;
    std::vector<double> cpu;
    std::vector<double> peaks;
    std::string row;
    for (const std::uint32_t count : groupCounts) {
        writeCache(cachePath, [count] {
            CacheScene scene;
            MeshScene mesh = wavedGrid("groups", 317, 317, {identityPose()});
            mesh.materialNames.clear();
            for (std::uint32_t g = 0; g < count; ++g) {
                mesh.materialNames.push_back("material_name_" + std::to_string(g));
            }
            for (std::size_t f = 0; f < mesh.faceMaterialIds.size(); ++f) {
                mesh.faceMaterialIds[f] = static_cast<std::uint32_t>(f % count);
            }
            scene.meshes = {mesh};
            return scene;
        });
        std::vector<double> seconds;
        std::vector<double> peak;
        for (int r = 0; r < options.runs; ++r) {
            unlink(archivePath.c_str());
            const RunResult run = runTimed({options.exporter, cachePath, archivePath});
            seconds.push_back(run.cpuSeconds);
            peak.push_back(static_cast<double>(run.peakKb) * 1024);
        }
        groups.push_back(count);
        cpu.push_back(median(seconds));
        peaks.push_back(median(peak));
        char cell[96];
        std::snprintf(cell, sizeof cell, "%s%u: %.2f s %.1f MiB", row.empty() ? "" : ", ", count,
                      cpu.back(), peaks.back() / 1048576);
        row += cell;
    }
    std::printf("X2  one mesh, 100,489 faces, G material groups: %s; per group %.1f us, %.0f B\n",
                row.c_str(), slope(groups, cpu) * 1e6, slope(groups, peaks));
    std::fflush(stdout);
    unlink(cachePath.c_str());
    unlink(archivePath.c_str());
}

// Peak resident size of the export against the memory model: record arrays,
// 24 bytes a point, 4 + 4 a face, 4 + 8 + 12 a corner; posed buffers 12 a
// point and 12 a corner.
void benchMemory(const Options& options) {
    // 2,000,810 points, 1,997,982 quads, 7,991,928 corners
    const std::uint32_t columns = 1413;
    const std::uint32_t rows = 1414;
    const double v = (columns + 1.0) * (rows + 1.0);
    const double f = static_cast<double>(columns) * rows;
    const double i = 4 * f;
    const std::string cachePath = options.dir + "/qrv_bench_memory.bin";
    const std::string archivePath = options.dir + "/qrv_bench_memory.abc";
    writeCache(cachePath, [&] {
        CacheScene scene;
        scene.poseCount = 3;
        scene.meshes = {animatedGrid("big", columns, rows, 3), triangleMesh("small")};
        return scene;
    });
    // with two processors a second sample is posed while one is written
    const RunResult large = runTimed({options.exporter, cachePath, archivePath});
    const RunResult oneCore = runTimed({options.exporter, cachePath, archivePath}, 0);
    std::printf(
        "M1  largest mesh %.0f points, %.0f faces, %.0f corners: peak %.1f MB, model "
        "48V + 8F + 48I = %.1f MB; one core: peak %.1f MB, model 36V + 8F + 36I = "
        "%.1f MB\n",
        v, f, i, static_cast<double>(large.peakKb) / 1024, (48 * v + 8 * f + 48 * i) / 1048576,
        static_cast<double>(oneCore.peakKb) / 1024, (36 * v + 8 * f + 36 * i) / 1048576);

    // the largest counts the limits allow, and nothing behind them
    CacheScene hostile;
    MeshScene empty;
    empty.name = "x";
    empty.vertexCount = 20000000;
    empty.faceCount = 30000000;
    empty.indexCount = 33333333;
    hostile.meshes = {empty};
    std::string bytes = buildCache(hostile).bytes;
    bytes.resize(100, '\0');
    writeFile(cachePath, bytes);
    Launch refused;
    refused.program = options.exporter;
    refused.args = {cachePath, archivePath};
    refused.err = qrv::launch::Stream::kNull;
    const RunResult run = qrv::launch::run(refused);
    std::printf("M2  100-byte cache declaring the largest counts: peak %.1f MB (exit status %d)\n",
                static_cast<double>(run.peakKb) / 1024, run.exitStatus);
    unlink(cachePath.c_str());
    unlink(archivePath.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.dir = scratchDir();
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--quick") {
            options.quick = true;
            options.runs = 1;
        } else if (arg == "--scale") {
            options.scale = true;
        } else if (arg == "--memory") {
            options.memory = true;
        } else if (arg == "--caches") {
            options.cachesOnly = true;
        } else if (arg == "--runs" && a + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--dir" && a + 1 < argc) {
            options.dir = argv[++a];
        } else if (arg == "--shape" && a + 1 < argc) {
            options.only.push_back(argv[++a]);
        } else if (arg == "--exporter" && a + 1 < argc) {
            options.exporter = argv[++a];
        } else if (arg == "--against" && a + 1 < argc) {
            options.against = argv[++a];
        } else {
            std::fprintf(
                stderr,
                "Usage: qrv_bench [--quick] [--memory] [--scale] [--caches] [--runs N] "
                "[--dir DIR] [--shape S1 ...] [--exporter EXPORTER] [--against EXPORTER]\n");
            return 1;
        }
    }
    try {
        if (options.memory) {
            benchMemory(options);
            return 0;
        }
        if (options.scale) {
            benchScaleSamples(options);
            benchScaleGroups(options);
            return 0;
        }
        const auto chosen = [&](const std::string& name) {
            return options.only.empty() ||
                   std::find(options.only.begin(), options.only.end(), name) != options.only.end();
        };
        for (const Shape& s : shapes(options.quick)) {
            if (!chosen(s.name)) {
                continue;
            }
            if (options.cachesOnly) {
                const std::string path = options.dir + "/qrv_bench_" + s.name + ".bin";
                writeCache(path, s.scene);
                std::printf("%s\n", path.c_str());
            } else if (!options.against.empty()) {
                benchAgainst(s, options);
            } else {
                benchShape(s, options);
            }
        }
        if (!options.quick && !options.cachesOnly && options.against.empty() && chosen("S5")) {
            benchInspect(options);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
