// The buffered floors' file. It writes as the export's output file does (the
// archive stage keeps that one to itself), so that the library's writes cost
// the floors what they cost the export: the bytes go into a write-back window
// of 1 MiB, a seek inside the window only moves the put position, the window
// goes to the file when it fills or on a seek away from it, and writes of
// 64 KiB and more go straight to the file, all at their offsets through the
// program's one write loop. The library never sees a failure: the first one is
// kept, later bytes are dropped, and close() reports it.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace qrv::floor {

class FloorFile {
public:
    // Creates or truncates the file; throws std::runtime_error when it cannot.
    explicit FloorFile(const std::string& path);
    // Writes out what it can and closes the file, silently.
    ~FloorFile();
    FloorFile(const FloorFile&) = delete;
    FloorFile& operator=(const FloorFile&) = delete;

    std::ostream& stream() { return *stream_; }

    // Writes out the window and closes the file; throws std::runtime_error
    // when any write, or the close, failed.
    void close();

private:
    class Window;
    std::string path_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace qrv::floor
