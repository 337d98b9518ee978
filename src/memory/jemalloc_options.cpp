// jemalloc's options, compiled in, and a guard for its start.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

extern "C" {
// Read once, when jemalloc starts. "thp:always" puts the memory it maps on
// transparent huge pages, which spares the archive library's many small
// allocations (an index entry for every array sample written) most of their
// page faults. "narenas:1": the worker thread that poses samples shares the
// main thread's arena; by default it would get an arena of its own, made at
// its first allocation, and jemalloc crashes where it cannot map one (out of
// memory, that allocation must fail like any other).
const char* malloc_conf = "thp:always,narenas:1";
}

namespace {

// jemalloc starts at the first allocation, inside the C++ runtime's own
// start-up, and maps its first blocks then; where an address-space limit
// leaves no room for them it crashes before main. This runs before any
// library is initialised: without that room the run ends at once the way
// any failed allocation ends it, on one line with status 1.
constexpr std::size_t kStartRoom = std::size_t{8} << 20;

void failWithoutRoomToStart(int, char**, char**) {
    void* room = ::mmap(nullptr, kStartRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (room == MAP_FAILED) {
        static constexpr char kLine[] = "std::bad_alloc\n";
        static_cast<void>(::write(STDERR_FILENO, kLine, sizeof kLine - 1));
        ::_exit(1);
    }
    ::munmap(room, kStartRoom);
}

__attribute__((section(".preinit_array"), used)) void (*const kStartGuard)(int, char**, char**) =
    failWithoutRoomToStart;

}  // namespace
