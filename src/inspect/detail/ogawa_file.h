// The bytes of an Ogawa archive, mapped read-only, and the two kinds of node
// its layout is made of: groups, a 64-bit child count followed by one 64-bit
// word per child, and data, a 64-bit size followed by that many bytes. A
// child word with the top bit set is data at the position the other bits
// give (position 0: empty data); any other word is a group (0: the empty
// group). Every node is read only where the file holds it: one that reaches
// past its end is damage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qrv {

class OgawaFile {
public:
    static constexpr std::uint64_t kDataBit = 0x8000000000000000ULL;
    // "Ogawa", the frozen byte, a 16-bit version and the root group's position
    static constexpr std::uint64_t kHeaderBytes = 16;

    // The file at `path` as the archive library maps it while it reads it:
    // the library's own mapping where it has one (the same bytes that the
    // library reads, and no second range of address space), else a mapping
    // of this object's. Throws std::bad_alloc where the file cannot be
    // mapped, and "Alembic archive is damaged and could not be read" where it
    // cannot be opened or is too short for its header.
    explicit OgawaFile(const std::string& path);
    ~OgawaFile();
    OgawaFile(const OgawaFile&) = delete;
    OgawaFile& operator=(const OgawaFile&) = delete;

    std::uint64_t size() const { return size_; }

    struct Group {
        std::uint64_t position = 0;  // 0: the empty group
        std::uint64_t count = 0;
    };
    struct Data {
        std::uint64_t position = 0;
        std::string_view bytes;
    };
    // The first bytes of a data node, read without mapping its pages.
    static constexpr std::size_t kHeadBytes = 64;
    struct DataHead {
        std::uint64_t position = 0;
        std::uint64_t size = 0;
        std::array<char, kHeadBytes> head{};  // the first min(size, kHeadBytes)
    };

    static bool isData(std::uint64_t word) { return (word & kDataBit) != 0; }

    // The word of the root group, from the file's header.
    std::uint64_t rootWord() const;
    // The group that `word` names; damage when it names data or reaches past
    // the file's end.
    Group group(std::uint64_t word) const;
    std::uint64_t child(const Group& group, std::uint64_t index) const;
    // The data that `word` names; damage when it names a group or reaches
    // past the file's end.
    Data data(std::uint64_t word) const;
    // The same, but only its size and first bytes, read from the file, not
    // the mapping: a sample's digest and dimensions. A walk that reads the
    // digests of all of a mesh's samples, one every few kilobytes across its
    // part of the file, would map and give back every page of it, at a cost
    // of the kernel's that is many times that of reading the bytes.
    DataHead dataHead(std::uint64_t word) const;
    // Reads the heads of the data at these positions ahead, in long reads
    // over the file where they lie close together, for dataHead to find
    // (until the next prefetch); and counts their pages with what was read,
    // since the library reads some of them next.
    void prefetchHeads(std::vector<std::uint64_t> positions) const;

    // Gives back every page of the mapping, the archive library's reading's
    // too where the mapping is the library's: the file is still in the page
    // cache, and a page read again is mapped again.
    void releasePages() const;
    // Gives back the pages of what was read since the last release, the
    // whole of every data node read (the library reads a sample's bytes
    // after the check read its digest): cheap, where giving back the whole
    // mapping walks all of it. Reading itself gives back what it touched
    // every kReadsPerRelease reads, so that a walk of a large archive holds
    // few of its pages at a time.
    void releaseRead() const;
    static constexpr std::uint64_t kReadsPerRelease = 1024;

private:
    // Byte ranges of the file, in the blocks that a fault maps at once,
    // joined where they touch.
    class Ranges {
    public:
        void add(std::uint64_t position, std::uint64_t end);
        void release(char* base, std::uint64_t mappedBytes);
        void clear() { ranges_.clear(); }

    private:
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;  // in blocks
    };

    std::uint64_t word(std::uint64_t position) const;
    std::uint64_t dataPosition(std::uint64_t word) const;
    // Notes a read of the mapping at [position, end), and gives back what the
    // reads since the last release touched once there were kReadsPerRelease.
    void touch(std::uint64_t position, std::uint64_t end) const;

    int fd_ = -1;
    char* base_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t mappedBytes_ = 0;
    bool owned_ = false;
    mutable Ranges recent_;  // since reading last gave back what it touched
    mutable Ranges read_;    // since releaseRead
    mutable std::uint64_t reads_ = 0;
    // the prefetched heads, by position (a size past the file's end: damage)
    mutable std::vector<std::uint64_t> headPositions_;
    mutable std::vector<DataHead> heads_;
    static constexpr std::uint64_t kWindow = std::uint64_t{4} << 20;
    mutable std::unique_ptr<char[]> window_;  // what a prefetch reads into
};

// Throws "Alembic archive is damaged and could not be read".
[[noreturn]] void throwDamaged();

}  // namespace qrv
