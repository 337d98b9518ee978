// What an archive's own layout says about it, checked before the archive
// library's reading is believed. The library reads an Ogawa archive
// leniently: a child count or a header cut short, a slot that points
// elsewhere, reads as fewer objects, properties or samples, and the summary
// would go on with them. This check reads the layout itself (ogawa_file.h)
// and holds it to what the library's writer leaves:
//
// - every node inside the file, and no group reached twice: the writer gives
//   every object and property a group of its own, and shares only data (a
//   sample stored once for all properties that hold the same bytes) and the
//   empty group, so a group reached twice can only be damage. This also
//   bounds the work by the file: every group is read once.
// - every object group: its properties, one group per child object and the
//   headers of those children; every compound group: one group per property
//   and the properties' headers; every sampled property group: the samples
//   its header says are stored, each with its 16-byte digest, and, for
//   arrays, dimensions that account for the data. Names are unique among
//   siblings. A group may hold more children than its headers count, as the
//   library reads it: a writer that failed part way through adding a child
//   (an export that ran out of memory) leaves the child's group without its
//   header, or a sample without its count; those are not read.
// - the hashes that the writer stores beside every object's headers: one of
//   the object's properties, built from every property's header and every
//   sample's digest and dimensions, and one of its children, built from
//   every child's name, metadata and own hashes. An archive stores them or
//   not as a whole, decided once from all its objects and the samples of its
//   top object: an archive whose writer stored none (all zero) is read as the
//   library reads it, with the layout checks alone; in one that has them,
//   every stored hash must be the one its headers and samples give.
//
// The checks that the summary depends on all run: the object tree's headers
// and hashes when the check is made, the properties of the top object then,
// and those of each mesh before its entry is read (checkTopChild). What the
// hashes cannot show, the bytes of a sample past its digest, the inspection
// checks on the samples it reads (storesDigests).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "inspect/detail/ogawa_file.h"

namespace qrv {

class ArchiveCheck {
public:
    // Checks the file at `path`: its root, its object tree and the top
    // object's properties. Throws "Alembic archive is damaged and could not
    // be read" on the first thing that is not as the writer leaves it, and
    // std::bad_alloc where the file cannot be mapped.
    explicit ArchiveCheck(const std::string& path);

    // Whether the archive's writer stored its hashes, and with them a digest
    // of every sample's bytes.
    bool storesDigests() const { return storesDigests_; }

    // Checks the properties of child `index` of the top object, as the
    // library lists the children, against the hash stored for them; throws
    // as the constructor.
    void checkTopChild(std::size_t index);

    // Gives back the pages of the file that the check of the last child
    // read, and that the library read of that child after it; and now and
    // then every page of the file (what else the library read).
    void releasePages();
    static constexpr std::size_t kChildrenPerWholeRelease = 256;

    // At most this many samples that properties claim beyond those they store
    // (a property whose value stays the same stores it once): each costs one
    // step of its hash. An archive that claims more is taken for damaged.
    static constexpr std::uint64_t kMaxRepeatedSamples = std::uint64_t{1} << 28;

    using Hash = std::array<std::uint64_t, 2>;

private:
    struct ObjectHeader {
        std::string_view name;
        std::string_view metaData;
    };
    struct TopChild {
        std::uint64_t word = 0;
        Hash storedProperties{};
    };
    struct ObjectNode;
    struct PropertyHeader;
    struct CompoundNode;

    void readRoot();
    void checkObjectTree(std::uint64_t topWord);
    ObjectNode readObject(std::uint64_t word);
    std::vector<ObjectHeader> readObjectHeaders(std::string_view bytes) const;

    // The hash of an object's properties as its writer made it, from the
    // object's group; `firstPass` marks its groups as reached.
    Hash propertiesHash(std::uint64_t objectWord, bool firstPass);
    CompoundNode readCompound(std::uint64_t word, bool firstPass);
    std::vector<PropertyHeader> readPropertyHeaders(std::string_view bytes) const;
    Hash sampledPropertyHash(const PropertyHeader& header, std::uint64_t word, bool firstPass);
    Hash sampleHash(const PropertyHeader& header, const OgawaFile::Group& group,
                    std::uint64_t slot);
    void checkProperties(std::uint64_t objectWord, const Hash& stored);

    void reach(std::uint64_t groupPosition);

    OgawaFile file_;
    std::vector<std::string_view> indexedMetaData_;
    std::vector<std::string_view> timeSamplings_;  // as their headers hash them
    std::vector<TopChild> topChildren_;
    std::unordered_set<std::uint64_t> reached_;
    std::uint64_t repeatedSamples_ = 0;
    std::size_t releases_ = 0;
    // the first walk of an object's properties gathers where its samples'
    // data and dimensions are, to read their heads ahead in file order
    bool gathering_ = false;
    std::vector<std::uint64_t> samplePositions_;
    bool storesDigests_ = false;
    bool decided_ = false;    // whether storesDigests_ is final
    bool sawDigest_ = false;  // a sample's digest that is not 0
    // how the dimensions of an array sample of no elements stored without
    // them are hashed: as one extent of 0, or as none (a sample of rank 0)
    bool rankZeroWhenEmpty_ = false;
    std::uint64_t emptyWithoutDimensions_ = 0;
};

}  // namespace qrv
