// Scratch files and processes for tests: a fresh directory per test, file
// helpers, and running the built executable as a user does.
#pragma once

#include <string>
#include <vector>

#include "launcher.h"

namespace qrv::testing {

using launch::Launch;
using launch::RunResult;

// A directory of its own for the running test, removed with its content when
// the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// The failure line that the exporter prints for a library error text, worked
// out independently of the exporter: each line break (LF, CR or CRLF) becomes
// one space, breaks at the end go.
std::string foldLineBreaks(const std::string& text);

// A run of `program` with `args`, both output streams captured; in
// `workingDirectory` when one is given.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingDirectory = "");

// The executable under test: the build's qrv_abc_exporter, or the one that
// the environment variable QRV_TEST_EXPORTER names (the statically linked
// release executable, which the test command runs the suite against too).
std::string exporterPath();

// A launch of the executable under test with `args`, both output streams
// captured, for a test to change before it runs it.
Launch exporterLaunch(std::vector<std::string> args);

// Runs the executable under test with `args`.
RunResult runExporter(const std::vector<std::string>& args);

// qrv_cache_info under test: the build's, or the one that the environment
// variable QRV_TEST_CACHE_INFO names (the statically linked one).
std::string cacheInfoPath();

// A launch of qrv_cache_info under test with `args`, both output streams
// captured.
Launch cacheInfoLaunch(std::vector<std::string> args);

}  // namespace qrv::testing
