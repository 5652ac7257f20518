// The inotify backend's table of watches: which keys of console.h's change
// watch each inotify watch serves, counted so that a watch shared by the
// files of one folder goes only with its last user, and found again from
// an event (a file's watch, or a folder's watch and the entry it names).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"

// One inotify watch (a file or a folder; the kernel gives one descriptor
// per file or folder, however often it is added) and the keys it serves.
// Whether its changes all pass through this kernel is told once, when it
// is first taken.
struct watched {
    int descriptor = -1;
    std::string path;  // a folder's, as it was taken
    bool folder = false;
    bool entries = false;  // a folder's: told of its entries, not only its own going
    bool trusted = false;
    int users = 0;
    std::vector<int> keys;  // the keys its events may be for
};

// An entry of a folder on a key's way to its file (none: the folder's own
// going only).
struct route_watch {
    int folder = -1;
    std::string name;
    std::uint32_t name_hash = 0;
};

// What a key watches: descriptors (-1 for none), and the entry of the
// folder (every entry when whole_folder), and the entries on its route.
// A key is among a folder's keys once for each of these it takes there.
struct key_watch {
    int file = -1;
    int folder = -1;
    bool whole_folder = false;
    std::string name;
    std::uint32_t name_hash = 0;
    std::vector<route_watch> route;
};

struct inotify_watch {
    int fd = -1;
    int process_fd = -1;  // a pidfd, readable once the process has ended
    int mounts_fd = -1;   // /proc/self/mountinfo, which tells of a mount or unmount
    std::vector<watched> watches;  // in the order of their descriptors
    std::vector<key_watch> keys;
    // Whether the file systems files were on are local, by device.
    std::vector<std::pair<dev_t, bool>> local_devices;
};

// The record of key in the table.
key_watch& of(inotify_watch& watch, int key);

// The watch with this descriptor, or null; made when it is not there yet
// (add_slot).
watched* find_watch(inotify_watch& watch, int descriptor);
watched& add_slot(inotify_watch& watch, int descriptor);

// The folder watch taken by this path, -1 when there is none.
int folder_by_path(const inotify_watch& watch, const char* path);

// Counts one user less of a watch; it goes with its last user.
void release(inotify_watch& watch, int descriptor);

// The key takes a watch taken for it (one more place among its keys), or
// no longer takes it (one place less, and one user: release).
void join(inotify_watch& watch, int key, int descriptor);
void leave(inotify_watch& watch, int key, int descriptor);

// Whether the watch is taken and its changes all pass through this kernel.
bool trusted(inotify_watch& watch, int descriptor);

// A short hash of an entry's name, to find the keys watching it quickly.
std::uint32_t name_hash(const char* name);

// The keys an event of the watch is for: a file's, all of them; a folder's,
// those watching the entry it names, as their own or on their route (name,
// or all when it names none), which go into paths too.
void add_keys_for(inotify_watch& watch, const watched& slot, const char* name, change_news& news);

// A watch the kernel has dropped (its file or folder gone, or moved away
// from the path it was taken by): every key of it has lost it, and is news.
void drop(inotify_watch& watch, int descriptor, change_news& news);
