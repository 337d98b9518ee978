#include "inspect/detail/archive_check.h"

#include <cstring>
#include <limits>
#include <utility>

#include <Alembic/Util/SpookyV2.h>

namespace qrv {

namespace {

using Hash = ArchiveCheck::Hash;

constexpr Hash kNoHash{0, 0};

// The writer's hashes: SpookyHash V2 with both seeds 0, over pieces that are
// added as they come (the hash of the pieces joined).
class Spooky {
public:
    Spooky() { state_.Init(0, 0); }
    void add(const void* bytes, std::size_t size) { state_.Update(bytes, size); }
    void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
    void add(const Hash& hash) { add(hash.data(), sizeof hash); }
    void addByte(std::uint8_t byte) { add(&byte, 1); }
    // the hash of what was added so far; more may be added after
    Hash final() {
        Hash hash{};
        state_.Final(&hash[0], &hash[1]);
        return hash;
    }

private:
    Alembic::Util::SpookyHash state_;
};

Hash hashAt(std::string_view bytes) {
    Hash hash{};
    std::memcpy(hash.data(), bytes.data(), sizeof hash);
    return hash;
}

// Fields of a header block, read only inside it.
class Fields {
public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}
    bool done() const { return at_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - at_; }
    std::uint32_t uint(std::size_t width) {
        if (left() < width) {
            throwDamaged();
        }
        std::uint32_t value = 0;
        std::memcpy(&value, bytes_.data() + at_, width);  // little-endian, as written
        at_ += width;
        return value;
    }
    std::string_view text(std::size_t size) {
        if (left() < size) {
            throwDamaged();
        }
        const std::string_view value = bytes_.substr(at_, size);
        at_ += size;
        return value;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// A header's metadata: its own, stored next (index 0xff, its size a field of
// `width` bytes), or the archive's indexed metadata of that index.
std::string_view headerMetaData(Fields& fields, std::uint32_t index, std::size_t width,
                                const std::vector<std::string_view>& indexed) {
    if (index == 0xff) {
        return fields.text(fields.uint(width));
    }
    if (index >= indexed.size()) {
        throwDamaged();
    }
    return indexed[index];
}

// The Ogawa writer's plain old data types (Alembic::Util::PlainOldDataType):
// bytes per value, 0 for the two string types, -1 for a number that is none.
constexpr int kStringPod = 12;
constexpr int kWstringPod = 13;
int podBytes(std::uint32_t pod) {
    constexpr int kBytes[] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8, 0, 0};
    return pod < sizeof kBytes / sizeof kBytes[0] ? kBytes[pod] : -1;
}

// a * b, or nothing when it overflows 64 bits
bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return false;
    }
    product = a * b;
    return true;
}

}  // namespace

struct ArchiveCheck::ObjectNode {
    OgawaFile::Group group;
    std::vector<ObjectHeader> children;
    Hash storedProperties{};
    Hash storedChildren{};
    std::vector<Hash> childHashes;  // of the children visited so far
};

// One property header as the Ogawa writer packs it: a 32-bit info word (kind,
// the byte width of the counts that follow, plain old data type, whether a
// time sampling index, first and last changed sample follow, whether every
// sample is the same, extent, metadata index), then the counts, the name and
// the metadata where it is not indexed.
struct ArchiveCheck::PropertyHeader {
    enum class Kind { kCompound, kScalar, kArray } kind = Kind::kCompound;
    std::uint32_t pod = 0;
    std::uint32_t extent = 0;
    std::uint32_t samples = 0;
    std::uint32_t firstChanged = 0;
    std::uint32_t lastChanged = 0;
    std::uint32_t timeSampling = 0;
    std::string_view name;
    std::string_view metaData;

    // The samples the property group stores: the first; then, from the first
    // that changed to the last that changed, one each; later ones repeat the
    // last stored.
    std::uint64_t storedSamples() const {
        if (samples == 0) {
            return 0;
        }
        if (firstChanged == 0 && lastChanged == 0) {
            return 1;
        }
        return std::uint64_t{lastChanged} - firstChanged + 2;
    }
};

struct ArchiveCheck::CompoundNode {
    OgawaFile::Group group;
    std::vector<PropertyHeader> properties;
    std::vector<Hash> propertyHashes;  // of the properties visited so far
    std::string_view name;             // empty for an object's own compound
    std::string_view metaData;
};

