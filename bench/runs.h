// How the benchmark runs programs and prepares their files: each measured run
// is a process of its own, and whatever takes memory in the benchmark itself
// runs in a child, so that it never shows in what is measured.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cache_builder.h"
#include "launcher.h"

namespace qrv::bench {

// Where caches and archives go: /dev/shm where it is writable, else /tmp.
std::string scratchDir();

// The processors of the set this process was started in, in order.
std::vector<int> allowedProcessors();

// "3,4": the processors for a line of figures.
std::string processorList(const std::vector<int>& processors);

// Runs a program with standard output captured, on `processors` alone when
// they are given; the run fails the benchmark unless it succeeds.
launch::RunResult runTimed(const std::vector<std::string>& args,
                           const std::vector<int>& processors = {});

// Runs the programs at once, the k-th on processor processors[k] alone, and
// waits for all of them; each run fails the benchmark unless it succeeds.
// `seconds` is the wall time from the first start to the last end.
std::vector<launch::RunResult> runTogether(const std::vector<std::vector<std::string>>& commands,
                                           const std::vector<int>& processors, double& seconds);

// The NAME=VALUE figures that a program of the benchmark prints.
using Figures = std::map<std::string, double>;
Figures readFigures(const std::string& text);
// The figure `name`, which the program must have printed.
double figure(const Figures& figures, const std::string& name);

// Runs `work` in a child process, so that the memory it takes (building a
// large cache, comparing archives) never inflates this process: a forked
// child's peak resident size counts what it inherited before its exec.
int inChild(std::function<int()> work);

// A digest of a file's bytes (its size and a 64-bit hash of them): files
// compared through their digests need not be on the scratch file system
// together.
std::string fileDigest(const std::string& path);

// Writes the cache of `scene` (and returns its size) from a child process.
std::uint64_t writeCache(const std::string& path,
                         const std::function<builder::CacheScene()>& scene);

}  // namespace qrv::bench
