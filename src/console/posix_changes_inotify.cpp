// The Linux backend of console.h's change notifications: inotify.
//
// One inotify instance watches every followed file and the folders of
// their names: a watch per file, one per folder shared by the files in it.
// An event names the watch it is for, and a folder's event the entry, so
// it tells which keys to look at. A file is watched through
// /proc/self/fd, so that the watch is on the file trail holds, whatever
// stands at its name by then.
//
// inotify reports what this kernel does to a file. On NFS, SMB, FUSE
// (sshfs), 9p (WSL2's /mnt/c), virtiofs or an overlay, writes can reach the
// file some other way and nothing is reported; so notifications are trusted
// only on the file systems listed below, and the caller goes on looking by
// itself everywhere else.
#include "console/console.h"
#include "console/posix_inotify_keys.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

// pidfd_open has one number on every architecture; older C libraries do
// not name it.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace {

const std::uint32_t file_events = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// IN_ATTRIB on the folder also tells of a link count changing in it.
const std::uint32_t folder_events =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder on the way to a file: only its own going. Added to what the
// folder's watch has already (the kernel keeps one mask a folder), so that
// a key watching its entries loses nothing.
const std::uint32_t way_events = IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;

// File systems that only this kernel writes, by statfs's f_type.
const std::uint32_t local_types[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x2FC12FC1,  // zfs
    0xCA451A4E,  // bcachefs
    0x3434,      // nilfs2
    0x4244,      // hfs
    0x482B,      // hfsplus
    0x4D44,      // vfat, msdos
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3 (the kernel's; ntfs-3g is FUSE)
    0x24051905,  // ubifs
    0x72B6,      // jffs2
};

bool is_local(const struct statfs& info) {
    std::uint32_t type = static_cast<std::uint32_t>(info.f_type);
    for (std::uint32_t local : local_types) {
        if (type == local) return true;
    }
    return false;
}

inotify_watch& as_watch(change_ref watch) { return *reinterpret_cast<inotify_watch*>(watch); }

// Takes the watch on path and counts one more user of it; returns its
// descriptor, -1 when the kernel refused it. local_of tells, for a new
// watch, whether what it is on can be trusted.
template <typename local_check>
int add_watch(inotify_watch& watch, const char* path, std::uint32_t events, bool folder, local_check local_of) {
    int descriptor = inotify_add_watch(watch.fd, path, events);
    if (descriptor == -1) return -1;
    watched& slot = add_slot(watch, descriptor);
    if (slot.users++ == 0) {
        slot.folder = folder;
        slot.trusted = local_of();
        if (folder) slot.path = path;
    }
    return descriptor;
}

// The watch on the open file: through the name it was opened by (a name is
// found several times faster than /proc/self/fd/N). The key watched the
// folder before the file was opened, so if the name has come to stand for
// another file since, the folder's news tells, and the caller looks again.
// Through /proc/self/fd, which always leads to the file, when the name
// leads nowhere.
template <typename local_check>
int add_file_watch(inotify_watch& watch, int fd, const char* path, local_check local_of) {
    if (path && *path) {
        int descriptor = add_watch(watch, path, file_events, false, local_of);
        if (descriptor != -1) return descriptor;
    }
    char fd_path[32];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
    return add_watch(watch, fd_path, file_events, false, local_of);
}

void take_event(inotify_watch& watch, const struct inotify_event& event, change_news& news) {
    if (event.mask & IN_Q_OVERFLOW) {
        news.everything = true;
        return;
    }
    watched* slot = find_watch(watch, event.wd);
    if (!slot) return;
    bool gone = event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
    if ((slot->folder && gone) || (event.mask & IN_IGNORED)) {
        drop(watch, event.wd, news);
    } else {
        add_keys_for(watch, *slot, event.len > 0 ? event.name : nullptr, news);
    }
}

// Takes in every notification that has come.
void take_notifications(inotify_watch& watch, change_news& news) {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(watch.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            take_event(watch, *event, news);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
        // A read gives every notification that fits: with room left for the
        // largest, there was no other (one that comes later wakes the wait).
        if (sizeof buffer - static_cast<std::size_t>(got) >= sizeof(struct inotify_event) + NAME_MAX + 1) return;
    }
}

// The watch on a folder, taken by its path ("" the current folder), for
// its entries or only for its own going; shared with the keys that took it
// by that path before (a folder moved or deleted since would have said so,
// and lost the watch). -1 when refused.
int take_folder(inotify_watch& watch, const char* folder, bool entries) {
    // One path for a folder however it is written: logs/ and logs alike.
    std::string path_text = *folder ? folder : ".";
    while (path_text.size() > 1 && path_text.back() == '/') path_text.pop_back();
    const char* path = path_text.c_str();
    int known = folder_by_path(watch, path);
    watched* slot = known == -1 ? nullptr : find_watch(watch, known);
    if (slot && (slot->entries || !entries)) {
        ++slot->users;
        return known;
    }
    int descriptor = add_watch(watch, path, (entries ? folder_events : way_events) | IN_ONLYDIR, true, [&] {
        struct statfs where;
        return statfs(path, &where) == 0 && is_local(where);
    });
    if (descriptor != -1 && entries) find_watch(watch, descriptor)->entries = true;
    return descriptor;
}

}  // namespace

