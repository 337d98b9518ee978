// jemalloc's options, compiled in and nowhere else, and a guard for its start.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "memory/detail/address_space.h"
#include "memory/detail/jemalloc.h"
#include "memory/detail/memory_budget.h"

extern "C" {
// Read once, when jemalloc starts. "thp:always": its memory on transparent
// huge pages, which spares the library's many small allocations most of
// their page faults. "narenas:1": the second thread shares the main thread's
// arena, since jemalloc crashes where it cannot map a new one.
// "oversize_threshold:0": large blocks from that arena too, whose growth is
// bounded below.
const char* malloc_conf = "thp:always,narenas:1,oversize_threshold:0";

// jemalloc starts at the first allocation of the process, and maps its first
// blocks then; where an address-space limit leaves no room for them it
// crashes. Who allocates first differs: the C++ runtime's start-up in a
// dynamically linked program, the C library's own start-up in a statically
// linked one, before any function of the program (a .preinit_array entry
// included) has run. But jemalloc reads its options before it maps anything,
// through the look-ups wrapped below: the first of them makes sure that there
// is room to start, and without it ends the run at once the way any failed
// allocation ends it, on one line with status 1.
namespace {

constexpr std::size_t kStartRoom = std::size_t{8} << 20;

void failWithoutRoomToStart() {
    static bool checked = false;  // only the main thread runs this early
    if (checked) {
        return;
    }
    checked = true;
    // and under a memory cgroup's limit none of it on huge pages
    qrv::detail::turnOffHugePagesUnderMemoryLimit();
    if (!qrv::detail::roomToMap(kStartRoom)) {
        static constexpr char kLine[] = "std::bad_alloc\n";
        static_cast<void>(::write(STDERR_FILENO, kLine, sizeof kLine - 1));
        ::_exit(1);
    }
}

}  // namespace

// jemalloc also reads options from the MALLOC_CONF environment variable and
// from the name that the link /etc/malloc.conf points to, and those may print
// statistics or warnings, or abort, whatever this program is asked to do. It
// looks them up through these functions, which the link wraps (--wrap) for
// the objects linked into the executable alone: jemalloc finds neither, and
// the process's environment and every other lookup stay as they are.
// Builds of jemalloc differ in the function they call: all four are wrapped.
// The names are the linker's: --wrap=f sends calls of f to __wrap_f, and
// __real_f reaches f itself.
// NOLINTBEGIN(bugprone-reserved-identifier)
char* __real_secure_getenv(const char* name);
char* __real_getenv(const char* name);
ssize_t __real_readlink(const char* path, char* buffer, std::size_t size);
ssize_t __real_readlinkat(int directory, const char* path, char* buffer, std::size_t size);

char* __wrap_secure_getenv(const char* name) {
    failWithoutRoomToStart();
    return std::strcmp(name, "MALLOC_CONF") == 0 ? nullptr : __real_secure_getenv(name);
}

char* __wrap_getenv(const char* name) {
    failWithoutRoomToStart();
    return std::strcmp(name, "MALLOC_CONF") == 0 ? nullptr : __real_getenv(name);
}

ssize_t __wrap_readlink(const char* path, char* buffer, std::size_t size) {
    failWithoutRoomToStart();
    if (std::strcmp(path, "/etc/malloc.conf") == 0) {
        errno = ENOENT;
        return -1;
    }
    return __real_readlink(path, buffer, size);
}

ssize_t __wrap_readlinkat(int directory, const char* path, char* buffer, std::size_t size) {
    failWithoutRoomToStart();
    if (std::strcmp(path, "/etc/malloc.conf") == 0) {
        errno = ENOENT;
        return -1;
    }
    return __real_readlinkat(directory, path, buffer, size);
}
// NOLINTEND(bugprone-reserved-identifier)
}

namespace {

// jemalloc keeps the address space it maps, and by default maps it in ever
// larger steps, most of the last one unused: under an address-space limit an
// export could fail under one limit and complete under a lower one. Steps of
// one huge page keep what is mapped close to what is used (doc/memory.md,
// "The allocator's steps"). No option sets this; the control interface
// does, before main.
constexpr std::size_t kGrowthStep = std::size_t{2} << 20;

__attribute__((constructor)) void boundGrowthSteps() {
    if (mallctl == nullptr) {
        return;
    }
    std::size_t step = kGrowthStep;
    static_cast<void>(mallctl("arena.0.retain_grow_limit", nullptr, nullptr, &step, sizeof step));
}

}  // namespace
