/*
 * Starts programs pinned to processors, turns their printed output into named figures, and moves
 * memory-hungry work into child processes. runTimed and runTogether both build their launches with
 * timedLaunch and pass the results through succeeded, so a nonzero exit status becomes an
 * exception. Callers hand the captured output to readFigures and look values up with figure.
 * writeCache builds its scene through inChild, while fileDigest stays in this process and reads in
 * blocks.
 */
#include "runs.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace qrv::bench {

using launch::Launch;
using launch::RunResult;

std::string scratchDir() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

std::vector<int> allowedProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        throw std::runtime_error("sched_getaffinity failed");
    }
    std::vector<int> processors;
    for (int p = 0; p < CPU_SETSIZE; ++p) {
        if (CPU_ISSET(static_cast<std::size_t>(p), &allowed)) {
            processors.push_back(p);
        }
    }
    return processors;
}

std::string processorList(const std::vector<int>& processors) {
    std::string list;
    for (const int p : processors) {
        list += (list.empty() ? "" : ",") + std::to_string(p);
    }
    return list;
}

namespace {

Launch timedLaunch(const std::vector<std::string>& args, const std::vector<int>& processors) {
    Launch launch;
    // at() throws on an empty command, before begin() + 1 could step past the end.
    launch.program = args.at(0);
    launch.args.assign(args.begin() + 1, args.end());
    launch.processors = processors;
    return launch;
}

RunResult succeeded(const std::vector<std::string>& args, RunResult run) {
    if (run.exitStatus != 0) {
        throw std::runtime_error(args[0] + " failed with status " + std::to_string(run.exitStatus) +
                                 ": " + run.err);
    }
    return run;
}

}  // namespace

RunResult runTimed(const std::vector<std::string>& args, const std::vector<int>& processors) {
    return succeeded(args, qrv::launch::run(timedLaunch(args, processors)));
}

std::vector<RunResult> runTogether(const std::vector<std::vector<std::string>>& commands,
                                   const std::vector<int>& processors, double& seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    std::vector<std::unique_ptr<launch::Process>> started;
    for (std::size_t k = 0; k < commands.size(); ++k) {
        // Each command needs its own entry in processors; at() throws when the list is shorter.
        started.push_back(
            std::make_unique<launch::Process>(timedLaunch(commands[k], {processors.at(k)})));
    }
    std::vector<RunResult> runs;
    for (std::size_t k = 0; k < commands.size(); ++k) {
        runs.push_back(started[k]->wait());
    }
    // The clock stops before the statuses are checked, and the checks wait until every child has
    // ended, so one failure does not leave the others running.
    seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (std::size_t k = 0; k < commands.size(); ++k) {
        succeeded(commands[k], runs[k]);
    }
    return runs;
}

Figures readFigures(const std::string& text) {
    Figures figures;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const std::size_t equals = word.find('=');
        // Words without an equals sign are skipped, so figures may stand among prose.
        // "write=2.5e9" gives write the value 2.5e9, and a repeated name keeps its last value.
        if (equals != std::string::npos) {
            figures[word.substr(0, equals)] = std::strtod(word.c_str() + equals + 1, nullptr);
        }
    }
    return figures;
}

double figure(const Figures& figures, const std::string& name) {
    const auto found = figures.find(name);
    if (found == figures.end()) {
        throw std::runtime_error("no figure " + name + " in a program's output");
    }
    return found->second;
}

int inChild(std::function<int()> work) {
    // A forked child inherits unflushed output and would print it a second time at its own flush.
    std::fflush(stdout);
    Launch launch;
    launch.body = [&work] {
        // Stays 1 when work throws, so the parent sees a failure through the exit status.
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

std::string fileDigest(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("could not read " + path);
    }
    // a block at a time: this process stays small, as every child forked
    // from it starts as large as it is
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    const std::unique_ptr<char[]> block(new char[kBlock]);
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    // The last, partial block makes read fail but leaves gcount above zero, so it is still hashed;
    // the next read gets nothing and ends the loop.
    while (file.read(block.get(), static_cast<std::streamsize>(kBlock)) || file.gcount() > 0) {
        const auto got = static_cast<std::size_t>(file.gcount());
        // The multiplication comes before the xor, which makes the order of blocks count. Digests
        // are comparable only with the same block size and std::hash.
        hash = hash * 0x100000001B3ULL ^ std::hash<std::string_view>{}({block.get(), got});
        size += got;
    }
    return std::to_string(size) + " bytes, hash " + std::to_string(hash);
}

std::uint64_t writeCache(const std::string& path,
                         const std::function<builder::CacheScene()>& scene) {
    // scene() is called inside the child too, so the scene itself takes no memory here.
    if (inChild([&] {
            builder::writeFile(path, builder::buildCache(scene()).bytes);
            return 0;
        }) != 0) {
        throw std::runtime_error("could not write " + path);
    }
    // Opened at its end, the file's read position is its size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return static_cast<std::uint64_t>(file.tellg());
}

}  // namespace qrv::bench