ArchiveCheck::ArchiveCheck(const std::string& path) : file_(path) {
    readRoot();
    file_.releasePages();
}

void ArchiveCheck::reach(std::uint64_t groupPosition) {
    if (groupPosition != 0 && !reached_.insert(groupPosition).second) {
        throwDamaged();
    }
}

// The root group: the library's and the file's versions, the top object, the
// archive's metadata, its time samplings and its indexed metadata.
void ArchiveCheck::readRoot() {
    const OgawaFile::Group root = file_.group(file_.rootWord());
    reach(root.position);
    if (root.count < 6) {
        throwDamaged();
    }
    for (const std::uint64_t index : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}}) {
        file_.data(file_.child(root, index));
    }

    // each sampling: its largest sample count, then what the property
    // headers' hashes take of it: time per cycle, number of stored times and
    // the times
    Fields samplings(file_.data(file_.child(root, 4)).bytes);
    while (!samplings.done()) {
        samplings.uint(4);
        const std::string_view perCycle = samplings.text(8);
        const std::uint32_t times = samplings.uint(4);
        if (times == 0 || times > samplings.left() / 8) {
            throwDamaged();
        }
        samplings.text(std::size_t{8} * times);
        timeSamplings_.emplace_back(perCycle.data(), std::size_t{12} + std::size_t{8} * times);
    }
    if (timeSamplings_.empty()) {
        throwDamaged();
    }

    // index 0 is the empty metadata; each entry: a 1-byte size, the text
    indexedMetaData_.emplace_back();
    Fields metaData(file_.data(file_.child(root, 5)).bytes);
    while (!metaData.done()) {
        indexedMetaData_.push_back(metaData.text(metaData.uint(1)));
    }

    checkObjectTree(file_.child(root, 2));
}

std::vector<ArchiveCheck::ObjectHeader> ArchiveCheck::readObjectHeaders(
    std::string_view bytes) const {
    std::vector<ObjectHeader> headers;
    std::unordered_set<std::string_view> names;
    Fields fields(bytes);
    while (!fields.done()) {
        ObjectHeader header;
        const std::uint32_t nameSize = fields.uint(4);
        if (nameSize == 0) {
            throwDamaged();
        }
        header.name = fields.text(nameSize);
        header.metaData = headerMetaData(fields, fields.uint(1), 4, indexedMetaData_);
        if (!names.insert(header.name).second) {
            throwDamaged();
        }
        headers.push_back(header);
    }
    return headers;
}

// An object group: its properties, one group per child object, then the data
// of the children's headers, which ends with the two hashes (the properties',
// then the children's). The writer always stores that data; a writer that
// stores no hashes may leave it empty where there are no children.
ArchiveCheck::ObjectNode ArchiveCheck::readObject(std::uint64_t word) {
    ObjectNode node;
    node.group = file_.group(word);
    reach(node.group.position);
    const std::uint64_t count = node.group.count;
    if (count < 2 || OgawaFile::isData(file_.child(node.group, 0))) {
        throwDamaged();
    }
    const std::string_view headers = file_.data(file_.child(node.group, count - 1)).bytes;
    if (!headers.empty()) {
        if (headers.size() < 32) {
            throwDamaged();
        }
        node.children = readObjectHeaders(headers.substr(0, headers.size() - 32));
        node.storedProperties = hashAt(headers.substr(headers.size() - 32));
        node.storedChildren = hashAt(headers.substr(headers.size() - 16));
    }
    if (node.children.size() > count - 2) {
        throwDamaged();
    }
    // what a failed write leaves beyond the headers is a child's group; the
    // headers themselves are the last child
    for (std::uint64_t i = node.children.size() + 1; i + 1 < count; ++i) {
        if (OgawaFile::isData(file_.child(node.group, i))) {
            throwDamaged();
        }
    }
    return node;
}

