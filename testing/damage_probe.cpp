// Damages exported archives in every way of one kind and inspects each result
// with the executable: every single bit flipped, every 512-byte sector zeroed,
// every 4 KiB page zeroed. Prints, per archive and kind, how the inspections
// ended: with the intact summary, with another summary (the runs that must
// not exist), with one of the inspection's own lines, with one line of the
// archive library, or otherwise; and the first few of the wrong and the
// abnormal runs, with the damage that made them.
// Usage: qrv_damage_probe EXPORTER SCRATCH_DIR [--bits] [--sectors] [--pages] ARCHIVE...
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "launcher.h"

namespace {

using qrv::launch::Launch;
using qrv::launch::RunResult;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `length` tells the two kinds of damage apart: 0 means that `bit` of the byte at `offset` is
// flipped, anything else that so many bytes are zeroed and `bit` is not looked at.
struct Damage {
    std::string label;
    std::size_t offset = 0;
    std::size_t length = 0;  // bytes zeroed; 0 for a flipped bit
    int bit = 0;
};

// Works on a copy, so that one intact archive serves every damage of a sweep. The size never
// changes. `offset` must lie inside the archive, as it does for the lists that main builds.
std::string apply(const std::string& intact, const Damage& damage) {
    std::string bytes = intact;
    if (damage.length == 0) {
        // Exclusive or changes exactly one bit, so the result differs from the intact bytes: bit 3
        // of 0x41 gives 0x41 ^ 0x08 = 0x49.
        bytes[damage.offset] = static_cast<char>(bytes[damage.offset] ^ (1 << damage.bit));
    } else {
        // The last stretch may be a partial one: in an archive of 1300 bytes the sector at 1024
        // ends at min(1300, 1536) = 1300, and 276 bytes are zeroed.
        const std::size_t end = std::min(bytes.size(), damage.offset + damage.length);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(damage.offset),
                  bytes.begin() + static_cast<std::ptrdiff_t>(end), '\0');
    }
    return bytes;
}

