// Every line the program prints about a failure of its own, defined once.
// Stages throw with these texts; code that must tell the program's own
// messages from a library's (the fuzzer, the damage sweeps, the manual page's
// check) reads kCatalogue. Tests that guard a message's exact bytes keep the
// literal text.
#pragma once

#include <string>
#include <string_view>

namespace qrv::message {

// The command line.
inline constexpr char kUsage[] = "Usage: qrv_abc_exporter cache.bin output.abc";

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
inline constexpr char kOutputLocked[] = "Output archive is being written by another export";
// followed by "\"PATH\": REASON"
inline constexpr char kCouldNotCreateOutput[] = "Could not create output archive ";
inline constexpr char kCouldNotWriteOutput[] = "Could not write output archive ";
// followed by the reason
inline constexpr char kCouldNotWriteStandardOutput[] = "Could not write to standard output: ";

// The inspection.
inline constexpr char kArchiveDamaged[] = "Alembic archive is damaged and could not be read";
// followed by the signal's description
inline constexpr char kArchiveReadKilled[] = "Alembic archive could not be read: ";
inline constexpr char kArchiveNotOpened[] = "Alembic archive could not be opened";

// Memory that ran out, in the standard library's own words.
inline constexpr char kOutOfMemory[] = "std::bad_alloc";

// "Could not create output archive "PATH": REASON" and its kin.
inline std::string aboutOutput(const char* prefix, const std::string& path,
                               std::string_view reason) {
    std::string text = prefix;
    text += '"';
    text += path;
    text += "\": ";
    text += reason;
    return text;
}

// One entry per message: its text, or for a message with variable parts the
// fixed text before them; `form` is how the documentation writes the whole
// line, variable parts in capitals.
struct Entry {
    std::string_view text;
    std::string_view form;
    bool hasVariablePart() const { return text != form; }
};

inline constexpr Entry kCatalogue[] = {
    {kUsage, kUsage},
    {kCouldNotOpenCache, kCouldNotOpenCache},
    {kInvalidCache, kInvalidCache},
    {kTruncatedCache, kTruncatedCache},
    {kInvalidDimensions, kInvalidDimensions},
    {kInvalidMeshSize, kInvalidMeshSize},
    {kTruncatedString, kTruncatedString},
    {kStringTooLong, kStringTooLong},
    {kArrayTooLong, kArrayTooLong},
    {kTruncatedArray, kTruncatedArray},
    {kPolygonCountMismatch, kPolygonCountMismatch},
    {kPolygonIndexOutOfBounds, kPolygonIndexOutOfBounds},
    {kTooManyMaterialGroups, kTooManyMaterialGroups},
    {kSampleCountMismatch, kSampleCountMismatch},
    {kNonFinitePoint, kNonFinitePoint},
    {kOutputIsCache, kOutputIsCache},
    {kStandardOutputIsOutput, kStandardOutputIsOutput},
    {kOutputLocked, kOutputLocked},
    {kCouldNotCreateOutput, "Could not create output archive \"PATH\": REASON"},
    {kCouldNotWriteOutput, "Could not write output archive \"PATH\": REASON"},
    {kCouldNotWriteStandardOutput, "Could not write to standard output: REASON"},
    {kArchiveDamaged, kArchiveDamaged},
    {kArchiveReadKilled, "Alembic archive could not be read: SIGNAL"},
    {kArchiveNotOpened, kArchiveNotOpened},
    {kOutOfMemory, kOutOfMemory},
};

// Whether `line` is one of the program's own messages, variable parts
// included.
inline bool isOwnMessage(std::string_view line) {
    for (const Entry& entry : kCatalogue) {
        if (entry.hasVariablePart() ? line.substr(0, entry.text.size()) == entry.text
                                    : line == entry.text) {
            return true;
        }
    }
    return false;
}

// Whether `line` is one of the messages of a damaged or truncated cache: what
// the cache reader and the posing raise.
inline bool isCacheMessage(std::string_view line) {
    for (const char* text : {kInvalidCache, kTruncatedCache, kInvalidDimensions, kInvalidMeshSize,
                             kTruncatedString, kStringTooLong, kArrayTooLong, kTruncatedArray,
                             kPolygonCountMismatch, kPolygonIndexOutOfBounds,
                             kTooManyMaterialGroups, kSampleCountMismatch, kNonFinitePoint}) {
        if (line == text) {
            return true;
        }
    }
    return false;
}

}  // namespace qrv::message
