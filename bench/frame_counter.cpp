// libframe_counter.so: see frame_counter.h. Counts the main thread's SDL_PollEvent
// calls into the file named by FRAME_COUNTER_FILE and passes each call on to SDL.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "frame_counter.h"

namespace {

using PollEvent = int (*)(SDL_Event*);

// The static initialiser runs once, on the first counted poll, so a null from an unset variable or
// failed open lasts for the whole process. The file must already exist at full size, as open does
// not create it.
bench::FrameCounter* counter() {
    static bench::FrameCounter* mapped = []() -> bench::FrameCounter* {
        const char* path = std::getenv("FRAME_COUNTER_FILE");
        if (!path) return nullptr;
        const int fd = open(path, O_RDWR);
        if (fd < 0) return nullptr;
        void* p = mmap(nullptr, sizeof(bench::FrameCounter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return p == MAP_FAILED ? nullptr : static_cast<bench::FrameCounter*>(p);
    }();
    return mapped;
}

}  // namespace

extern "C" int SDL_PollEvent(SDL_Event* event) {
    // RTLD_NEXT searches the libraries after this one; calling SDL_PollEvent by name would
    // recurse.
    static PollEvent real = reinterpret_cast<PollEvent>(dlsym(RTLD_NEXT, "SDL_PollEvent"));
    // On Linux only the main thread's id equals the process id, which leaves one writer per
    // process, so a plain load and store can count.
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) {
        if (bench::FrameCounter* c = counter()) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const uint64_t n = c->frames.load(std::memory_order_relaxed);
            c->at[n % bench::kFrameRing].store(static_cast<uint64_t>(now.tv_sec) * 1000000000ull + now.tv_nsec,
                                               std::memory_order_relaxed);
            // Release publishes the stamp first: a reader that acquires n + 1 also sees stamp n.
            c->frames.store(n + 1, std::memory_order_release);
        }
    }
    return real ? real(event) : 0;
}