// The first newline must also be the last character: "a\nb\n" has its first at 1, not at 3, and
// fails. The test for empty text comes first because back() needs a character.
bool oneLine(const std::string& text) {
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// Compared with the whole of standard error, newline included. A line reworded in the executable
// but not here would be counted as one of the archive library's.
const char* const kOwnLines[] = {
    "Alembic archive is damaged and could not be read\n",
    "Alembic archive could not be opened\n",
    "std::bad_alloc\n",
};

// The returned texts are also keys: probe looks for the "WRONG" prefix, for "ABNORMAL" and for the
// library's text, so a change here needs the same change there. A run with status 0 and the right
// summary still counts as wrong if it wrote to standard error.
std::string outcome(const RunResult& run, const std::string& intact) {
    if (run.exitStatus == 0 && run.out == intact && run.err.empty()) {
        return "intact summary";
    }
    if (run.exitStatus == 0) {
        return "WRONG: status 0, another summary";
    }
    if (run.exitStatus == 1 && oneLine(run.err)) {
        for (const char* line : kOwnLines) {
            if (run.err == line) {
                return "status 1: " + run.err.substr(0, run.err.size() - 1);
            }
        }
        return "status 1: a line of the archive library";
    }
    // Left for any other status, such as 139 (128 + 11) for a segmentation fault, and for a status
    // of 1 without exactly one line of error.
    return "ABNORMAL";
}

void probe(const std::string& exporter, const std::string& scratch, const std::string& archive,
           const std::string& kind, const std::vector<Damage>& damages, const std::string& intact,
           const std::string& summary) {
    std::map<std::string, std::size_t> counts;
    std::map<std::string, std::vector<std::string>> examples;
    std::map<std::string, std::size_t> libraryLines;
    // Bounds the damaged copies that lie in the scratch directory, and the results held, at one
    // time. An archive of 1 MiB has 8388608 bits and so takes 2098 batches.
    const std::size_t batch = 4000;
    // Three quarters of the processors: 6 of 8. hardware_concurrency may return 0, and a single
    // processor gives 3 / 4 = 0, so at least one run is kept.
    const std::size_t atOnce = std::max(1u, std::thread::hardware_concurrency() * 3 / 4);
    for (std::size_t first = 0; first < damages.size(); first += batch) {
        const std::size_t last = std::min(damages.size(), first + batch);
        std::vector<Launch> launches;
        std::vector<std::string> paths;
        for (std::size_t i = first; i < last; ++i) {
            // Numbered within the batch, so every batch uses the same names again.
            const std::string path = scratch + "/probe" + std::to_string(i - first) + ".abc";
            writeAll(path, apply(intact, damages[i]));
            Launch launch;
            launch.program = exporter;
            launch.args = {"--inspect", path};
            launches.push_back(launch);
            paths.push_back(path);
        }
        // The results come in launch order, which is what lets `first + i` below find the damage
        // behind run `i`.
        const std::vector<RunResult> runs = qrv::launch::runAll(launches, atOnce);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::string what = outcome(runs[i], summary);
            ++counts[what];
            if (what == "status 1: a line of the archive library") {
                ++libraryLines[runs[i].err];
            }
            // The outcome is tested before `examples[what]` is touched, so the map gets no entries
            // for other outcomes.
            if ((what.rfind("WRONG", 0) == 0 || what == "ABNORMAL") && examples[what].size() < 12) {
                examples[what].push_back(damages[first + i].label + ": status " +
                                         std::to_string(runs[i].exitStatus) + ", out " +
                                         runs[i].out.substr(0, 400) + " err " + runs[i].err);
            }
        }
        for (const std::string& path : paths) {
            ::unlink(path.c_str());
        }
    }
    std::cout << archive << ", " << kind << ": " << damages.size() << " runs\n";
    for (const auto& [what, count] : counts) {
        std::cout << "  " << count << "  " << what << "\n";
    }
    for (const auto& [line, count] : libraryLines) {
        // The key is the captured line with its newline, so none is added.
        std::cout << "      " << count << "  " << line;
    }
    for (const auto& [what, list] : examples) {
        for (const std::string& example : list) {
            std::cout << "  e.g. " << what << ": " << example << "\n";
        }
    }
    std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "Usage: qrv_damage_probe EXPORTER SCRATCH_DIR [--bits] [--sectors] "
                     "[--pages] ARCHIVE...\n";
        return 1;
    }
    const std::string exporter = argv[1];
    const std::string scratch = argv[2];
    bool bits = false;
    bool sectors = false;
    bool pages = false;
    std::vector<std::string> archives;
    for (int a = 3; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--bits") {
            bits = true;
        } else if (arg == "--sectors") {
            sectors = true;
        } else if (arg == "--pages") {
            pages = true;
        } else {
            archives.push_back(arg);
        }
    }
    for (const std::string& archive : archives) {
        const std::string intact = readAll(archive);
        Launch first;
        first.program = exporter;
        first.args = {"--inspect", archive};
        const RunResult whole = qrv::launch::run(first);
        // The intact run sets the summary that every damaged run is compared with, so without it
        // there is nothing to judge by.
        if (whole.exitStatus != 0) {
            std::cerr << archive << ": the intact archive does not inspect: " << whole.err;
            return 1;
        }
        if (bits) {
            std::vector<Damage> damages;
            for (std::size_t offset = 0; offset < intact.size(); ++offset) {
                for (int bit = 0; bit < 8; ++bit) {
                    damages.push_back(
                        {"bit " + std::to_string(bit) + " of byte " + std::to_string(offset),
                         offset, 0, bit});
                }
            }
            probe(exporter, scratch, archive, "every bit flipped", damages, intact, whole.out);
        }
        // Both tuples need the same type to form one list, hence the explicit std::size_t.
        for (const auto& [wanted, size, name] :
             {std::tuple{sectors, std::size_t{512}, "every 512-byte sector zeroed"},
              std::tuple{pages, std::size_t{4096}, "every 4 KiB page zeroed"}}) {
            if (!wanted) {
                continue;
            }
            std::vector<Damage> damages;
            for (std::size_t offset = 0; offset < intact.size(); offset += size) {
                damages.push_back(
                    {"zeroed " + std::to_string(size) + " bytes at " + std::to_string(offset),
                     offset, size, 0});
            }
            probe(exporter, scratch, archive, name, damages, intact, whole.out);
        }
    }
    return 0;
}
