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

}  // namespace

void find_route(const std::string& name, std::vector<watch_entry>& route) {
    route.clear();
    std::vector<std::string> rest;
    push_parts(name, rest);
    std::string folder = !name.empty() && name[0] == '/' ? "/" : "";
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
        std::string path = joined(folder, part);
        if (read_link(path.c_str(), target)) {
            route.push_back({folder, part});
            if (++links > most_links) return;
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
            route.push_back({path, ""});
        }
        folder = std::move(path);
    }
}
