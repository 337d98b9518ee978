/*
 * Every process goes through launch::run, either as a program with arguments or as a function body
 * run in a child. runTimed turns a nonzero exit status into an exception, while inChild hands the
 * status back for its caller to judge. sameBytes and writeCache build on inChild and have only
 * that status as an answer, so 0 stands for equal or written.
 */
#include "runs.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>

namespace qrv::bench {

using launch::Launch;
using launch::RunResult;

std::string scratchDir() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

RunResult runTimed(const std::vector<std::string>& args, int onlyProcessor) {
    Launch launch;
    // at() throws on an empty list, before begin() + 1 could step past its end.
    launch.program = args.at(0);
    launch.args.assign(args.begin() + 1, args.end());
    launch.onlyProcessor = onlyProcessor;
    RunResult run = qrv::launch::run(launch);
    if (run.exitStatus != 0) {
        throw std::runtime_error(args[0] + " failed with status " + std::to_string(run.exitStatus) +
                                 ": " + run.err);
    }
    return run;
}

int inChild(std::function<int()> work) {
    // Text still buffered here would be copied into the child and printed twice.
    std::fflush(stdout);
    Launch launch;
    launch.body = [&work] {
        // Stays 1 when work throws, so an exception reads as failure.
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

// A file that can't be opened counts as different.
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
                   // Files of exactly 1 MiB match in full, then read 0 bytes and end here; eof()
                   // tells the end from a read error.
                   if (got < static_cast<std::streamsize>(kBlock)) {
                       return fa.eof() && fb.eof() ? 0 : 1;
                   }
               }
           }) == 0;
}

std::uint64_t writeCache(const std::string& path,
                         const std::function<builder::CacheScene()>& scene) {
    if (inChild([&] {
            builder::writeFile(path, builder::buildCache(scene()).bytes);
            return 0;
        }) != 0) {
        throw std::runtime_error("could not write " + path);
    }
    // Opened at its end, so tellg() gives the size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return static_cast<std::uint64_t>(file.tellg());
}

}  // namespace qrv::bench