// Every object's hash, from the bottom up: an object's is that of its
// children's hashes, its properties' stored hash, its metadata and its name;
// the children's stored hash is that of the children's hashes alone (0 for
// none). The walk keeps its own stack: a tree may be deeper than the
// program's.
void ArchiveCheck::checkObjectTree(std::uint64_t topWord) {
    bool allMatch = true;
    std::vector<ObjectNode> stack;
    stack.push_back(readObject(topWord));
    const Hash topProperties = stack.front().storedProperties;
    bool anyStored = topProperties != kNoHash || stack.front().storedChildren != kNoHash;
    while (true) {
        ObjectNode& node = stack.back();
        if (node.childHashes.size() < node.children.size()) {
            const std::uint64_t word = file_.child(node.group, node.childHashes.size() + 1);
            ObjectNode child = readObject(word);
            anyStored =
                anyStored || child.storedProperties != kNoHash || child.storedChildren != kNoHash;
            if (stack.size() == 1) {
                topChildren_.push_back({word, child.storedProperties});
            }
            stack.push_back(std::move(child));
            continue;
        }
        Spooky hash;
        if (!node.childHashes.empty()) {
            hash.add(node.childHashes.data(), node.childHashes.size() * sizeof(Hash));
        }
        allMatch =
            allMatch && (node.childHashes.empty() ? kNoHash : hash.final()) == node.storedChildren;
        if (stack.size() == 1) {
            break;
        }
        ObjectNode& parent = stack[stack.size() - 2];
        const ObjectHeader& header = parent.children[parent.childHashes.size()];
        hash.add(node.storedProperties);
        hash.add(header.metaData);
        hash.add(header.name);
        const Hash objectHash = hash.final();
        stack.pop_back();
        stack.back().childHashes.push_back(objectHash);
    }
    // decided with the digests of the top object's samples too, so that an
    // archive whose top headers lost their hashes does not pass for one whose
    // writer stores none
    storesDigests_ = anyStored;
    checkProperties(topWord, topProperties);
    if (storesDigests_ && !allMatch) {
        throwDamaged();
    }
}

void ArchiveCheck::releasePages() {
    if (++releases_ % kChildrenPerWholeRelease == 0) {
        file_.releasePages();
    } else {
        file_.releaseRead();
    }
}

void ArchiveCheck::checkTopChild(std::size_t index) {
    if (index >= topChildren_.size()) {
        throwDamaged();
    }
    checkProperties(topChildren_[index].word, topChildren_[index].storedProperties);
}

// Three walks of the object's properties: the first reaches their groups and
// gathers where the samples are, the heads of the samples are read ahead, in
// file order, and the second works out the hash; a third, where the second's
// differs, hashes samples of no elements as the writer may have (below).
void ArchiveCheck::checkProperties(std::uint64_t objectWord, const Hash& stored) {
    rankZeroWhenEmpty_ = false;
    emptyWithoutDimensions_ = 0;
    gathering_ = true;
    propertiesHash(objectWord, true);
    gathering_ = false;
    file_.prefetchHeads(std::move(samplePositions_));
    samplePositions_.clear();
    const Hash hash = propertiesHash(objectWord, false);
    if (!decided_) {
        storesDigests_ = storesDigests_ || sawDigest_;
        decided_ = true;
    }
    if (!storesDigests_ || hash == stored) {
        return;
    }
    // the writer hashes a sample of no elements by its dimensions, which it
    // stores only beyond rank 1: one of rank 0 and one of rank 1 read alike
    if (emptyWithoutDimensions_ > 0) {
        rankZeroWhenEmpty_ = true;
        if (propertiesHash(objectWord, false) == stored) {
            return;
        }
    }
    throwDamaged();
}

std::vector<ArchiveCheck::PropertyHeader> ArchiveCheck::readPropertyHeaders(
    std::string_view bytes) const {
    std::vector<PropertyHeader> headers;
    std::unordered_set<std::string_view> names;
    Fields fields(bytes);
    while (!fields.done()) {
        PropertyHeader header;
        const std::uint32_t info = fields.uint(4);
        // counts are 1, 2 or 4 bytes wide
        const std::uint32_t hint = (info >> 2) & 0x3;
        if (hint == 3) {
            throwDamaged();
        }
        const std::size_t width = std::size_t{1} << hint;
        const std::uint32_t kind = info & 0x3;
        if (kind != 0) {
            header.kind = kind == 1 ? PropertyHeader::Kind::kScalar : PropertyHeader::Kind::kArray;
            header.pod = (info >> 4) & 0xf;
            header.extent = (info >> 12) & 0xff;
            if (podBytes(header.pod) < 0 || header.extent == 0) {
                throwDamaged();
            }
            header.samples = fields.uint(width);
            if ((info & 0x200) != 0) {
                header.firstChanged = fields.uint(width);
                header.lastChanged = fields.uint(width);
            } else if ((info & 0x800) == 0) {
                // every sample changed
                header.firstChanged = 1;
                header.lastChanged = header.samples - 1;
            }
            if ((info & 0x100) != 0) {
                header.timeSampling = fields.uint(width);
            }
            const bool constant = header.firstChanged == 0 && header.lastChanged == 0;
            if (header.timeSampling >= timeSamplings_.size() ||
                (header.samples == 0 && !constant) ||
                (!constant &&
                 (header.firstChanged == 0 || header.firstChanged > header.lastChanged ||
                  header.lastChanged >= header.samples))) {
                throwDamaged();
            }
        }
        header.name = fields.text(fields.uint(width));
        if (header.name.empty()) {
            throwDamaged();
        }
        header.metaData = headerMetaData(fields, (info >> 20) & 0xff, width, indexedMetaData_);
        if (!names.insert(header.name).second) {
            throwDamaged();
        }
        headers.push_back(header);
    }
    return headers;
}

