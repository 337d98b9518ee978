#include "archive/archive_file.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <streambuf>

#include "file_descriptor/same_file.h"
#include "file_descriptor/write_all.h"
#include "file_descriptor/write_behind.h"
#include "memory/memory_limit.h"
#include "memory/reserve.h"
#include "messages/messages.h"

namespace qrv {

namespace {

// Writes into a file by other processes, as the kernel reports them: a
// fanotify watch on the file's inode for modifications (writes, truncations,
// allocations, through any name of the file), whose events carry the process
// that made them (for a watcher without the capability to see others' ids,
// 0 for every other process). The export's own writes come from its own
// process. So once another process has modified the file, the file holds
// what the export wrote no longer, whatever its length: this is the check of
// the whole file, at the cost of the kernel's event for each write (the
// export's own merge into one while they wait) and one read of the queue at
// the close, where reading the file back at the close would cost about as
// much as writing it. A queue that overflowed may have lost another's event,
// and counts as one. What the watch
// cannot see: writes through a shared mapping of the file, and writes from
// another machine to a network file system. Where the kernel gives no watch
// (no fanotify, a file system without file handles, the user's limit of
// watches), the export runs without it.
class ForeignWrites {
public:
    explicit ForeignWrites(int fd) {
        group_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_FID,
                                 O_RDONLY | O_CLOEXEC);
        if (group_ < 0) {
            // kernels before file handles in events, for a watcher that may
            // watch without them
            group_ =
                ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
        }
        if (group_ >= 0 && ::fanotify_mark(group_, FAN_MARK_ADD, FAN_MODIFY, fd, nullptr) != 0) {
            ::close(group_);
            group_ = -1;
        }
    }
    ~ForeignWrites() {
        if (group_ >= 0) {
            ::close(group_);
        }
    }
    ForeignWrites(const ForeignWrites&) = delete;
    ForeignWrites& operator=(const ForeignWrites&) = delete;

    // Reads what the queue holds; true once another process modified the
    // file.
    bool seen() {
        if (group_ < 0 || seen_) {
            return seen_;
        }
        char events[4096];
        ssize_t size = 0;
        while ((size = ::read(group_, events, sizeof events)) > 0) {
            // events with file handles are of any length, so not aligned:
            // each is copied out before it is read
            fanotify_event_metadata event{};
            for (std::size_t at = 0; at + sizeof event <= static_cast<std::size_t>(size);
                 at += event.event_len) {
                std::memcpy(&event, events + at, sizeof event);
                if (event.event_len < sizeof event) {
                    break;
                }
                if ((event.mask & FAN_Q_OVERFLOW) != 0 ||
                    ((event.mask & FAN_MODIFY) != 0 && event.pid != ::getpid())) {
                    seen_ = true;
                }
                // without file handles an event opens the file for the watcher
                if (event.fd >= 0) {
                    ::close(event.fd);
                }
            }
        }
        return seen_;
    }

private:
    int group_ = -1;
    bool seen_ = false;
};

}  // namespace

// A write-back window over the file: bytes [start_, start_ + valid) of the
// file live in the buffer, where valid is the furthest put position reached
// since the window was last written out. Seeks inside the window only move
// the put position, so the library's patches of recent offsets cost nothing.
class ArchiveFile::Buffer : public std::streambuf {
public:
    static_assert(kDirectWriteBytes <= kBufferBytes);

    // the window is not zeroed: its pages are touched as bytes arrive
    explicit Buffer(int fd) : fd_(fd), storage_(new char[kBufferBytes]) {
        setp(storage_.get(), storage_.get() + kBufferBytes);
        struct stat info {};
        regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
        if (regular_) {
            foreign_ = std::make_unique<ForeignWrites>(fd_);
            // a memory cgroup charges the file's pages until the disk has them
            if (underMemoryLimit()) {
                writeBehind_.emplace();
            }
        }
    }

    ~Buffer() override {
        if (fd_ >= 0) {
            writeOut();
            ::close(fd_);
        }
    }

    int fd() const { return fd_; }
    bool regular() const { return regular_; }
    int error() const { return error_; }
    bool cutShort() const { return cutShort_; }
    bool rewritten() const { return rewritten_; }
    bool failed() const { return error_ != 0 || cutShort_ || rewritten_; }

    // Writes out the window, and finds whether the file still holds every
    // byte written, and nothing that another process wrote.
    void writeOutAll() {
        writeOut();
        checkLength();
        if (foreign_ && !failed() && foreign_->seen()) {
            rewritten_ = true;
        }
    }

    // Writes out the window and closes the file; returns the first write or
    // close error met.
    int close() {
        writeOut();
        if (::close(fd_) != 0 && error_ == 0) {
            error_ = errno;
        }
        fd_ = -1;
        return error_;
    }

protected:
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
        if (size < kDirectWriteBytes && size <= static_cast<std::size_t>(epptr() - pptr())) {
            std::memcpy(pptr(), data, size);
            advance(size);
            return count;
        }
        // write out the window, then buffer the bytes in the emptied window,
        // or send large ones on directly: copying them would cost more than
        // the system call saved
        const off_t position = currentPosition();
        writeOut();
        start_ = position;
        if (size < kDirectWriteBytes) {
            std::memcpy(pptr(), data, size);
            advance(size);
        } else {
            writeAt(start_, data, size);
            start_ += static_cast<off_t>(size);
        }
        return count;
    }

    int sync() override { return 0; }

    pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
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
        valid_ = std::max(valid_, putOffset());
        if (target >= start_ && target <= start_ + static_cast<off_t>(valid_)) {
            setPutOffset(static_cast<std::size_t>(target - start_));
        } else {
            writeOut();
            start_ = target;
        }
        return position;
    }

