// Every line the programs print about a failure of their own, defined once:
// the exporter's, and those of qrv_cache_info, which reads caches as the
// export does and refuses them with the export's messages. Stages throw with
// these texts; code that must know the programs' messages (the fuzzer, the
// damage sweeps, the checks of the manual pages and of the README's table of
// messages) reads kCatalogue. Tests that guard a message's exact bytes keep
// the literal text.
#pragma once

#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qrv::message {

// The command lines.
inline constexpr char kUsage[] = "Usage: qrv_abc_exporter cache.bin output.abc";
inline constexpr char kCacheInfoUsage[] = "Usage: qrv_cache_info cache.bin ...";

// The animation cache, in the order in which its reader meets them.
inline constexpr char kCouldNotOpenCache[] = "Could not open the temporary geometry cache";
inline constexpr char kInvalidCache[] = "Invalid QRV animation cache";
inline constexpr char kTruncatedCache[] = "Truncated animation cache";
inline constexpr char kInvalidDimensions[] = "Invalid animation cache dimensions";
inline constexpr char kInvalidMeshSize[] = "Invalid mesh size";
inline constexpr char kTruncatedString[] = "Truncated cache string";
inline constexpr char kStringTooLong[] = "Cache string exceeds export limit";
inline constexpr char kArrayTooLong[] = "Cache array exceeds export limit";
inline constexpr char kTruncatedArray[] = "Truncated cache array";
inline constexpr char kPolygonCountMismatch[] = "Polygon count mismatch";
inline constexpr char kPolygonIndexOutOfBounds[] = "Polygon index out of bounds";
inline constexpr char kTooManyMaterialGroups[] = "Too many material groups";
inline constexpr char kSampleCountMismatch[] = "Mesh sample count mismatch";

// Posing.
inline constexpr char kNonFinitePoint[] = "Non-finite exported point";

// The output archive and standard output.
inline constexpr char kOutputIsCache[] = "Output archive would overwrite the animation cache";
inline constexpr char kStandardOutputIsOutput[] =
    "Standard output would overwrite the output archive";
inline constexpr char kStandardErrorIsOutput[] =
    "Standard error would overwrite the output archive";
inline constexpr char kOutputLocked[] = "Output archive is being written by another export";
// followed by "\"PATH\": REASON" (withParts below fills them in)
inline constexpr char kCouldNotCreateOutput[] = "Could not create output archive ";
inline constexpr char kCouldNotWriteOutput[] = "Could not write output archive ";
// what the export finds once it has closed the archive
inline constexpr char kOutputRemoved[] =
    "Output archive was removed or replaced while it was written";
inline constexpr char kOutputTruncated[] = "Output archive was truncated while it was written";
// followed by the reason
inline constexpr char kCouldNotWriteStandardOutput[] = "Could not write to standard output: ";

// The inspection.
inline constexpr char kArchiveDamaged[] = "Alembic archive is damaged and could not be read";
// followed by the signal's description
inline constexpr char kArchiveReadKilled[] = "Alembic archive could not be read: ";
inline constexpr char kArchiveNotOpened[] = "Alembic archive could not be opened";
// followed by the reason
inline constexpr char kCouldNotStartInspection[] = "Could not start the inspection: ";

// Memory that ran out, in the standard library's own words.
inline constexpr char kOutOfMemory[] = "std::bad_alloc";

// What a message is about.
enum class Kind {
    kCommandLine,  // the arguments, and a cache path that cannot be opened
    kCache,        // a damaged or truncated cache: what its reader and posing raise
    kOutput,
    kInspection,
    kMemory,
};

// The programs that print a message, one bit each.
enum Program : unsigned {
    kExporter = 1U,   // qrv_abc_exporter
    kCacheInfo = 2U,  // qrv_cache_info
};

// One entry per message: its text, or for a message with variable parts the
// fixed text before them; `form` is how the documentation writes the whole
// line, variable parts in capitals; `programs`, which programs print it.
struct Entry {
    std::string_view text;
    std::string_view form;
    Kind kind;
    unsigned programs = kExporter;
};

// What both programs print: a cache's refusals (but those that need the
// arrays' values, the polygons' and the posing's, which only the export
// tests), and the failures of standard output and of memory.
inline constexpr unsigned kBoth = kExporter | kCacheInfo;

