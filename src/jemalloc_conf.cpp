// Start-up settings of the jemalloc allocator, linked only into a binary that uses it.
//
// One arena for every thread, each thread allocating through its own cache in front of it. With
// an arena per thread, a thread's first allocation creates its arena, and when that fails (an
// exhausted address space) the allocator crashes instead of reporting the failure; one arena
// also measured faster and smaller on a genome-sized run than the default of four per CPU.
// A thread's cache has the same weakness: when the memory for it cannot be mapped on the thread's
// first allocation, a later allocation crashes. Turning the caches off cost a genome-sized run
// at 8 workers a fifth to four fifths more time; instead, the program starts no thread without a
// few megabytes of address space to spare (driver/main.cpp).
// Its memory is backed by transparent huge pages where the system allows them on request: the
// workers fill freshly allocated megabytes all the time, and with 4 KB pages a genome-sized run
// at 8 workers spent about a fifth of its CPU time in the kernel, most of it in page faults.
// The MALLOC_CONF environment variable still overrides this.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1,thp:always";
}
