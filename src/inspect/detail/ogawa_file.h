// The bytes of an Ogawa archive, mapped read-only, and the two kinds of node
// its layout is made of: groups, a 64-bit child count followed by one 64-bit
// word per child, and data, a 64-bit size followed by that many bytes. A
// child word with the top bit set is data at the position the other bits
// give (position 0: empty data); any other word is a group (0: the empty
// group). Every node is read only where the file holds it: one that reaches
// past its end is damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

    // Gives back the pages of the mapping that reading touched, the archive
    // library's reading too where the mapping is the library's: the file is
    // still in the page cache, and a page read again is mapped again.
    void releasePages() const;

private:
    std::uint64_t word(std::uint64_t position) const;

    void* base_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t mappedBytes_ = 0;
    bool owned_ = false;
};

// Throws "Alembic archive is damaged and could not be read".
[[noreturn]] void throwDamaged();

}  // namespace qrv
