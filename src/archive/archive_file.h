// The file behind an output archive. The archive library writes through a
// std::ostream that it expects never to fail: a failure surfacing inside the
// library would be raised again from its destructors while it unwinds and end
// the process. So this stream never reports one: it records the first write
// error, drops every later byte, and the error is raised by our own code
// (throwIfFailed during the export, close at the end). A regular file that
// someone else truncates counts as failed too, from the next write on, and
// one that another process wrote into, at the close.
//
// It also batches the library's many small writes: a flush costs nothing, and
// bytes reach the file when the buffer fills, on a seek away from the buffered
// range, or at close. Large writes go straight to the file. The bytes and their
// offsets are exactly those of the library's own file writer.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

namespace qrv {

class ArchiveFile {
public:
    // A check point (memory/reserve.h); then creates or truncates the file,
    // and throws "Could not create output archive "<path>": <reason>" when
    // it cannot. A regular file is locked first
    // (flock, exclusive, until it is closed), and one that another export
    // holds is left alone: "Output archive is being written by another
    // export". Devices such as /dev/null are written unlocked. A file that
    // cannot seek (a FIFO, a terminal) is refused with the system's reason,
    // at once and untouched: "No such device or address" for a FIFO that no
    // one reads, "Illegal seek" otherwise.
    explicit ArchiveFile(const std::string& path);
    // Writes out what it can and closes the file, silently: this is the path
    // taken while another failure is already on its way out.
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    std::ostream& stream();

    // Throws "Could not write output archive "<path>": <reason>" once a
    // write has failed, "Output archive was truncated while it was written"
    // once the file was found shorter than the bytes written into it, and
    // "Output archive was removed or replaced while it was written" once
    // another process was found to have modified it (written into it,
    // truncated it, however long it is now): its content is no longer what
    // was written.
    void throwIfFailed() const;

    // Writes out the buffer and closes the file; throws as throwIfFailed when
    // any write, or the close, failed, or the file is shorter than what was
    // written, or another process modified it; and "Output archive was
    // removed or replaced while it was written" when the path no longer names
    // the file written (unlinked, renamed over, its directory gone).
    void close();

    // Bytes the write-back window holds; writes of kDirectWriteBytes and more
    // bypass it.
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
    static constexpr std::size_t kDirectWriteBytes = std::size_t{64} << 10;

private:
    // Whether the output path still names the open file, and the file is
    // still linked; true for what is not a regular file.
    bool stillAtPath() const;

    class Buffer;
    std::string path_;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace qrv
