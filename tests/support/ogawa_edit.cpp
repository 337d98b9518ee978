/*
 * Reads and patches an archive held whole in one string, in which every position is an offset from
 * the start of the file. A lookup goes from rootGroup() through childWord() and childGroup() down
 * to a property's header, and each step reads the bytes afresh, so a patch shows in the next call.
 * Patches overwrite bytes without moving any and new blocks go to the end, so offsets obtained
 * earlier stay valid. An appended block belongs to the tree only once setChildWord() or another
 * appended group stores its word.
 */
#include "ogawa_edit.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace qrv::testing {

namespace {

// Being [[noreturn]], it can stand as the last statement of a lookup such as childObject(), which
// then needs no value to return.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("OgawaEdit: " + what); }

// The width of the counts of a property header, from the size hint of its
// info word.
std::size_t countWidth(std::uint32_t info) {
    // Bits 2 and 3 hold the hint: info 0x104 gives (0x104 >> 2) & 3 = 1, so its counts are 2 bytes
    // wide.
    switch ((info >> 2) & 0x3) {
        case 0: return 1;
        case 1: return 2;
        default: return 4;
    }
}

}  // namespace

OgawaEdit::OgawaEdit(std::string bytes) : bytes_(std::move(bytes)) {
    // The first 16 bytes include the root position at offsets 8 to 15, so rootGroup() can read it
    // from any file accepted here.
    if (bytes_.size() < 16 || bytes_.compare(0, 5, "Ogawa") != 0) {
        fail("not an Ogawa archive");
    }
}

std::uint64_t OgawaEdit::readUint64(std::uint64_t offset) const {
    if (offset + 8 > bytes_.size()) {
        fail("a word past the end of the file");
    }
    std::uint64_t value = 0;
    // memcpy, since a word may stand at an offset that is not a multiple of 8.
    std::memcpy(&value, bytes_.data() + offset, 8);
    return value;
}

void OgawaEdit::writeUint64(std::uint64_t offset, std::uint64_t value) {
    if (offset + 8 > bytes_.size()) {
        fail("a word past the end of the file");
    }
    std::memcpy(bytes_.data() + offset, &value, 8);
}

std::uint32_t OgawaEdit::readUint32(std::uint64_t offset) const { return readCount(offset, 4); }

void OgawaEdit::writeUint32(std::uint64_t offset, std::uint32_t value) {
    writeCount(offset, 4, value);
}

std::uint32_t OgawaEdit::readCount(std::uint64_t offset, std::size_t width) const {
    if (offset + width > bytes_.size() || width > 4) {
        fail("a count past the end of the file");
    }
    // Starts at zero because a narrow width fills only the low bytes: 0x2c 0x01 at width 2 reads
    // as 300.
    std::uint32_t value = 0;
    std::memcpy(&value, bytes_.data() + offset, width);  // little-endian
    return value;
}

void OgawaEdit::writeCount(std::uint64_t offset, std::size_t width, std::uint32_t value) {
    if (offset + width > bytes_.size() || width > 4) {
        fail("a count past the end of the file");
    }
    // Stores the low `width` bytes, so the value has to fit: 300 at width 1 would leave 0x2c,
    // which is 44.
    std::memcpy(bytes_.data() + offset, &value, width);
}

void OgawaEdit::writeBytes(std::uint64_t offset, const std::string& content) {
    if (offset + content.size() > bytes_.size()) {
        fail("bytes past the end of the file");
    }
    bytes_.replace(offset, content.size(), content);
}

std::uint64_t OgawaEdit::rootGroup() const { return readUint64(8); }

// `group` must be a real position. kEmptyGroup would take the first 8 bytes of the file header for
// a count, which is why childGroup() refuses it.
std::uint64_t OgawaEdit::childCount(std::uint64_t group) const { return readUint64(group); }

std::uint64_t OgawaEdit::childWord(std::uint64_t group, std::uint64_t index) const {
    if (index >= childCount(group)) {
        fail("no child " + std::to_string(index));
    }
    // The words follow the 8-byte count: child 2 of a group at 100 stands at 100 + 8 + 16 = 124.
    return readUint64(group + 8 + 8 * index);
}

