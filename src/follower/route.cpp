// The way from a followed name to the file it stands for.
//
// A name reaches its file through folders and symbolic links: in
// /var/log/containers/web.log -> ../pods/web/app/0.log, the file is 0.log
// of /var/log/pods/web/app, and what the name stands for changes when any
// entry on that way changes: 0.log renamed by a rotation, web.log pointed
// elsewhere, a folder above renamed or replaced. Watching the file's entry,
// each link's entry and each folder on the way tells trail when to read the
// name again, however the change came (wake.cpp); the name itself is always
// read afresh, through the system's own lookup, to find the file.
#include <algorithm>

#include "follower/follower.h"

namespace {

// The system gives up on a name after this many links; so does trail.
const int most_links = 40;

// Puts the parts of path on the stack of parts still to take, the first
// part on top.
void push_parts(const std::string& path, std::vector<std::string>& rest) {
    std::size_t end = path.size();
    while (end > 0) {
        std::size_t start = path.rfind('/', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (end > start) rest.emplace_back(path, start, end - start);
        end = start == 0 ? 0 : start - 1;
    }
}

std::string joined(const std::string& folder, const std::string& part) {
    if (folder.empty()) return part;
    if (folder.back() == '/') return folder + part;
    return folder + "/" + part;
}

// The folder above folder. Every folder on the way has been found to be no
// link, so its parent is found in the path itself.
std::string parent_of(const std::string& folder) {
    if (folder.empty()) return "..";
    if (folder == "/") return folder;
    std::size_t slash = folder.rfind('/');
    std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (last == "..") return folder + "/..";
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : folder.substr(0, slash);
}

// Walks path from folder (reached already, with no link on its way),
// adding each step to route; returns the folder the walk ends in.
std::string walk_route(std::string folder, const std::string& path, std::vector<watch_entry>& route) {
    std::vector<std::string> rest;
    push_parts(path, rest);
    if (!path.empty() && path[0] == '/') folder = "/";
    int links = 0;
    std::string target;
    while (!rest.empty()) {
        std::string part = std::move(rest.back());
        rest.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            folder = parent_of(folder);
            continue;
        }
        std::string path_here = joined(folder, part);
        if (read_link(path_here.c_str(), target)) {
            route.push_back({folder, part});
            if (++links > most_links) return folder;
            if (!target.empty() && target[0] == '/') folder = "/";
            push_parts(target, rest);
            continue;
        }
        // The file at the end is watched as an entry of its folder; a
        // folder on the way, for its own going (moved, deleted or covered
        // by a mount), which a busy folder above it never wakes trail for.
        // Beyond a part that is not there (yet), nothing can be watched:
        // the name is then looked at on a timer until it can.
        if (rest.empty()) {
            route.push_back({folder, part});
        } else {
            route.push_back({path_here, ""});
        }
        folder = std::move(path_here);
    }
    return folder;
}

std::string without_trailing_separator(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The name whose way is watched: a pattern's match, or the way to its
// folder while none is open (its entries are watched whole apart).
std::string route_name(const followed_file& file) {
    if (!file.pattern.active) return file.given;
    return file.watched_file != no_handle ? file.name : file.pattern.folder + ".";
}

// The way to the folder of the files with this folder index, found once
// for them all, less the folder's own going, which the watch of the folder
// tells already.
const folder_way& way_of_folder(follow_state& state, int index) {
    std::size_t at = static_cast<std::size_t>(index);
    if (state.folder_ways.size() <= at) state.folder_ways.resize(at + 1);
    folder_way& way = state.folder_ways[at];
    if (way.known) return way;
    const std::string& folder = state.folders[at];
    way.steps.clear();
    way.reached = walk_route("", folder + ".", way.steps);
    std::string own = without_trailing_separator(folder);
    way.steps.erase(std::remove_if(way.steps.begin(), way.steps.end(),
                                   [&](const watch_entry& step) { return step.entry.empty() && step.folder == own; }),
                    way.steps.end());
    way.steps.shrink_to_fit();
    way.known = true;
    return way;
}

std::uint64_t hash_of(const std::vector<watch_entry>& route, std::uint64_t hash) {
    for (const watch_entry& step : route) {
        for (const std::string* text : {&step.folder, &step.entry}) {
            for (char c : *text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
            hash = (hash ^ 0x100) * 1099511628211u;  // the end of a text
        }
    }
    return hash;
}

}  // namespace

bool find_way(follow_state& state, followed_file& file) {
    const folder_way& way = way_of_folder(state, file.wake.folder_index);
    std::string name = route_name(file);
    std::vector<watch_entry>& own_part = file.wake.route;
    own_part.clear();
    walk_route(way.reached, last_part(name.c_str()), own_part);
    // Its entry in its own folder the folder's watch tells of already.
    std::string own = without_trailing_separator(state.folders[static_cast<std::size_t>(file.wake.folder_index)]);
    const char* entry = last_part(file.given);
    own_part.erase(std::remove_if(own_part.begin(), own_part.end(),
                                  [&](const watch_entry& step) {
                                      return step.folder == own && (file.pattern.active || step.entry == entry);
                                  }),
                   own_part.end());
    // Kept for as long as the file is followed: no room to spare, at a
    // thousand files (most keep none).
    own_part.shrink_to_fit();
    std::uint64_t hash = hash_of(own_part, hash_of(way.steps, 1469598103934665603u));
    bool changed = hash != file.wake.route_hash;
    file.wake.route_hash = hash;
    return changed;
}

void way_to_watch(follow_state& state, const followed_file& file, std::vector<watch_entry>& route) {
    const folder_way& way = way_of_folder(state, file.wake.folder_index);
    route.assign(way.steps.begin(), way.steps.end());
    route.insert(route.end(), file.wake.route.begin(), file.wake.route.end());
}

void forget_ways(follow_state& state) {
    for (folder_way& way : state.folder_ways) way.known = false;
}
