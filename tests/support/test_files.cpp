/*
 * Gives tests a scratch directory, a few file and text helpers, and launches of the programs under
 * test. The launch builders only fill in a Launch, which a test can change before running it; the
 * run functions also start it and return its result.
 */
#include "test_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace qrv::testing {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp() replaces the X's in place, so the string must be
    // writable and holds the real path afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qrv_test_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all() reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // lstat() does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &info) == 0;
}

// Turns each line break into a space, with "\r\n" as one break. Breaks are counted and written out
// only before the next character, so those at the end vanish: "a\r\n\nb\n" becomes "a", two
// spaces, "b".
std::string foldLineBreaks(const std::string& text) {
    std::string line;
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            ++breaks;
            continue;
        }
        line.append(breaks, ' ');
        breaks = 0;
        line.push_back(text[i]);
    }
    return line;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingDirectory) {
    Launch launch;
    launch.program = program;
    launch.args = args;
    launch.workingDirectory = workingDirectory;
    return launch::run(launch);
}

namespace {

// The program that the environment variable `variable` names, or the build's.
std::string programUnderTest(const char* variable, const char* built) {
    // Looked up at every call; a variable that is set but empty selects the built program.
    const char* other = std::getenv(variable);
    return other != nullptr && *other != '\0' ? other : built;
}

Launch launchOf(std::string program, std::vector<std::string> args) {
    Launch launch;
    launch.program = std::move(program);
    launch.args = std::move(args);
    return launch;
}

}  // namespace

std::string exporterPath() { return programUnderTest("QRV_TEST_EXPORTER", QRV_EXPORTER); }

Launch exporterLaunch(std::vector<std::string> args) {
    return launchOf(exporterPath(), std::move(args));
}

RunResult runExporter(const std::vector<std::string>& args) {
    return launch::run(exporterLaunch(args));
}

std::string cacheInfoPath() { return programUnderTest("QRV_TEST_CACHE_INFO", QRV_CACHE_INFO); }

Launch cacheInfoLaunch(std::vector<std::string> args) {
    return launchOf(cacheInfoPath(), std::move(args));
}

}  // namespace qrv::testing
