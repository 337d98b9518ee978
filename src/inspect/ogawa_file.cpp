#include "inspect/detail/ogawa_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "messages/messages.h"

namespace qrv {

void throwDamaged() { throw std::runtime_error(message::kArchiveDamaged); }

namespace {

struct Mapping {
    void* start = nullptr;
    std::uint64_t bytes = 0;
};

// The readable mapping of the whole file `info` from its start that this
// process holds, as the kernel lists it ("start-end perms offset major:minor
// inode path", numbers in hexadecimal but the inode); none where there is
// none, or the list cannot be read.
Mapping mappingOf(const struct stat& info) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        char dash = 0;
        char colon = 0;
        std::string perms;
        std::uint64_t offset = 0;
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        std::uint64_t inode = 0;
        fields >> std::hex >> start >> dash >> end >> perms >> offset >> deviceMajor >> colon >>
            deviceMinor >> std::dec >> inode;
        if (fields && dash == '-' && colon == ':' && !perms.empty() && perms[0] == 'r' &&
            offset == 0 && inode == info.st_ino && deviceMajor == major(info.st_dev) &&
            deviceMinor == minor(info.st_dev) &&
            end - start >= static_cast<std::uint64_t>(info.st_size)) {
            // the address is the kernel's, of a mapping this process holds
            return {reinterpret_cast<void*>(start),  // NOLINT(performance-no-int-to-ptr)
                    end - start};
        }
    }
    return {};
}

}  // namespace

OgawaFile::OgawaFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throwDamaged();
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_size < static_cast<off_t>(kHeaderBytes)) {
        ::close(fd_);
        throwDamaged();
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    const Mapping library = mappingOf(info);
    if (library.start != nullptr) {
        base_ = static_cast<char*>(library.start);
        mappedBytes_ = library.bytes;
        return;
    }
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd_);
        throw std::bad_alloc();
    }
    base_ = static_cast<char*>(mapped);
    mappedBytes_ = size_;
    owned_ = true;
}

OgawaFile::~OgawaFile() {
    if (owned_) {
        ::munmap(base_, mappedBytes_);
    }
    ::close(fd_);
}

namespace {

// A fault maps more than its page: the pages around it that the page cache
// holds, within the 64 KiB-aligned block around it, and the whole of a page
// cache folio as large as 2 MiB, aligned, at once. What is given back is
// given back in such blocks.
constexpr std::uint64_t kBlock = std::uint64_t{2} << 20;

}  // namespace

void OgawaFile::Ranges::add(std::uint64_t position, std::uint64_t end) {
    const std::uint64_t first = position / kBlock;
    const std::uint64_t last = (end + kBlock - 1) / kBlock;
    for (auto& range : ranges_) {
        if (first <= range.second && last >= range.first) {
            range.first = std::min(range.first, first);
            range.second = std::max(range.second, last);
            return;
        }
    }
    ranges_.emplace_back(first, last);
    // reads that jump between many places: one range over all of them
    if (ranges_.size() > 16) {
        std::uint64_t from = first;
        std::uint64_t to = last;
        for (const auto& range : ranges_) {
            from = std::min(from, range.first);
            to = std::max(to, range.second);
        }
        ranges_.assign(1, {from, to});
    }
}

void OgawaFile::Ranges::release(char* base, std::uint64_t mappedBytes) {
    for (const auto& [first, last] : ranges_) {
        const std::uint64_t from = first * kBlock;
        const std::uint64_t to = std::min(mappedBytes, last * kBlock);
        if (from < to) {
            ::madvise(base + from, to - from, MADV_DONTNEED);
        }
    }
    ranges_.clear();
}

void OgawaFile::touch(std::uint64_t position, std::uint64_t end) const {
    recent_.add(position, end);
    read_.add(position, end);
    if (++reads_ == kReadsPerRelease) {
        recent_.release(base_, mappedBytes_);
        reads_ = 0;
    }
}

std::uint64_t OgawaFile::word(std::uint64_t position) const {
    touch(position, position + 8);
    std::uint64_t value = 0;
    std::memcpy(&value, base_ + position, sizeof value);
    return value;
}

std::uint64_t OgawaFile::rootWord() const { return word(8); }

OgawaFile::Group OgawaFile::group(std::uint64_t word) const {
    if (isData(word)) {
        throwDamaged();
    }
    if (word == 0) {
        return {};
    }
    // a group with no children is written as the empty group, never in place
    if (word < kHeaderBytes || word > size_ - 8) {
        throwDamaged();
    }
    const std::uint64_t count = this->word(word);
    if (count == 0 || count > (size_ - word - 8) / 8) {
        throwDamaged();
    }
    return {word, count};
}

