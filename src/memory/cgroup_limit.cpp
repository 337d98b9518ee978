#include "memory/detail/cgroup_limit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace qrv::detail {

namespace {

// The kernel writes these files; still, nothing in them is trusted to be
// short, well formed or there at all. A path that does not fit kPathBytes
// and a line that does not fit kLineBytes are passed over.
constexpr std::size_t kPathBytes = 4096;
constexpr std::size_t kLineBytes = 8192;

// A file read a line at a time through a fixed buffer, however long it is.
class LineReader {
public:
    explicit LineReader(const char* path) noexcept : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~LineReader() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, without its line feed; false at the end of the file (or
    // where it cannot be read). Valid until the next call.
    bool next(std::string_view& line) noexcept {
        bool skipping = false;  // the rest of a line too long for the buffer
        for (;;) {
            const char* const from = buffer_ + start_;
            if (const void* found = std::memchr(from, '\n', end_ - start_)) {
                const auto length =
                    static_cast<std::size_t>(static_cast<const char*>(found) - from);
                start_ += length + 1;
                if (!skipping) {
                    line = std::string_view(from, length);
                    return true;
                }
                skipping = false;
                continue;
            }
            if (atEnd_) {
                const bool last = start_ < end_ && !skipping;
                line = std::string_view(from, end_ - start_);
                start_ = end_;
                return last;
            }
            if (start_ == 0 && end_ == kLineBytes) {
                skipping = true;
                end_ = 0;
            }
            std::memmove(buffer_, buffer_ + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
            fill();
        }
    }

private:
    void fill() noexcept {
        if (fd_ < 0) {
            atEnd_ = true;
            return;
        }
        ssize_t got = 0;
        do {
            got = ::read(fd_, buffer_ + end_, kLineBytes - end_);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            atEnd_ = true;
            return;
        }
        end_ += static_cast<std::size_t>(got);
    }

    int fd_;
    char buffer_[kLineBytes];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

// The words of a line that spaces separate, one after another.
class Words {
public:
    explicit Words(std::string_view text, char separator = ' ') noexcept
        : text_(text), separator_(separator) {}

    bool next(std::string_view& word) noexcept {
        if (done_) {
            return false;
        }
        const std::size_t end = text_.find(separator_);
        word = text_.substr(0, end);
        if (end == std::string_view::npos) {
            done_ = true;
        } else {
            text_.remove_prefix(end + 1);
        }
        return true;
    }

private:
    std::string_view text_;
    char separator_;
    bool done_ = false;
};

bool hasWord(std::string_view list, std::string_view word, char separator) noexcept {
    Words words(list, separator);
    std::string_view each;
    while (words.next(each)) {
        if (each == word) {
            return true;
        }
    }
    return false;
}

// A decimal count of bytes; false for anything else, "max" and numbers past
// 64 bits included.
bool parseBytes(std::string_view text, std::uint64_t& bytes) noexcept {
    if (text.empty()) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    bytes = value;
    return true;
}

// A path built in place, NUL-terminated; appends that do not fit fail.
class PathBuffer {
public:
    bool append(std::string_view part) noexcept {
        if (part.size() >= kPathBytes - length_) {
            return false;
        }
        // an empty view may have no data at all
        std::copy(part.begin(), part.end(), path_ + length_);
        length_ += part.size();
        path_[length_] = '\0';
        return true;
    }
    // Mountinfo's paths, whose spaces, tabs, line feeds and backslashes the
    // kernel writes as octal escapes ("\040").
    bool appendUnescaped(std::string_view part) noexcept {
        for (std::size_t i = 0; i < part.size(); ++i) {
            char c = part[i];
            if (c == '\\' && part.size() - i > 3) {
                const std::string_view code = part.substr(i + 1, 3);
                if (std::all_of(code.begin(), code.end(),
                                [](char d) { return d >= '0' && d <= '7'; })) {
                    c = static_cast<char>(((code[0] - '0') << 6) | ((code[1] - '0') << 3) |
                                          (code[2] - '0'));
                    i += 3;
                }
            }
            if (!append(std::string_view(&c, 1))) {
                return false;
            }
        }
        return true;
    }
    void truncate(std::size_t length) noexcept {
        length_ = length;
        path_[length_] = '\0';
    }
    std::size_t length() const noexcept { return length_; }
    std::string_view view() const noexcept { return std::string_view(path_, length_); }
    const char* c_str() const noexcept { return path_; }

private:
    char path_[kPathBytes] = {};
    std::size_t length_ = 0;
};

void lowerTo(std::uint64_t& limit, std::uint64_t value) noexcept { limit = std::min(limit, value); }

// Lowers `limit` to the value that the one-line file `name` in `directory`
// holds, where it holds a number.
void lowerToFile(const PathBuffer& directory, const char* name, std::uint64_t& limit) noexcept {
    PathBuffer file = directory;
    if (!file.append("/") || !file.append(name)) {
        return;
    }
    LineReader reader(file.c_str());
    std::string_view line;
    std::uint64_t value = 0;
    if (reader.next(line) && parseBytes(line, value)) {
        lowerTo(limit, value);
    }
}

// Lowers `limit` to the hierarchical limit in cgroup v1's memory.stat.
void lowerToHierarchicalLimit(const PathBuffer& directory, std::uint64_t& limit) noexcept {
    PathBuffer file = directory;
    if (!file.append("/memory.stat")) {
        return;
    }
    LineReader reader(file.c_str());
    std::string_view line;
    constexpr std::string_view kKey = "hierarchical_memory_limit ";
    std::uint64_t value = 0;
    while (reader.next(line)) {
        if (line.substr(0, kKey.size()) == kKey && parseBytes(line.substr(kKey.size()), value)) {
            lowerTo(limit, value);
        }
    }
}

enum class Version { kOne, kTwo };

// The limits of the cgroup at `directory` and of each ancestor up to the
// hierarchy's mount point, which is the first `mountLength` bytes of it.
void lowerToLimitsUpFrom(PathBuffer directory, std::size_t mountLength, Version version,
                         std::uint64_t& limit) noexcept {
    for (;;) {
        if (version == Version::kTwo) {
            lowerToFile(directory, "memory.max", limit);
            lowerToFile(directory, "memory.high", limit);
        } else {
            lowerToFile(directory, "memory.limit_in_bytes", limit);
            lowerToHierarchicalLimit(directory, limit);
        }
        if (directory.length() <= mountLength) {
            return;
        }
        const std::size_t slash = directory.view().rfind('/');
        directory.truncate(std::max(slash, mountLength));
    }
}

// The process's cgroup in each hierarchy that may hold memory limits, as
// /proc/self/cgroup names it ("/" for the root, "" where there is none).
struct OwnCgroups {
    PathBuffer v1;  // the memory controller's hierarchy
    PathBuffer v2;  // the unified hierarchy
};

void readOwnCgroups(const char* root, OwnCgroups& own) noexcept {
    PathBuffer file;
    if (!file.append(root) || !file.append("/proc/self/cgroup")) {
        return;
    }
    LineReader reader(file.c_str());
    std::string_view line;
    while (reader.next(line)) {
        // "hierarchy:controllers:path", the path itself may hold colons
        const std::size_t first = line.find(':');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view hierarchy = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (path.empty() || path[0] != '/') {
            continue;
        }
        if (hierarchy == "0" && controllers.empty()) {
            own.v2.truncate(0);
            static_cast<void>(own.v2.append(path));
        } else if (hasWord(controllers, "memory", ',')) {
            own.v1.truncate(0);
            static_cast<void>(own.v1.append(path));
        }
    }
}

// The part of the cgroup path `own` below a mount of the hierarchy whose
// root is `mountRoot`; false where the cgroup lies outside that mount.
bool pathBelow(std::string_view own, std::string_view mountRoot, std::string_view& below) noexcept {
    if (mountRoot == "/") {
        below = own == "/" ? std::string_view() : own;
        return true;
    }
    if (own.substr(0, mountRoot.size()) != mountRoot) {
        return false;
    }
    below = own.substr(mountRoot.size());
    return below.empty() || below[0] == '/';
}

// One line of mountinfo: "id parent major:minor root mount-point options
// [optional fields] - type source super-options".
void lowerToMount(const char* root, std::string_view line, const OwnCgroups& own,
                  std::uint64_t& limit) noexcept {
    Words words(line);
    std::string_view word;
    std::string_view mountRoot;
    std::string_view mountPoint;
    if (!words.next(word) || !words.next(word) || !words.next(word) || !words.next(mountRoot) ||
        !words.next(mountPoint)) {
        return;
    }
    while (words.next(word) && word != "-") {
    }
    std::string_view type;
    std::string_view source;
    std::string_view options;
    if (!words.next(type) || !words.next(source) || !words.next(options)) {
        return;
    }
    Version version = Version::kTwo;
    const PathBuffer* cgroup = &own.v2;
    if (type == "cgroup" && hasWord(options, "memory", ',')) {
        version = Version::kOne;
        cgroup = &own.v1;
    } else if (type != "cgroup2") {
        return;
    }
    PathBuffer unescapedRoot;
    std::string_view below;
    if (cgroup->length() == 0 || !unescapedRoot.appendUnescaped(mountRoot) ||
        !pathBelow(cgroup->view(), unescapedRoot.view(), below)) {
        return;
    }
    PathBuffer directory;
    if (!directory.append(root) || !directory.appendUnescaped(mountPoint)) {
        return;
    }
    const std::size_t mountLength = directory.length();
    if (!directory.append(below)) {
        return;
    }
    lowerToLimitsUpFrom(directory, mountLength, version, limit);
}

}  // namespace

std::uint64_t cgroupMemoryLimit(const char* root, std::uint64_t machineBytes) noexcept {
    OwnCgroups own;
    readOwnCgroups(root, own);
    std::uint64_t limit = kNoMemoryLimit;
    PathBuffer file;
    if (!file.append(root) || !file.append("/proc/self/mountinfo")) {
        return kNoMemoryLimit;
    }
    LineReader reader(file.c_str());
    std::string_view line;
    while (reader.next(line)) {
        lowerToMount(root, line, own, limit);
    }
    return limit >= machineBytes ? kNoMemoryLimit : limit;
}

std::uint64_t machineMemoryBytes() noexcept {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) {
        return kNoMemoryLimit;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes);
}

}  // namespace qrv::detail
