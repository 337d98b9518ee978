#include "inspect/detail/ogawa_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throwDamaged();
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kHeaderBytes)) {
        ::close(fd);
        throwDamaged();
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    const Mapping library = mappingOf(info);
    if (library.start != nullptr) {
        ::close(fd);
        base_ = library.start;
        mappedBytes_ = library.bytes;
        return;
    }
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    base_ = mapped;
    mappedBytes_ = size_;
    owned_ = true;
}

OgawaFile::~OgawaFile() {
    if (owned_) {
        ::munmap(base_, mappedBytes_);
    }
}

std::uint64_t OgawaFile::word(std::uint64_t position) const {
    std::uint64_t value = 0;
    std::memcpy(&value, static_cast<const char*>(base_) + position, sizeof value);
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

OgawaFile::Data OgawaFile::data(std::uint64_t word) const {
    if (!isData(word)) {
        throwDamaged();
    }
    const std::uint64_t position = word & ~kDataBit;
    if (position == 0) {
        return {};
    }
    if (position < kHeaderBytes || position > size_ - 8) {
        throwDamaged();
    }
    const std::uint64_t size = this->word(position);
    if (size > size_ - position - 8) {
        throwDamaged();
    }
    return {position, std::string_view(static_cast<const char*>(base_) + position + 8, size)};
}

void OgawaFile::releasePages() const { ::madvise(base_, mappedBytes_, MADV_DONTNEED); }

}  // namespace qrv
