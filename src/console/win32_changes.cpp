// The Win32 backend of console.h, its change notifications: none that can
// be trusted, so the follower looks on a timer; and the process that --pid
// names, whose end is waited on with that timer.
#include "console/console.h"

#include <windows.h>

// NTFS tells of an append by a writer that keeps its log open only when
// the writer closes it: no notification here can be trusted to wake the
// follower, so it keeps looking every 100 ms.
change_ref open_change_watch() { return no_handle; }

bool watch_changes(change_ref, int, const watch_target&) { return false; }

namespace {

// The process --pid names, waited on with the time between looks: its end
// wakes the follower at once.
HANDLE watched_process = nullptr;

}  // namespace

void wait_for_change(change_ref, int milliseconds, change_news& news) {
    news.everything = false;
    news.keys.clear();
    news.lost.clear();
    news.paths.clear();
    news.process_ended = false;
    DWORD wait = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    if (watched_process) {
        news.process_ended = WaitForSingleObject(watched_process, wait) == WAIT_OBJECT_0;
    } else if (milliseconds >= 0) {
        Sleep(wait);
    }
}

bool watch_process_end(change_ref, std::int64_t pid) {
    watched_process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    return watched_process != nullptr;
}

bool process_running(std::int64_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Refused: it is there, someone else's. Not found: it has ended.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

// A Windows process may open as many files as it has memory for; the C
// runtime's own limit is not used (files are opened with CreateFileW).
void raise_open_file_limit(int) {}

void close_change_watch(change_ref) {}