void OgawaEdit::setChildWord(std::uint64_t group, std::uint64_t index, std::uint64_t word) {
    if (index >= childCount(group)) {
        fail("no child " + std::to_string(index));
    }
    writeUint64(group + 8 + 8 * index, word);
}

std::uint64_t OgawaEdit::childGroup(std::uint64_t group, std::uint64_t index) const {
    const std::uint64_t word = childWord(group, index);
    if ((word & kDataBit) != 0 || word == kEmptyGroup) {
        fail("child " + std::to_string(index) + " is no group");
    }
    return word;
}

std::string OgawaEdit::dataBytes(std::uint64_t word) const {
    if ((word & kDataBit) == 0) {
        fail("not data");
    }
    const std::uint64_t position = dataPosition(word);
    // Empty data has no size word, so this must return before position 0 is read as one.
    if (position == 0) {
        return {};
    }
    const std::uint64_t size = readUint64(position);
    if (position + 8 + size > bytes_.size()) {
        fail("data past the end of the file");
    }
    return bytes_.substr(position + 8, size);
}

std::uint64_t OgawaEdit::appendData(const std::string& content) {
    // Taken before the append, as this is where the size word will land.
    const std::uint64_t position = bytes_.size();
    const std::uint64_t size = content.size();
    bytes_.append(reinterpret_cast<const char*>(&size), 8);
    bytes_ += content;
    return position | kDataBit;
}

std::uint64_t OgawaEdit::appendGroup(const std::vector<std::uint64_t>& children) {
    const std::uint64_t position = bytes_.size();
    const std::uint64_t count = children.size();
    bytes_.append(reinterpret_cast<const char*>(&count), 8);
    // The words go in as given, so new and existing children can be mixed. An empty list still
    // makes a group, 8 bytes with count 0, which is not the same as kEmptyGroup.
    bytes_.append(reinterpret_cast<const char*>(children.data()), 8 * children.size());
    return position;
}

// Builds the form that objectNames() parses: a 4-byte length, the name, then one index byte, so
// "Mesh" takes 9 bytes. Index 0xff would announce metadata stored inline, which this entry does
// not carry.
std::string OgawaEdit::objectHeaderEntry(const std::string& name, std::uint8_t metaDataIndex) {
    const auto size = static_cast<std::uint32_t>(name.size());
    std::string entry(reinterpret_cast<const char*>(&size), 4);
    entry += name;
    entry += static_cast<char>(metaDataIndex);
    return entry;
}

// Walks the object tree with a stack of group positions instead of recursion. Only bytes are
// overwritten, so the positions waiting on the stack stay right. Each object needs header data of
// at least 32 bytes.
void OgawaEdit::clearHashes() {
    std::vector<std::uint64_t> objects = {topObject()};
    while (!objects.empty()) {
        const std::uint64_t object = objects.back();
        objects.pop_back();
        const std::uint64_t headers = dataPosition(objectHeaders(object));
        const std::uint64_t size = readUint64(headers);
        // With the size word at 1000 and a size of 100, this zeroes offsets 1076 to 1107, the last
        // 32 bytes of the data.
        writeBytes(headers + 8 + size - 32, std::string(32, '\0'));
        // Child objects lie between the properties and the headers: of 5 children, 1 to 3. Writing
        // i + 1 on the left avoids subtracting from an unsigned count.
        for (std::uint64_t i = 1; i + 1 < childCount(object); ++i) {
            objects.push_back(childGroup(object, i));
        }
        // Tested first because properties() throws for an empty group.
        if (childWord(object, 0) != kEmptyGroup) {
            clearPropertyHashes(properties(object));
        }
    }
}

void OgawaEdit::clearPropertyHashes(std::uint64_t compound) {
    const std::vector<NamedHeader> headers = propertyHeaders(compound);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // Header i describes child i, so the header's kind tells how to read this child's group.
        const std::uint64_t word = childWord(compound, i);
        if (word == kEmptyGroup) {
            continue;
        }
        const std::uint32_t kind = readUint32(headers[i].fields.infoOffset) & 0x3;
        // Kind 0 is a compound, whose children are properties rather than samples, so it is
        // descended into.
        if (kind == 0) {
            clearPropertyHashes(word);
            continue;
        }
        // an array stores its dimensions after each sample's data
        const std::uint64_t step = kind == 1 ? 1 : 2;
        for (std::uint64_t slot = 0; slot < childCount(word); slot += step) {
            const std::uint64_t position = dataPosition(childWord(word, slot));
            // Empty data has position 0 and no digest; writing there would overwrite the file
            // header.
            if (position != 0) {
                writeBytes(position + 8, std::string(16, '\0'));
            }
        }
    }
}

