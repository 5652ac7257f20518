// The POSIX backend of console.h, its threads, time and processes: the
// follower's thread, its descriptors, the clock, and --pid's process.
#include "console/console.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
void* run_thread_body(void* body) {
    reinterpret_cast<void (*)()>(body)();
    return nullptr;
}
}  // namespace

bool start_thread(void (*body)()) {
    // The new thread inherits a mask that blocks every signal, so that the
    // keyboard wait on the main thread is the one interrupted by them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The same stack everywhere: musl gives a thread 128 KiB unless asked,
    // glibc as much as the stack limit says.
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, run_thread_body, reinterpret_cast<void*>(body));
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failed == 0;
}

void raise_open_file_limit(int count) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t most = limit.rlim_max;
#ifdef OPEN_MAX
    // macOS refuses a soft limit above OPEN_MAX, whatever the hard one says.
    if (most == RLIM_INFINITY || most > OPEN_MAX) most = OPEN_MAX;
#endif
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < most) {
        limit.rlim_cur = most;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
    }
    // A descriptor this high grows the table at once, while the process has
    // one thread; with two, each growth waits for the other to pass a
    // quiescent point (milliseconds each, on Linux).
    rlim_t wanted = static_cast<rlim_t>(count) + 64;
    if (count <= 0 || (limit.rlim_cur != RLIM_INFINITY && wanted >= limit.rlim_cur)) return;
    int high = static_cast<int>(wanted);
    if (dup2(STDERR_FILENO, high) == high) close(high);
}

bool process_running(std::int64_t pid) {
    // EPERM: it is there, someone else's.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void pause_ms(int milliseconds) {
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::int64_t clock_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
