#include "app/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "io/write_all.h"

namespace qrv {

namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Before this, an estimate of the time left says more about start-up than
// about the export.
constexpr auto kEstimateAfter = std::chrono::seconds(2);
constexpr char kEraseLine[] = "\r\x1b[K";  // back to the start, erase to its end

// 59 s as "0:59", an hour and more as "1:02:03".
std::string clockText(double seconds) {
    const auto total = static_cast<long long>(seconds);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

// The terminal's width, at most 80: the line must never wrap.
std::size_t terminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return std::min<std::size_t>(size.ws_col, 80);
    }
    return 80;
}

// The line is cosmetic: a terminal that stopped taking output is no reason
// to fail an export.
void writeToTerminal(const std::string& text) {
    static_cast<void>(writeAll(STDERR_FILENO, text.data(), text.size()));
}

}  // namespace

ProgressLine::ProgressLine(std::uint32_t meshCount, std::uint64_t cacheBytes)
    : enabled_(::isatty(STDERR_FILENO) == 1),
      meshCount_(meshCount),
      cacheBytes_(cacheBytes),
      start_(Clock::now()),
      lastDraw_(start_) {}

ProgressLine::~ProgressLine() { erase(); }

void ProgressLine::erase() {
    if (drawn_) {
        writeToTerminal(kEraseLine);
        drawn_ = false;
    }
}

void ProgressLine::update(std::uint32_t meshIndex, std::uint32_t samplesDone,
                          std::uint32_t sampleCount, std::uint64_t bytesRead) {
    const Clock::time_point now = Clock::now();
    if (now - start_ < kQuietStart || (drawn_ && now - lastDraw_ < kRedrawInterval)) {
        return;
    }
    lastDraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // names stay out: they may be long or hold control bytes
    std::string text = "mesh " + std::to_string(meshIndex + 1) + "/" +
                       std::to_string(meshCount_) + " | sample " + std::to_string(samplesDone) +
                       "/" + std::to_string(sampleCount);
    // the share of the cache read, and the estimate made from it, only when
    // the cache's size is known
    double share = 0;
    if (cacheBytes_ > 0) {
        share = std::min(1.0, static_cast<double>(bytesRead) / static_cast<double>(cacheBytes_));
        text += " | " + std::to_string(static_cast<int>(share * 100)) + "% of cache";
    }
    text += " | " + clockText(elapsed);
    if (share > 0 && now - start_ >= kEstimateAfter) {
        text += ", " + clockText(elapsed * (1 - share) / share) + " left";
    }
    text.resize(std::min(text.size(), terminalColumns() - 1));
    writeToTerminal("\r" + text + "\x1b[K");
    drawn_ = true;
}

}  // namespace qrv