std::uint64_t OgawaEdit::topObject() const { return childGroup(rootGroup(), 2); }

// Returns the names in the order of the child groups, which childObject() relies on to turn an
// index into a group.
std::vector<std::string> OgawaEdit::objectNames(std::uint64_t object) const {
    const std::string headers = dataBytes(childWord(object, childCount(object) - 1));
    // the last 32 bytes are the digests of the properties and the children
    const std::size_t end = headers.size() < 32 ? 0 : headers.size() - 32;
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < end) {
        std::uint32_t size = 0;
        std::memcpy(&size, headers.data() + pos, 4);
        pos += 4;
        names.push_back(headers.substr(pos, size));
        pos += size;
        const auto metaDataIndex = static_cast<unsigned char>(headers[pos++]);
        // 0xff means that the metadata itself follows, as a 4-byte length and that many bytes, all
        // skipped to reach the next entry.
        if (metaDataIndex == 0xff) {
            std::memcpy(&size, headers.data() + pos, 4);
            pos += 4 + size;
        }
    }
    return names;
}

std::uint64_t OgawaEdit::childObject(std::uint64_t object, const std::string& name) const {
    const std::vector<std::string> names = objectNames(object);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return childGroup(object, i + 1);  // child 0 holds the properties
        }
    }
    fail("no child object " + name);
}

std::uint64_t OgawaEdit::properties(std::uint64_t object) const { return childGroup(object, 0); }

// Parses the headers at their place in the file, not in a copy, so that the recorded offsets can
// be patched directly. Empty header data gives start and end both 8, hence an empty list.
std::vector<OgawaEdit::NamedHeader> OgawaEdit::propertyHeaders(std::uint64_t compound) const {
    const std::uint64_t word = childWord(compound, childCount(compound) - 1);
    const std::uint64_t start = dataPosition(word) + 8;
    const std::uint64_t end = start + dataBytes(word).size();
    std::vector<NamedHeader> headers;
    std::uint64_t pos = start;
    while (pos < end) {
        NamedHeader header;
        header.fields.infoOffset = pos;
        const std::uint32_t info = readUint32(pos);
        pos += 4;
        const std::size_t width = countWidth(info);
        header.fields.countBytes = width;
        // The fields present depend on the info word. For 0x306 (an array, 2-byte counts, both
        // optional parts) the name's length stands 4 + 2 + 4 + 2 = 12 bytes after the info word. A
        // compound has none of these counts, and its sampleCountOffset stays 0.
        if ((info & 0x3) != 0) {  // a scalar or an array, not a compound
            header.fields.sampleCountOffset = pos;
            pos += width;
            if ((info & 0x200) != 0) {  // first and last changed sample
                pos += 2 * width;
            }
            if ((info & 0x100) != 0) {  // time sampling index
                pos += width;
            }
        }
        const std::uint32_t nameSize = readCount(pos, width);
        pos += width;
        header.name = bytes_.substr(pos, nameSize);
        pos += nameSize;
        if (((info >> 20) & 0xff) == 0xff) {  // metadata kept in the header
            // The inline metadata has its own length, as wide as the other counts; the length is
            // read at the old position before moving on.
            pos += width + readCount(pos, width);
        }
        headers.push_back(std::move(header));
    }
    return headers;
}

OgawaEdit::PropertyHeaderFields OgawaEdit::propertyHeader(std::uint64_t compound,
                                                          const std::string& name) const {
    for (const NamedHeader& header : propertyHeaders(compound)) {
        if (header.name == name) {
            return header.fields;
        }
    }
    fail("no property " + name);
}

// Headers and property groups share one index, without the shift by one that childObject() needs.
// An empty property is found by name but then refused by childGroup().
std::uint64_t OgawaEdit::property(std::uint64_t compound, const std::string& name) const {
    const std::vector<NamedHeader> headers = propertyHeaders(compound);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (headers[i].name == name) {
            return childGroup(compound, i);
        }
    }
    fail("no property " + name);
}

}  // namespace qrv::testing
