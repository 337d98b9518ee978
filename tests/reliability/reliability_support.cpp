/*
 * Classifies the text and archives that exporter runs leave, and helps to set up such runs.
 * summaryShape hands the text to a scanner that only moves forward through it, and exceptions
 * carry the verdict out of any depth: running out of text means cut off, a wrong character means
 * malformed, and whichever comes first decides. The other functions stand alone: a sweep width, a
 * one-line check, an archive walk and a copy of the executable that other users can run.
 */
#include "reliability_support.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

#include <Alembic/Abc/All.h>
#include <Alembic/AbcCoreOgawa/All.h>

namespace qrv::testing {

std::size_t parallelRuns() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 2,
    // and 64 into 8.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

namespace {

struct CutOff {};
struct Malformed {};

// A recursive-descent match of the summary line: throws CutOff where the text
// ends early and Malformed where it departs from the grammar.
class SummaryScanner {
public:
    explicit SummaryScanner(std::string_view text) : text_(text) {}

    void line() {
        literal("{\"meshes\":[");
        // An empty list is a whole line too; without this test, entry would reject the bracket.
        if (peek() != ']') {
            entry();
            while (peek() == ',') {
                ++pos_;
                entry();
            }
        }
        literal("]}\n");
        if (pos_ != text_.size()) {
            throw Malformed{};
        }
    }

private:
    void entry() {
        literal("{\"name\":\"");
        // a name is whatever bytes the archive holds, up to the next key
        constexpr std::string_view kAfterName = "\",\"samples\":";
        const std::size_t end = text_.find(kAfterName, pos_);
        // Without the next key a name cannot be told from an unfinished one, so whatever follows
        // counts as cut off, not malformed.
        if (end == std::string_view::npos) {
            throw CutOff{};
        }
        pos_ = end;
        literal(kAfterName);
        count();
        literal(",\"first_sum\":");
        sums();
        literal(",\"vertices\":");
        count();
        literal(",\"faces\":");
        count();
        literal(",\"last_sum\":");
        sums();
        literal(",\"uvs\":");
        literal(peek() == 't' ? "true" : "false");
        literal("}");
    }

    void sums() {
        literal("[");
        number();
        literal(",");
        number();
        literal(",");
        number();
        literal("]");
    }

    char peek() const {
        if (pos_ == text_.size()) {
            throw CutOff{};
        }
        return text_[pos_];
    }

    void literal(std::string_view word) {
        for (const char c : word) {
            // peek throws first when the text ends inside the word, so for "null" the text "nul"
            // is cut off while "nux" is malformed.
            if (peek() != c) {
                throw Malformed{};
            }
            ++pos_;
        }
    }

    std::string_view token(std::string_view alphabet) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && alphabet.find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
        // A run that reaches the end might have gone on, so "12" at the end is cut off; "12,"
        // yields "12" and leaves the comma unread.
        if (pos_ == text_.size()) {
            throw CutOff{};
        }
        return text_.substr(start, pos_ - start);
    }

    // unsigned decimal, no leading zeros
    void count() {
        const std::string_view digits = token("0123456789");
        // "0" passes, but "07" and a missing number do not.
        if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) {
            throw Malformed{};
        }
    }

    // the %g text of a finite sum, or null for one that JSON cannot carry
    void number() {
        if (peek() == 'n') {
            literal("null");
            return;
        }
        if (!isGeneralFormat(token("-+.e0123456789"))) {
            throw Malformed{};
        }
    }

    // -?D+(.D+)?(e[+-]DD+)?, the shape of %g text
    static bool isGeneralFormat(std::string_view text) {
        std::size_t i = 0;
        const auto digits = [&] {
            const std::size_t start = i;
            // isdigit is undefined for most negative values, which a plain char can hold, hence
            // the cast.
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
                ++i;
            }
            return i - start;
        };
        const auto skip = [&](std::string_view signs) {
            const bool found = i < text.size() && signs.find(text[i]) != std::string_view::npos;
            i += found ? 1 : 0;
            return found;
        };
        skip("-");
        if (digits() == 0) {
            return false;
        }
        if (skip(".") && digits() == 0) {
            return false;
        }
        // "1.5e-07" passes with its e, sign and two digits; "1e5" fails for want of the sign.
        if (skip("e") && (!skip("+-") || digits() < 2)) {
            return false;
        }
        return i == text.size();
    }

    // Only a view: the caller's string must outlive the scanner.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

bool isOneLine(const std::string& text) {
    // The empty test comes first because back() on an empty string is undefined.
    return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

SummaryShape summaryShape(const std::string& text) {
    try {
        SummaryScanner(text).line();
        return SummaryShape::kWholeLine;
    } catch (const CutOff&) {
        return SummaryShape::kCutOff;
    } catch (const Malformed&) {
        return SummaryShape::kMalformed;
    }
}

std::string readError(const std::string& path) {
    std::function<void(const Alembic::Abc::IObject&)> read =
        [&](const Alembic::Abc::IObject& object) {
            const Alembic::Abc::ICompoundProperty properties = object.getProperties();
            for (std::size_t p = 0; p < properties.getNumProperties(); ++p) {
                static_cast<void>(properties.getPropertyHeader(p).getName());
            }
            for (std::size_t c = 0; c < object.getNumChildren(); ++c) {
                read(object.getChild(c));
            }
        };
    try {
        read(Alembic::Abc::IArchive(Alembic::AbcCoreOgawa::ReadArchive(), path).getTop());
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "";
}

// path_ is built from dir_, so dir_ must stay declared before it.
ReachableCopy::ReachableCopy() : path_(dir_.file("qrv_abc_exporter")) {
    using std::filesystem::perms;
    // This is mode 0755; on the directory, the execute bits are what let other users enter.
    const perms reachable = perms::owner_all | perms::group_read | perms::group_exec |
                            perms::others_read | perms::others_exec;
    std::filesystem::copy_file(exporterPath(), path_);
    std::filesystem::permissions(dir_.path(), reachable);
    std::filesystem::permissions(path_, reachable);
}

}  // namespace qrv::testing
