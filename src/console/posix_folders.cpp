// The POSIX backend of console.h, its folders: listing a folder's entries
// and looking at what a name stands for.
#include "console/console.h"
#include "console/posix_stat.h"

#include <cstring>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

const char* folder_separators() { return "/"; }

bool names_ignore_case() { return false; }

folder_ref open_folder(const char* path) {
    // An empty path stands for the current folder, as in look_at_entry and read_link.
    DIR* folder = opendir(*path ? path : ".");
    return folder ? reinterpret_cast<folder_ref>(folder) : no_handle;
}

const char* next_folder_entry(folder_ref folder) {
    // The name points into readdir's storage, which the next call or close_folder may overwrite;
    // nullptr comes at the end or on a read error.
    while (struct dirent* entry = readdir(reinterpret_cast<DIR*>(folder))) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return entry->d_name;
    }
    return nullptr;
}

void close_folder(folder_ref folder) { closedir(reinterpret_cast<DIR*>(folder)); }

bool look_at_entry(const char* path, entry_facts& facts) {
    struct stat info;
    // stat follows links, so the facts are of the link's target.
    if (stat(*path ? path : ".", &info) != 0) return false;
    facts.identity = identity_of(info);
    facts.modified_ns = modified_ns_of(info);
    facts.regular = S_ISREG(info.st_mode);
    return true;
}

bool read_link(const char* path, std::string& target) {
    char buffer[4096];
    ssize_t got = readlink(*path ? path : ".", buffer, sizeof buffer);
    // readlink does not end the text with a zero; a result that fills all 4096 bytes may be cut
    // short, so it is refused.
    if (got < 0 || static_cast<std::size_t>(got) >= sizeof buffer) return false;
    target.assign(buffer, static_cast<std::size_t>(got));
    return true;
}

std::int64_t time_of_day_ns() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // For example, 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
