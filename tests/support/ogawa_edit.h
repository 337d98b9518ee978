// The bytes of an Ogawa archive, read and changed in place, for tests that
// damage an exported archive at one exact spot. The layout, as the Alembic
// library writes it:
//   - a file header: "Ogawa", the frozen byte (0xff once the archive was
//     closed), a 16-bit version, and at offset 8 the position of the root
//     group;
//   - a group: a 64-bit child count, then one 64-bit word per child; a data
//     child has the top bit set, the rest of the word is its position, where a
//     64-bit size is followed by that many bytes (the word of the top bit alone
//     is empty data, 0 is the empty group);
//   - the root group: the archive's versions, the top object's group, the
//     archive's metadata, its time samplings and its indexed metadata;
//   - an object's group: its properties (a compound), one group per child
//     object, then the data of the children's headers;
//   - a compound's group: one group per property, then the data of their
//     headers;
//   - an array property's group: per stored sample a data child (a 16-byte
//     digest, then the sample's bytes) followed by its dimensions (empty when
//     the data's size gives them, else one 64-bit extent per rank); a scalar
//     property's group: one data child per stored sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrv::testing {

class OgawaEdit {
public:
    explicit OgawaEdit(std::string bytes);

    const std::string& bytes() const { return bytes_; }

    static constexpr std::uint64_t kDataBit = 0x8000000000000000ULL;
    static constexpr std::uint64_t kEmptyGroup = 0;

    // Groups and their children, by the group's position.
    std::uint64_t rootGroup() const;
    std::uint64_t childCount(std::uint64_t group) const;
    std::uint64_t childWord(std::uint64_t group, std::uint64_t index) const;
    void setChildWord(std::uint64_t group, std::uint64_t index, std::uint64_t word);
    // The group that child `index` of `group` is; throws when it is data.
    std::uint64_t childGroup(std::uint64_t group, std::uint64_t index) const;

    // A data child by its word: where its size word stands, and its bytes.
    static std::uint64_t dataPosition(std::uint64_t word) { return word & ~kDataBit; }
    std::string dataBytes(std::uint64_t word) const;
    // Appends data holding `content` at the end of the file; returns its word.
    std::uint64_t appendData(const std::string& content);
    // Appends a group of these children at the end of the file; returns its
    // word.
    std::uint64_t appendGroup(const std::vector<std::uint64_t>& children);

    // Objects and properties by name: the group of the top object, of a child
    // object, of an object's properties (its top compound) and of a property
    // of a compound.
    std::uint64_t topObject() const;
    std::uint64_t childObject(std::uint64_t object, const std::string& name) const;
    std::uint64_t properties(std::uint64_t object) const;
    std::uint64_t property(std::uint64_t compound, const std::string& name) const;

    // The data child of an object's group that holds its children's headers
    // and, in its last 32 bytes, the hashes of its properties and its
    // children.
    std::uint64_t objectHeaders(std::uint64_t object) const {
        return childWord(object, childCount(object) - 1);
    }
    // One child's entry in those headers: its name, and its metadata by
    // index into the archive's indexed metadata.
    static std::string objectHeaderEntry(const std::string& name, std::uint8_t metaDataIndex);

    // Zeroes what a writer that stores no hashes leaves zero: the two hashes
    // of every object and the digest of every sample.
    void clearHashes();

    // Where the header of property `name` of a compound keeps its fields, in
    // the file: its 32-bit info word (property type, POD, extent) and the
    // count of samples the property claims, `countBytes` wide.
    struct PropertyHeaderFields {
        std::uint64_t infoOffset = 0;
        std::uint64_t sampleCountOffset = 0;
        std::size_t countBytes = 0;
    };
    PropertyHeaderFields propertyHeader(std::uint64_t compound, const std::string& name) const;

    std::uint32_t readUint32(std::uint64_t offset) const;
    void writeUint32(std::uint64_t offset, std::uint32_t value);
    std::uint64_t readUint64(std::uint64_t offset) const;
    void writeUint64(std::uint64_t offset, std::uint64_t value);
    // An unsigned value of 1, 2 or 4 bytes.
    std::uint32_t readCount(std::uint64_t offset, std::size_t width) const;
    void writeCount(std::uint64_t offset, std::size_t width, std::uint32_t value);
    void writeBytes(std::uint64_t offset, const std::string& content);

private:
    struct NamedHeader {
        std::string name;
        PropertyHeaderFields fields;
    };
    std::vector<NamedHeader> propertyHeaders(std::uint64_t compound) const;
    std::vector<std::string> objectNames(std::uint64_t object) const;
    void clearPropertyHashes(std::uint64_t compound);

    std::string bytes_;
};

}  // namespace qrv::testing
