/*
 * Provides a seekable output stream that gathers small writes in memory and places them in the
 * file at explicit offsets. FloorFile opens the descriptor and puts an ostream over a Window,
 * whose stream buffer overrides receive the characters, blocks and seeks. Their bytes reach the
 * file through writeAt, which remembers the first error while the stream carries on as if nothing
 * had failed. Only an explicit close() reports that error.
 */
#include "floor_file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <streambuf>

#include "io/write_all.h"

namespace qrv::floor {

namespace {

constexpr std::size_t kWindowBytes = std::size_t{1} << 20;
// Must not exceed kWindowBytes: xsputn copies any smaller block into a just emptied window without
// checking the room again.
constexpr std::size_t kDirectWriteBytes = std::size_t{64} << 10;

}  // namespace

// Bytes [start_, start_ + the furthest put position reached) of the file
// live in the window until it is written out.
class FloorFile::Window : public std::streambuf {
public:
    explicit Window(int fd) : fd_(fd), storage_(new char[kWindowBytes]) { setPutOffset(0); }

    ~Window() override {
        if (fd_ >= 0) {
            writeOut();
            ::close(fd_);
        }
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Writes out the window and closes the file; returns the first error met.
    int close() {
        writeOut();
        // An earlier write error wins over the one from closing. The descriptor is forgotten even
        // when closing fails, so the destructor never closes that number a second time.
        if (::close(fd_) != 0 && error_ == 0) {
            error_ = errno;
        }
        fd_ = -1;
        return error_;
    }

protected:
    // Reached when the window is full; writing it out makes room for `c`. An end-of-file argument
    // carries no character, and not_eof turns it into a success value.
    int_type overflow(int_type c) override {
        writeOut();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const auto size = static_cast<std::size_t>(count);
        // With 1,048,000 bytes in the window 576 remain, so a block of 1,000 does not fit: the
        // window is written out and the block starts the next one.
        if (size < kDirectWriteBytes && size <= static_cast<std::size_t>(epptr() - pptr())) {
            std::memcpy(pptr(), data, size);
            pbump(static_cast<int>(size));
            return count;
        }
        const off_t position = currentPosition();
        writeOut();
        start_ = position;
        if (size < kDirectWriteBytes) {
            std::memcpy(pptr(), data, size);
            pbump(static_cast<int>(size));
        } else {
            // The window had to go out first: after a seek back it may hold older bytes for this
            // same range, which would otherwise overwrite these later.
            writeAt(start_, data, size);
            start_ += static_cast<off_t>(size);
        }
        return count;
    }

    // A flush deliberately writes nothing; the bytes wait for a full window, a large block, a seek
    // away or the close.
    int sync() override { return 0; }

    pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
        // Asking for the position arrives here with offset 0 and lands inside the window, so it
        // causes no write.
        if (dir == std::ios_base::cur) {
            return seekpos(pos_type(currentPosition() + offset), which);
        }
        if (dir == std::ios_base::beg) {
            return seekpos(pos_type(offset), which);
        }
        return pos_type(off_type(-1));  // the library never seeks from the end
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        const auto target = static_cast<off_t>(off_type(position));
        if (!(which & std::ios_base::out) || target < 0) {
            return pos_type(off_type(-1));
        }
        // Noted before the put position moves back, or the bytes after it would be lost. After 500
        // bytes, a seek to 100 and 8 more, the put offset is 108 but valid_ stays 500, and
        // writeOut writes all 500.
        valid_ = std::max(valid_, putOffset());
        if (target >= start_ && target <= start_ + static_cast<off_t>(valid_)) {
            setPutOffset(static_cast<std::size_t>(target - start_));
        } else {
            // A target past the written bytes also comes here, so the window never holds a gap of
            // unset bytes.
            writeOut();
            start_ = target;
        }
        return position;
    }

private:
    std::size_t putOffset() const { return static_cast<std::size_t>(pptr() - pbase()); }

    void setPutOffset(std::size_t offset) {
        // setp puts the position back at the window's start, so pbump counts from zero; offsets up
        // to the window size fit its int.
        setp(storage_.get(), storage_.get() + kWindowBytes);
        pbump(static_cast<int>(offset));
    }

    off_t currentPosition() const { return start_ + static_cast<off_t>(putOffset()); }

    // Writes the window to the file and starts an empty window at the
    // position the window covered up to.
    void writeOut() {
        const std::size_t end = std::max(valid_, putOffset());
        const off_t position = currentPosition();
        if (end > 0) {
            writeAt(start_, storage_.get(), end);
        }
        start_ = position;
        valid_ = 0;
        setPutOffset(0);
    }

    void writeAt(off_t offset, const char* data, std::size_t size) {
        if (error_ == 0) {
            error_ = writeAll(fd_, data, size, offset);
        }
    }

    int fd_;
    std::unique_ptr<char[]> storage_;
    off_t start_ = 0;
    // Furthest put offset as of the last seek; it can lag behind the put position, hence the max
    // with putOffset() where it is used.
    std::size_t valid_ = 0;
    int error_ = 0;
};

FloorFile::FloorFile(const std::string& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    window_ = std::make_unique<Window>(fd);
    stream_ = std::make_unique<std::ostream>(window_.get());
}

// Defined here, where Window is complete. The stream is destroyed before the window it points to,
// and the window's destructor then writes out what is left.
FloorFile::~FloorFile() = default;

// To be called once, after the last use of the stream: the descriptor is gone afterwards, and a
// second call would throw.
void FloorFile::close() {
    if (const int error = window_->close(); error != 0) {
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(error));
    }
}

}  // namespace qrv::floor
