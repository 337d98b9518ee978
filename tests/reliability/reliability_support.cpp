#include "reliability_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace qrv::testing {

namespace {

struct RunningChild {
    pid_t pid = -1;
    std::unique_ptr<ScratchDir> capture;
};

// The exporter's argv; it points into `launch`.
std::vector<char*> argumentVector(const Launch& launch) {
    std::vector<char*> argv{const_cast<char*>(QRV_EXPORTER)};
    for (const std::string& arg : launch.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// A run with a file-size limit: the limit is set in the child, between fork
// and exec. Only async-signal-safe calls here.
[[noreturn]] void becomeExporter(const Launch& launch, char* const* argv, const char* outPath,
                                 const char* errPath, int closedPipeEnd) {
    int out = -1;
    switch (launch.out) {
        case StandardOutputTarget::kCaptured:
            out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case StandardOutputTarget::kFullDevice:
            out = ::open("/dev/full", O_WRONLY);
            break;
        case StandardOutputTarget::kClosedPipe:
            out = closedPipeEnd;
            break;
    }
    const int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
        ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    ::execv(QRV_EXPORTER, argv);
    ::_exit(127);
}

int openClosedPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // no reader from the start: the child's first write gets EPIPE
    ::close(ends[0]);
    return ends[1];
}

// A run without a file-size limit. fork would copy this process's page
// tables, which a sanitizer build makes large, for every one of the thousands
// of runs of a sweep; posix_spawn shares them until the exec.
pid_t spawn(const Launch& launch, char* const* argv, const std::string& outPath,
            const std::string& errPath, int closedPipeEnd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (launch.out) {
        case StandardOutputTarget::kCaptured:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case StandardOutputTarget::kFullDevice:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
            break;
        case StandardOutputTarget::kClosedPipe:
            posix_spawn_file_actions_adddup2(&actions, closedPipeEnd, STDOUT_FILENO);
            break;
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, QRV_EXPORTER, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("posix_spawn failed");
    }
    return pid;
}

RunningChild start(const Launch& launch) {
    RunningChild child;
    child.capture = std::make_unique<ScratchDir>();
    const std::string outPath = child.capture->file("stdout");
    const std::string errPath = child.capture->file("stderr");
    const std::vector<char*> argv = argumentVector(launch);
    const int closedPipeEnd =
        launch.out == StandardOutputTarget::kClosedPipe ? openClosedPipe() : -1;
    if (launch.fileSizeLimit == RLIM_INFINITY) {
        child.pid = spawn(launch, argv.data(), outPath, errPath, closedPipeEnd);
    } else {
        child.pid = ::fork();
        if (child.pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (child.pid == 0) {
            becomeExporter(launch, argv.data(), outPath.c_str(), errPath.c_str(), closedPipeEnd);
        }
    }
    if (closedPipeEnd >= 0) {
        ::close(closedPipeEnd);
    }
    return child;
}

RunResult finish(const RunningChild& child) {
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    RunResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::string outPath = child.capture->file("stdout");
    result.out = fileExists(outPath) ? readFile(outPath) : std::string();
    result.err = readFile(child.capture->file("stderr"));
    return result;
}

std::size_t parallelRuns() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

struct CutOff {};
struct Malformed {};

// A recursive-descent match of the summary line: throws CutOff where the text
// ends early and Malformed where it departs from the grammar.
class SummaryScanner {
public:
    explicit SummaryScanner(std::string_view text) : text_(text) {}

    void line() {
        literal("{\"meshes\":[");
        if (peek() != ']') {
            entry();
            while (peek() == ',') {
                ++pos_;
                entry();
            }
        }
        literal("]}\n");
        if (pos_ != text_.size()) {
            throw Malformed{};
        }
    }

private:
    void entry() {
        literal("{\"name\":\"");
        // a name is whatever bytes the archive holds, up to the next key
        constexpr std::string_view kAfterName = "\",\"samples\":";
        const std::size_t end = text_.find(kAfterName, pos_);
        if (end == std::string_view::npos) {
            throw CutOff{};
        }
        pos_ = end;
        literal(kAfterName);
        count();
        literal(",\"first_sum\":");
        sums();
        literal(",\"vertices\":");
        count();
        literal(",\"faces\":");
        count();
        literal(",\"last_sum\":");
        sums();
        literal(",\"uvs\":");
        literal(peek() == 't' ? "true" : "false");
        literal("}");
    }

    void sums() {
        literal("[");
        number();
        literal(",");
        number();
        literal(",");
        number();
        literal("]");
    }

    char peek() const {
        if (pos_ == text_.size()) {
            throw CutOff{};
        }
        return text_[pos_];
    }

    void literal(std::string_view word) {
        for (const char c : word) {
            if (peek() != c) {
                throw Malformed{};
            }
            ++pos_;
        }
    }

    std::string_view token(std::string_view alphabet) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && alphabet.find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
        if (pos_ == text_.size()) {
            throw CutOff{};
        }
        return text_.substr(start, pos_ - start);
    }

    // unsigned decimal, no leading zeros
    void count() {
        const std::string_view digits = token("0123456789");
        if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) {
            throw Malformed{};
        }
    }

    // the %g text of a finite sum, or null for one that JSON cannot carry
    void number() {
        if (peek() == 'n') {
            literal("null");
            return;
        }
        if (!isGeneralFormat(token("-+.e0123456789"))) {
            throw Malformed{};
        }
    }

    // -?D+(.D+)?(e[+-]DD+)?, the shape of %g text
    static bool isGeneralFormat(std::string_view text) {
        std::size_t i = 0;
        const auto digits = [&] {
            const std::size_t start = i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
                ++i;
            }
            return i - start;
        };
        const auto skip = [&](std::string_view signs) {
            const bool found = i < text.size() && signs.find(text[i]) != std::string_view::npos;
            i += found ? 1 : 0;
            return found;
        };
        skip("-");
        if (digits() == 0) {
            return false;
        }
        if (skip(".") && digits() == 0) {
            return false;
        }
        if (skip("e") && (!skip("+-") || digits() < 2)) {
            return false;
        }
        return i == text.size();
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

RunResult launchExporter(const Launch& launch) { return finish(start(launch)); }

std::vector<RunResult> launchAll(const std::vector<Launch>& launches) {
    std::vector<RunResult> results;
    results.reserve(launches.size());
    std::deque<RunningChild> running;
    std::size_t next = 0;
    while (results.size() < launches.size()) {
        while (next < launches.size() && running.size() < parallelRuns()) {
            running.push_back(start(launches[next++]));
        }
        results.push_back(finish(running.front()));
        running.pop_front();
    }
    return results;
}

bool isOneLine(const std::string& text) {
    return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

SummaryShape summaryShape(const std::string& text) {
    try {
        SummaryScanner(text).line();
        return SummaryShape::kWholeLine;
    } catch (const CutOff&) {
        return SummaryShape::kCutOff;
    } catch (const Malformed&) {
        return SummaryShape::kMalformed;
    }
}

const char* describe(SummaryShape shape) {
    switch (shape) {
        case SummaryShape::kWholeLine:
            return "a whole summary line";
        case SummaryShape::kCutOff:
            return "a cut-off summary line";
        case SummaryShape::kMalformed:
            return "no summary line";
    }
    return "?";
}

}  // namespace qrv::testing