private:
    std::size_t putOffset() const { return static_cast<std::size_t>(pptr() - pbase()); }

    void setPutOffset(std::size_t offset) {
        setp(storage_.get(), storage_.get() + kBufferBytes);
        pbump(static_cast<int>(offset));
    }

    void advance(std::size_t size) {
        // pbump takes an int; put positions never exceed the buffer capacity
        pbump(static_cast<int>(size));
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

    // A regular file shorter than the bytes written into it was truncated by
    // someone else: what was cut off is lost, and bytes written after it
    // would leave a hole where the archive's start was, in a file of the
    // right length. So the length is tested before every write and once all
    // is written.
    void checkLength() {
        struct stat info {};
        if (regular_ && !failed() && ::fstat(fd_, &info) == 0 && info.st_size < end_) {
            cutShort_ = true;
        }
    }

    // After the first error nothing more is written: the file is incomplete
    // anyway, and the error is reported once.
    void writeAt(off_t offset, const char* data, std::size_t size) {
        checkLength();
        if (failed()) {
            return;
        }
        error_ = writeBehind_ ? writeBehind_->write(fd_, data, size, offset)
                              : writeAll(fd_, data, size, offset);
        if (error_ == 0) {
            end_ = std::max(end_, offset + static_cast<off_t>(size));
        }
    }

    int fd_;
    bool regular_ = false;
    std::optional<WriteBehind> writeBehind_;
    std::unique_ptr<char[]> storage_;
    off_t start_ = 0;
    std::size_t valid_ = 0;
    off_t end_ = 0;  // where the furthest byte written ends
    int error_ = 0;
    bool cutShort_ = false;
    std::unique_ptr<ForeignWrites> foreign_;
    bool rewritten_ = false;  // another process modified the file
};

namespace {

std::string describe(const char* what, const std::string& path, int error) {
    return message::withParts(what, {path, std::strerror(error)});
}

}  // namespace

ArchiveFile::ArchiveFile(const std::string& path) : path_(path) {
    // created only at a check point: the archive written into it is closed on
    // the way out of any failure, which may need what is left of the reserve
    throwIfMemoryRanOut();
    // the permissions of a plain std::ofstream; not truncated before the lock
    // is held, so that an export that finds another one writing the file
    // leaves it alone. Without blocking: a FIFO that no one reads would hold
    // the export in open() until someone did ("No such device or address").
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        throw std::runtime_error(describe(message::kCouldNotCreateOutput, path_, errno));
    }
    buffer_ = std::make_unique<Buffer>(fd);
    // The archive is written at offsets: a file that cannot seek (a FIFO that
    // someone reads, a terminal) cannot hold one, and is refused before a byte
    // reaches it ("Illegal seek"). Regular files and devices such as /dev/null
    // seek, and are written blocking, as any file.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::lseek(fd, 0, SEEK_CUR) < 0 || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw std::runtime_error(describe(message::kCouldNotCreateOutput, path_, errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // held until the file is closed; a file system without locks is no
        // reason to refuse the export
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            throw std::runtime_error(message::kOutputLocked);
        }
        if (::ftruncate(fd, 0) != 0) {
            throw std::runtime_error(describe(message::kCouldNotCreateOutput, path_, errno));
        }
    }
    stream_ = std::make_unique<std::ostream>(buffer_.get());
}

ArchiveFile::~ArchiveFile() = default;

std::ostream& ArchiveFile::stream() { return *stream_; }

void ArchiveFile::throwIfFailed() const {
    if (buffer_->cutShort()) {
        throw std::runtime_error(message::kOutputTruncated);
    }
    if (buffer_->rewritten()) {
        throw std::runtime_error(message::kOutputRemoved);
    }
    if (buffer_->failed()) {
        throw std::runtime_error(describe(message::kCouldNotWriteOutput, path_, buffer_->error()));
    }
}

bool ArchiveFile::stillAtPath() const {
    if (!buffer_->regular()) {
        return true;
    }
    // compared while the file is open, so that its inode cannot have gone to
    // another file yet
    struct stat written {};
    return ::fstat(buffer_->fd(), &written) == 0 && written.st_nlink > 0 &&
           namesFile(path_, written);
}

void ArchiveFile::close() {
    buffer_->writeOutAll();
    throwIfFailed();
    if (!stillAtPath()) {
        throw std::runtime_error(message::kOutputRemoved);
    }
    if (buffer_->close() != 0) {
        throw std::runtime_error(describe(message::kCouldNotWriteOutput, path_, buffer_->error()));
    }
}

}  // namespace qrv
