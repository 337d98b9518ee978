// jemalloc's options, compiled in: jemalloc reads this symbol once, when it
// starts. "thp:always" puts the memory it maps on transparent huge pages,
// which spares the archive library's many small allocations (an index entry
// for every array sample written) most of their page faults.
extern "C" {
const char* malloc_conf = "thp:always";
}