change_ref open_change_watch() {
    // Refused when the user has max_user_instances of them already, or
    // there is no memory: the caller then looks by itself.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd == -1) return no_handle;
    inotify_watch* watch = new (std::nothrow) inotify_watch;
    if (!watch) {
        close(fd);
        return no_handle;
    }
    watch->fd = fd;
    // Polled for a priority event, it tells of any mount or unmount, which
    // can put another file at a followed name without a word from inotify.
    watch->mounts_fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    return reinterpret_cast<change_ref>(watch);
}

bool watch_changes(change_ref handle, int key, const watch_target& target) {
    if (handle == no_handle || key < 0) return false;
    inotify_watch& watch = as_watch(handle);
    if (watch.keys.size() <= static_cast<std::size_t>(key)) watch.keys.resize(static_cast<std::size_t>(key) + 1);
    key_watch had = of(watch, key);
    key_watch wanted;
    wanted.whole_folder = target.entry == nullptr;
    if (target.entry) {
        wanted.name = target.entry;
        wanted.name_hash = name_hash(target.entry);
    }

    // The new watches are taken before the old ones go, so that a watch
    // taken again keeps its descriptor (and its verdict) throughout.
    // A pipe, a device or a /proc file sends nothing worth waiting for.
    file_ref file = target.file;
    int file_fd = static_cast<int>(file);
    struct stat info = {};
    bool regular;
    if (target.facts) {
        regular = file != no_handle && target.facts->size >= 0;
        info.st_dev = static_cast<dev_t>(target.facts->identity.volume);
        info.st_ino = static_cast<ino_t>(target.facts->identity.index);
    } else {
        regular = file != no_handle && fstat(file_fd, &info) == 0 && S_ISREG(info.st_mode);
    }
    if (regular) {
        wanted.file = add_file_watch(watch, file_fd, target.file_path, [&] {
            for (const auto& known : watch.local_devices) {
                if (known.first == info.st_dev) return known.second;
            }
            struct statfs where;
            bool local = fstatfs(file_fd, &where) == 0 && is_local(where);
            watch.local_devices.emplace_back(info.st_dev, local);
            return local;
        });
    }
    const char* folder = target.folder;
    if (folder) wanted.folder = take_folder(watch, folder, true);
    bool route_trusted = true;
    for (std::size_t i = 0; i < target.route_length; ++i) {
        route_watch step;
        step.folder = take_folder(watch, target.route[i].folder.c_str(), !target.route[i].entry.empty());
        step.name = target.route[i].entry;
        step.name_hash = name_hash(step.name.c_str());
        // A folder passed through needs its watch, not a local disk: what
        // moves it on another machine is past telling anyway, and a
        // container's root on an overlay must not set every log it holds
        // on a timer.
        bool told = step.name.empty() ? step.folder != -1 : trusted(watch, step.folder);
        if (!told) route_trusted = false;
        wanted.route.push_back(std::move(step));
    }
    // The key leaves what it watched, then joins what it watches now.
    leave(watch, key, had.file);
    leave(watch, key, had.folder);
    for (const route_watch& step : had.route) leave(watch, key, step.folder);
    join(watch, key, wanted.file);
    join(watch, key, wanted.folder);
    for (const route_watch& step : wanted.route) join(watch, key, step.folder);
    of(watch, key) = std::move(wanted);

    // max_user_watches reached (ENOSPC), no memory, no /proc: not trusted.
    bool file_trusted = regular && trusted(watch, of(watch, key).file);
    bool folder_trusted = folder && trusted(watch, of(watch, key).folder);
    return (file == no_handle || file_trusted) && (!folder || folder_trusted) && route_trusted &&
           (file != no_handle || folder);
}

void close_change_watch(change_ref handle) {
    if (handle == no_handle) return;
    close(as_watch(handle).fd);  // its watches go with it
    if (as_watch(handle).mounts_fd != -1) close(as_watch(handle).mounts_fd);
    delete &as_watch(handle);
}

void wait_for_change(change_ref handle, int milliseconds, change_news& news) {
    news.everything = false;
    news.keys.clear();
    news.lost.clear();
    news.paths.clear();
    news.process_ended = false;
    if (handle == no_handle) {
        if (milliseconds >= 0) pause_ms(milliseconds);
        return;
    }
    inotify_watch& watch = as_watch(handle);
    struct pollfd ready[3] = {{watch.fd, POLLIN, 0}, {watch.mounts_fd, POLLPRI, 0}, {watch.process_fd, POLLIN, 0}};
    // A signal cutting the wait short only brings the next look forward.
    // (poll passes over a descriptor of -1.)
    if (poll(ready, 3, milliseconds) <= 0) return;
    if (ready[0].revents) take_notifications(watch, news);
    if (ready[1].revents & (POLLPRI | POLLERR)) news.everything = true;
    if (ready[2].revents) news.process_ended = true;
}

bool watch_process_end(change_ref handle, std::int64_t pid) {
    if (handle == no_handle) return false;
    // A descriptor that becomes readable when the process ends (Linux 5.3).
    long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd < 0) return false;
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    as_watch(handle).process_fd = static_cast<int>(fd);
    return true;
}
