/*
 * Turns measured machine rates and a shape's amounts of work into a time bound in seconds.
 * measureRates runs the rate program and picks its rates out of the printed figures, limitOf
 * divides each amount by its rate, and describe formats the terms beside the counts behind them.
 * Names are looked up through figure, which throws on a missing one, so an absent rate or count
 * does not pass as zero.
 */
#include "limit.h"

#include <cstdio>

namespace qrv::bench {

namespace {

// the bytes of a corner normal copied out, three float32
constexpr double kNormalBytes = 12;

}  // namespace

Rates measureRates(const Options& options) {
    std::vector<std::string> args{QRV_RATES};
    if (options.quick) {
        args.emplace_back("--quick");
    }
    args.push_back(options.dir);
    const Figures figures = readFigures(runTimed(args, options.oneProcessor).out);
    Rates rates;
    rates.memcpy = figure(figures, "memcpy");
    rates.cachedCopy = figure(figures, "copy_cached");
    rates.murmur = figure(figures, "murmur");
    rates.write = figure(figures, "write");
    rates.posePoint = figure(figures, "pose_point");
    rates.poseNormal = figure(figures, "pose_normal");
    std::printf(
        "rates on CPU %s: memcpy %.1f GB/s (%.1f GB/s in the caches), MurmurHash3 %.1f GB/s, "
        "fresh pages in %s %.2f GB/s, posing %.0f M points/s, %.0f M normals/s\n",
        processorList(options.oneProcessor).c_str(), rates.memcpy / 1e9, rates.cachedCopy / 1e9,
        rates.murmur / 1e9, options.dir.c_str(), rates.write / 1e9, rates.posePoint / 1e6,
        rates.poseNormal / 1e6);
    std::fflush(stdout);
    return rates;
}

Limit limitOf(const Rates& rates, const Work& work) {
    Limit limit;
    // The rates must be nonzero: a default Rates holds zeros, and dividing by them gives infinity
    // or NaN, not an error.
    limit.read = work.cacheBytes / rates.memcpy;
    limit.write = work.archiveBytes / rates.write;
    limit.hash = figure(work.handed, "handed_bytes") / rates.murmur;
    // Copied normals are a count set against a byte rate, so they are turned into bytes first:
    // 1,000,000 corners are 12 MB, or 0.001 s at 12 GB/s.
    limit.posing = figure(work.handed, "posed_points") / rates.posePoint +
                   figure(work.handed, "posed_normals") / rates.poseNormal +
                   figure(work.handed, "spread_normals") * kNormalBytes / rates.cachedCopy;
    return limit;
}

std::string describe(const Limit& limit, const Work& work) {
    char text[320];
    std::snprintf(
        text, sizeof text,
        "%.4f s = read %.4f + write %.4f + hash %.4f + posing %.4f (handed over %.1f MB; "
        "posed %.2f M points, %.2f M normals, copied out to %.2f M corners)",
        limit.seconds(), limit.read, limit.write, limit.hash, limit.posing,
        figure(work.handed, "handed_bytes") / 1e6, figure(work.handed, "posed_points") / 1e6,
        figure(work.handed, "posed_normals") / 1e6, figure(work.handed, "spread_normals") / 1e6);
    return text;
}

}  // namespace qrv::bench
