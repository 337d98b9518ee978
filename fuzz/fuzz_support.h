// What the fuzzers share: their scratch files, how a finding ends a run, and
// the judgement of an error that the archive library raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <Alembic/Util/Exception.h>

namespace qrv::fuzz {

// A scratch file of this process, in TMPDIR when it is set, else in /dev/shm
// where it can be written: "qrv_FUZZER_PID" followed by `suffix`. It is
// removed when the process exits (a crash leaves it behind: scripts/test.sh
// runs the fuzzers in a scratch folder of its own, which it removes).
std::string scratchPath(const char* fuzzer, const char* suffix);

// Ends the run as a finding of `kind`, with the text that shows it.
[[noreturn]] void finding(const char* kind, const std::string& text);

// The stages let the library's errors through as it raised them: the program
// reports one on one line, which it must then have a text for.
void judgeLibraryError(const Alembic::Util::Exception& failure);

// Writes `size` bytes of `data` into a new scratch file at `path`.
void writeScratchFile(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace qrv::fuzz