inline constexpr Entry kCatalogue[] = {
    {kUsage, kUsage, Kind::kCommandLine},
    {kCacheInfoUsage, kCacheInfoUsage, Kind::kCommandLine, kCacheInfo},
    {kCouldNotOpenCache, kCouldNotOpenCache, Kind::kCommandLine, kBoth},
    {kInvalidCache, kInvalidCache, Kind::kCache, kBoth},
    {kTruncatedCache, kTruncatedCache, Kind::kCache, kBoth},
    {kInvalidDimensions, kInvalidDimensions, Kind::kCache, kBoth},
    {kInvalidMeshSize, kInvalidMeshSize, Kind::kCache, kBoth},
    {kTruncatedString, kTruncatedString, Kind::kCache, kBoth},
    {kStringTooLong, kStringTooLong, Kind::kCache, kBoth},
    {kArrayTooLong, kArrayTooLong, Kind::kCache, kBoth},
    {kTruncatedArray, kTruncatedArray, Kind::kCache, kBoth},
    {kPolygonCountMismatch, kPolygonCountMismatch, Kind::kCache},
    {kPolygonIndexOutOfBounds, kPolygonIndexOutOfBounds, Kind::kCache},
    {kTooManyMaterialGroups, kTooManyMaterialGroups, Kind::kCache, kBoth},
    {kSampleCountMismatch, kSampleCountMismatch, Kind::kCache, kBoth},
    {kNonFinitePoint, kNonFinitePoint, Kind::kCache},
    {kOutputIsCache, kOutputIsCache, Kind::kOutput},
    {kStandardOutputIsOutput, kStandardOutputIsOutput, Kind::kOutput},
    {kStandardErrorIsOutput, kStandardErrorIsOutput, Kind::kOutput},
    {kOutputLocked, kOutputLocked, Kind::kOutput},
    {kCouldNotCreateOutput, "Could not create output archive \"PATH\": REASON", Kind::kOutput},
    {kCouldNotWriteOutput, "Could not write output archive \"PATH\": REASON", Kind::kOutput},
    {kOutputRemoved, kOutputRemoved, Kind::kOutput},
    {kOutputTruncated, kOutputTruncated, Kind::kOutput},
    {kCouldNotWriteStandardOutput, "Could not write to standard output: REASON", Kind::kOutput,
     kBoth},
    {kArchiveDamaged, kArchiveDamaged, Kind::kInspection},
    {kArchiveReadKilled, "Alembic archive could not be read: SIGNAL", Kind::kInspection},
    {kArchiveNotOpened, kArchiveNotOpened, Kind::kInspection},
    {kCouldNotStartInspection, "Could not start the inspection: REASON", Kind::kInspection},
    {kOutOfMemory, kOutOfMemory, Kind::kMemory, kBoth},
};

// The line of the message with variable parts whose entry's text is `text`:
// its form, each word in capitals after the fixed text replaced by the next
// of `parts` ("Could not create output archive \"PATH\": REASON" with the
// path and the reason).
inline std::string withParts(std::string_view text, std::initializer_list<std::string_view> parts) {
    const Entry* entry = nullptr;
    for (const Entry& candidate : kCatalogue) {
        if (candidate.text == text) {
            entry = &candidate;
        }
    }
    assert(entry != nullptr && entry->form.substr(0, text.size()) == text);
    std::string line(text);
    const std::string_view variable = entry->form.substr(text.size());
    const std::string_view* part = parts.begin();
    for (std::size_t i = 0; i < variable.size(); ++i) {
        if (variable[i] < 'A' || variable[i] > 'Z') {
            line += variable[i];
            continue;
        }
        while (i + 1 < variable.size() && variable[i + 1] >= 'A' && variable[i + 1] <= 'Z') {
            ++i;
        }
        assert(part != parts.end());
        line += *part++;
    }
    assert(part == parts.end());
    return line;
}

// Whether `line` is one of the messages of `kind` that have no variable part.
inline bool isMessageOf(Kind kind, std::string_view line) {
    for (const Entry& entry : kCatalogue) {
        if (entry.kind == kind && line == entry.text) {
            return true;
        }
    }
    return false;
}

// Whether `line` is one of the messages of a damaged or truncated cache.
inline bool isCacheMessage(std::string_view line) { return isMessageOf(Kind::kCache, line); }

}  // namespace qrv::message