// A compound group: one group per property, then the properties' headers; a
// compound without properties is the empty group.
ArchiveCheck::CompoundNode ArchiveCheck::readCompound(std::uint64_t word, bool firstPass) {
    CompoundNode node;
    node.group = file_.group(word);
    if (node.group.count == 0) {
        return node;
    }
    if (firstPass) {
        reach(node.group.position);
    }
    node.properties =
        readPropertyHeaders(file_.data(file_.child(node.group, node.group.count - 1)).bytes);
    if (node.properties.empty() || node.properties.size() > node.group.count - 1) {
        throwDamaged();
    }
    for (std::uint64_t i = node.properties.size(); i + 1 < node.group.count; ++i) {
        if (OgawaFile::isData(file_.child(node.group, i))) {
            throwDamaged();
        }
    }
    return node;
}

// The hash of an object's top compound: that of its properties' hashes; a
// nested compound's adds its name and metadata after them.
Hash ArchiveCheck::propertiesHash(std::uint64_t objectWord, bool firstPass) {
    const OgawaFile::Group object = file_.group(objectWord);
    std::vector<CompoundNode> stack;
    stack.push_back(readCompound(file_.child(object, 0), firstPass));
    while (true) {
        CompoundNode& node = stack.back();
        const std::size_t next = node.propertyHashes.size();
        if (next < node.properties.size()) {
            const PropertyHeader& header = node.properties[next];
            const std::uint64_t word = file_.child(node.group, next);
            if (header.kind == PropertyHeader::Kind::kCompound) {
                CompoundNode child = readCompound(word, firstPass);
                child.name = header.name;
                child.metaData = header.metaData;
                stack.push_back(std::move(child));
            } else {
                const Hash hash = sampledPropertyHash(header, word, firstPass);
                node.propertyHashes.push_back(hash);
            }
            continue;
        }
        Spooky hash;
        if (!node.propertyHashes.empty()) {
            hash.add(node.propertyHashes.data(), node.propertyHashes.size() * sizeof(Hash));
        }
        if (stack.size() == 1) {
            return hash.final();
        }
        hash.add(node.name);
        hash.add(node.metaData);
        const Hash compoundHash = hash.final();
        stack.pop_back();
        stack.back().propertyHashes.push_back(compoundHash);
    }
}

