// The console layer's change notifications (inotify, kqueue): what wakes
// the follower when a file or a folder on the way to it changes. Part of
// console.h, which includes it; portable code includes console.h alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// --- Waking on change ----------------------------------------------------------

// Where the kernel tells of changes to files and folders (inotify, kqueue),
// a follower can sleep until something may have changed instead of looking
// again and again. A notification only says "look now": what changed is
// always found by looking.
//
// One watch serves many followed files. Each is known by a key, a small
// number the caller chooses (0, 1, 2, ...); a folder that several keys
// watch is watched once, for all of them.
typedef std::intptr_t change_ref;

// What a wait for changes found.
struct change_news {
    // Notifications were lost (the kernel's queue overflowed), or a file
    // system was mounted or unmounted: any key, and the way to its file,
    // may have changed.
    bool everything = false;
    // Keys whose file, or whose entry of their folder, may have changed; a
    // key may come more than once.
    std::vector<int> keys;
    // Keys whose watch the kernel has let go (their folder was deleted or
    // renamed, say): until they are watched again, nothing wakes for them.
    std::vector<int> lost;
    // Keys whose way to their file may have changed: an entry of a folder
    // they watch (their own, or one on their route) was created, deleted
    // or renamed. Also in keys.
    std::vector<int> paths;
    // The process watch_process_end was given has ended.
    bool process_ended = false;
};

// Opens a source of change notifications. no_handle where the platform has
// none, or refuses one (too many in use, no memory); nothing is said about
// it on the console.
change_ref open_change_watch();

// One entry of a folder, on the way from a name to its file. An empty
// entry stands for the folder itself: only its being moved, deleted or
// covered by a mount is told, not what happens among its entries.
struct watch_entry {
    std::string folder;  // a path, "" for the current folder
    std::string entry;
};

// What one key watches: an open file, for changes to its data, its names
// and its attributes, and a folder, for one of its entries (or any)
// being created, deleted or renamed.
struct watch_target {
    file_ref file = no_handle;        // the open file, or none
    // The name the file was opened by, while key watched the folder that
    // name is in: a cheaper way to the file for the kernel. Should the name
    // stand for another file by now, the folder's news tells of it.
    const char* file_path = nullptr;
    // What a look at the file found just now, when the caller has it: the
    // backend need not look again.
    const file_facts* facts = nullptr;
    const char* folder = nullptr;     // a path, "" for the current folder; or none
    const char* entry = nullptr;      // the entry of the folder; none: every entry
    // The way from the name to the file: the entry of every symbolic link
    // on it and of the file at its end, and every folder it passes through
    // (as an empty entry). A change to any of those may make the name stand
    // for another file: it wakes key, in keys and in paths (a folder's
    // going: in lost), as a change to its own entry does.
    const watch_entry* route = nullptr;
    std::size_t route_length = 0;
};

// Watches target for key, in place of whatever key watched before; with
// neither a file nor a folder, key watches nothing.
// Returns true only when every such change will wake wait_for_change and
// name key in its news: all are on a file system that only this kernel
// writes (a local disk, tmpfs; not NFS, SMB, FUSE, 9p, overlays or one of
// a type not known), the file is a regular file, and the kernel took every
// watch (a folder the route only passes through needs its watch, whatever
// its file system). False otherwise, or for no_handle: then only time
// wakes it.
// Costs a few system calls: call it when key's file or folder changes, or
// its watch was lost.
bool watch_changes(change_ref watch, int key, const watch_target& target);

// Waits until something watched may have changed, or milliseconds have
// passed (no time limit when milliseconds is negative), takes in every
// notification that had come, and tells in news (emptied first) which keys
// they were for. With no_handle it pauses for the time and news stays
// empty; callers give a time then.
void wait_for_change(change_ref watch, int milliseconds, change_news& news);

// Has the watch tell when process pid ends: the wait after its end returns
// at once, with news.process_ended. False where the system cannot tell
// that way (no watch, no pidfd, no such process): the caller asks
// process_running at a pace of its own then.
bool watch_process_end(change_ref watch, std::int64_t pid);

// Whether process pid is running; true also when that cannot be asked.
bool process_running(std::int64_t pid);

// Lets a watch go, with all it watches. The follower keeps its own to the
// end; this is for callers that make many.
void close_change_watch(change_ref watch);