std::uint64_t OgawaFile::child(const Group& group, std::uint64_t index) const {
    return word(group.position + 8 + 8 * index);
}

std::uint64_t OgawaFile::dataPosition(std::uint64_t word) const {
    if (!isData(word)) {
        throwDamaged();
    }
    const std::uint64_t position = word & ~kDataBit;
    if (position != 0 && (position < kHeaderBytes || position > size_ - 8)) {
        throwDamaged();
    }
    return position;
}

OgawaFile::Data OgawaFile::data(std::uint64_t word) const {
    const std::uint64_t position = dataPosition(word);
    if (position == 0) {
        return {};
    }
    const std::uint64_t size = this->word(position);
    if (size > size_ - position - 8) {
        throwDamaged();
    }
    touch(position, position + 8 + size);
    return {position, std::string_view(base_ + position + 8, size)};
}

OgawaFile::DataHead OgawaFile::dataHead(std::uint64_t word) const {
    DataHead data;
    data.position = dataPosition(word);
    if (data.position == 0) {
        return data;
    }
    const auto found =
        std::lower_bound(headPositions_.begin(), headPositions_.end(), data.position);
    if (found != headPositions_.end() && *found == data.position) {
        data = heads_[static_cast<std::size_t>(found - headPositions_.begin())];
    } else {
        char bytes[8 + kHeadBytes];
        const std::uint64_t wanted = std::min<std::uint64_t>(sizeof bytes, size_ - data.position);
        if (::pread(fd_, bytes, wanted, static_cast<off_t>(data.position)) !=
            static_cast<ssize_t>(wanted)) {
            throwDamaged();
        }
        std::memcpy(&data.size, bytes, 8);
        std::memcpy(data.head.data(), bytes + 8,
                    std::min<std::uint64_t>({data.size, kHeadBytes, wanted - 8}));
    }
    if (data.size > size_ - data.position - 8) {
        throwDamaged();
    }
    return data;
}

void OgawaFile::prefetchHeads(std::vector<std::uint64_t> positions) const {
    // reads of at most kWindow bytes, over heads no more than kGap apart: the
    // bytes between them cost less to copy than the system calls saved
    constexpr std::uint64_t kGap = std::uint64_t{64} << 10;
    constexpr std::uint64_t kHead = 8 + kHeadBytes;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    // what dataHead would find damaged is left to it
    positions.erase(
        std::remove_if(positions.begin(), positions.end(),
                       [&](std::uint64_t p) { return p < kHeaderBytes || p > size_ - 8; }),
        positions.end());
    headPositions_.clear();
    heads_.clear();
    if (!window_) {
        window_.reset(new char[kWindow]);  // not zeroed: every read fills what it uses
    }
    for (std::size_t first = 0; first < positions.size();) {
        const std::uint64_t start = positions[first];
        std::size_t last = first;
        while (last + 1 < positions.size() && positions[last + 1] + kHead - start <= kWindow &&
               positions[last + 1] - positions[last] <= kGap) {
            ++last;
        }
        const std::uint64_t end = std::min(size_, positions[last] + kHead);
        if (::pread(fd_, window_.get(), end - start, static_cast<off_t>(start)) !=
            static_cast<ssize_t>(end - start)) {
            throwDamaged();
        }
        for (std::size_t i = first; i <= last; ++i) {
            DataHead data;
            data.position = positions[i];
            const char* at = window_.get() + (data.position - start);
            const std::uint64_t available = end - data.position - 8;
            std::memcpy(&data.size, at, 8);
            std::memcpy(data.head.data(), at + 8,
                        std::min<std::uint64_t>({data.size, kHeadBytes, available}));
            if (data.size <= size_ - data.position - 8) {
                read_.add(data.position, data.position + 8 + data.size);
            }
            headPositions_.push_back(data.position);
            heads_.push_back(data);
        }
        first = last + 1;
    }
}

void OgawaFile::releasePages() const {
    ::madvise(base_, mappedBytes_, MADV_DONTNEED);
    recent_.clear();
    read_.clear();
    reads_ = 0;
}

void OgawaFile::releaseRead() const {
    read_.release(base_, mappedBytes_);
    recent_.clear();
    reads_ = 0;
}

}  // namespace qrv