// A scalar or array property's hash: its header (name, metadata, type,
// extent, for a scalar a 0 byte, and its time sampling), then, when it has
// samples, the chain of its samples' hashes: the first sample's, then one
// step of SpookyHash's ShortEnd with each later sample's, repeated samples
// included. A sample's hash is its digest; for an array, mixed with its
// dimensions.
Hash ArchiveCheck::sampledPropertyHash(const PropertyHeader& header, std::uint64_t word,
                                       bool firstPass) {
    const OgawaFile::Group group = file_.group(word);
    const std::uint64_t stored = header.storedSamples();
    const std::uint64_t perSample = header.kind == PropertyHeader::Kind::kArray ? 2 : 1;
    if (group.count < stored * perSample) {
        throwDamaged();
    }
    if (firstPass) {
        reach(group.position);
    }
    if (gathering_) {
        for (std::uint64_t child = 0; child < stored * perSample; ++child) {
            samplePositions_.push_back(file_.child(group, child) & ~OgawaFile::kDataBit);
        }
        return kNoHash;
    }

    Spooky hash;
    hash.add(header.name);
    hash.add(header.metaData);
    hash.addByte(static_cast<std::uint8_t>(header.pod));
    hash.addByte(static_cast<std::uint8_t>(header.extent));
    if (header.kind == PropertyHeader::Kind::kScalar) {
        hash.addByte(0);
    }
    hash.add(timeSamplings_[header.timeSampling]);
    if (stored == 0) {
        return hash.final();
    }

    Hash chain = sampleHash(header, group, 0);
    const auto repeat = [&](const Hash sample, std::uint64_t times) {
        if (times > kMaxRepeatedSamples - repeatedSamples_) {
            throwDamaged();
        }
        repeatedSamples_ += times;
        for (std::uint64_t i = 0; i < times; ++i) {
            std::uint64_t h2 = sample[0];
            std::uint64_t h3 = sample[1];
            Alembic::Util::SpookyHash::ShortEnd(chain[0], chain[1], h2, h3);
        }
    };
    if (stored == 1) {
        repeat(chain, header.samples - std::uint64_t{1});
    } else {
        repeat(chain, header.firstChanged - std::uint64_t{1});
        Hash last = chain;
        for (std::uint64_t slot = 1; slot < stored; ++slot) {
            last = sampleHash(header, group, slot);
            std::uint64_t h2 = last[0];
            std::uint64_t h3 = last[1];
            Alembic::Util::SpookyHash::ShortEnd(chain[0], chain[1], h2, h3);
        }
        repeat(last, std::uint64_t{header.samples} - 1 - header.lastChanged);
    }
    hash.add(chain);
    return hash.final();
}

// One stored sample: its data (a 16-byte digest, then its bytes) and, for an
// array, its dimensions (empty where one extent, the count of elements that
// the data holds, gives them; the writer stores them always for strings).
Hash ArchiveCheck::sampleHash(const PropertyHeader& header, const OgawaFile::Group& group,
                              std::uint64_t slot) {
    const bool array = header.kind == PropertyHeader::Kind::kArray;
    const OgawaFile::DataHead data = file_.dataHead(file_.child(group, array ? 2 * slot : slot));
    // the writer stores an array of no elements as the empty data, without a
    // digest (the digest of no bytes is 0); anything else it stores starts
    // with its digest
    Hash digest = kNoHash;
    std::uint64_t dataBytes = 0;
    if (data.position != 0 || !array) {
        if (data.size < 16) {
            throwDamaged();
        }
        digest = hashAt(std::string_view(data.head.data(), 16));
        dataBytes = data.size - 16;
        sawDigest_ = sawDigest_ || digest != kNoHash;
    }
    const bool strings = header.pod == kStringPod || header.pod == kWstringPod;
    const std::uint64_t elementBytes =
        static_cast<std::uint64_t>(podBytes(header.pod)) * header.extent;
    if (!array) {
        if (!strings && dataBytes != elementBytes) {
            throwDamaged();
        }
        return digest;
    }

    const std::uint64_t dimensionsWord = file_.child(group, 2 * slot + 1);
    const OgawaFile::DataHead head = file_.dataHead(dimensionsWord);
    // beyond a few ranks, from the mapping
    const std::string_view dimensions = head.size <= OgawaFile::kHeadBytes
                                            ? std::string_view(head.head.data(), head.size)
                                            : file_.data(dimensionsWord).bytes;
    std::uint64_t extents[1] = {0};
    std::string_view hashed = dimensions;
    if (dimensions.empty()) {
        if (strings) {
            return digest;  // rank 0
        }
        if (dataBytes % elementBytes != 0) {
            throwDamaged();
        }
        extents[0] = dataBytes / elementBytes;
        if (extents[0] == 0) {
            ++emptyWithoutDimensions_;
            if (rankZeroWhenEmpty_) {
                return digest;
            }
        }
        hashed = std::string_view(reinterpret_cast<const char*>(extents), sizeof extents);
    } else {
        if (dimensions.size() % 8 != 0) {
            throwDamaged();
        }
        if (!strings) {
            std::uint64_t elements = 1;
            for (std::size_t at = 0; at < dimensions.size(); at += 8) {
                std::uint64_t extent = 0;
                std::memcpy(&extent, dimensions.data() + at, 8);
                if (!multiply(elements, extent, elements)) {
                    throwDamaged();
                }
            }
            std::uint64_t bytes = 0;
            if (!multiply(elements, elementBytes, bytes) || bytes != dataBytes) {
                throwDamaged();
            }
        }
    }
    Spooky hash;
    hash.add(hashed);
    hash.add(digest);
    return hash.final();
}

}  // namespace qrv
