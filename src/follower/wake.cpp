// When the follower looks at its files again.
//
// With nothing to read, trail sleeps until a file or the folder of its name
// may have changed. Where the kernel tells of every change (inotify,
// kqueue, on a local file system) that is the moment the writer writes, and
// nothing else wakes trail: an idle trail does not wake at all. A timer is
// kept only while something is not told, and each ends with its reason:
// - a file whose changes are not told (network and user-space file
//   systems, pipes and devices, Windows, a watch refused or dropped), looked
//   at every 100 ms, its watch asked for again each second;
// - a file being read out after it was replaced or deleted: its quiet
//   second is kept to that pace;
// - a pattern whose folder changed less than a second ago, or that has a
//   match still to take;
// - every file waited for while no file is open: the waiting line is
//   rewritten at that pace.
// -s sets the pace of the looks for changes that are not told; a second of
// trail's own (a file's quiet second, a pattern's settling, a watch asked
// for again) keeps its own pace whatever -s says.
// A name is watched all the way to its file: the entries of the folders it
// passes through and of its symbolic links' targets (route.cpp). When one
// of those changes, the way is found again and watched anew, and the name
// is looked at as after a change to its own entry.
// Notifications lost in an overflow, or a mount or unmount, make trail look
// at every file and its way once. A
// notification only wakes trail and tells it which file to look at: what
// changed is found by the same look either way.
//
// One watch serves every file, each known to it by its key. Watches are
// taken before the look, and the look reads to the end before the wait:
// whatever is written after the look wakes the wait that follows.
#include <algorithm>

#include "follower/follower.h"

namespace {

// Where a watch was refused or dropped, it is asked for again this often.
const int rewatch_ms = 1000;

void ready_watch(follow_state& state) {
    if (state.watch_opened) return;
    state.watch_opened = true;
    state.watch = open_change_watch();
}

}  // namespace

// The reasons to keep a timer, each ending with its cause.
bool looked_at_on_time(const follow_state& state, const followed_file& file) {
    // A name that stands for a file another name follows waits, by its
    // watch, for the day it stands for another.
    if (file.duplicate) return !file.wake.trusted;
    if (pattern_settling(file)) return true;
    if (file.watched_file == no_handle) return !file.wake.trusted || state.open_count == 0 || file.short_of_descriptors;
    return !writes_are_told(file);
}

namespace {

// The folder's place in follow_state::folders, added at its first watch;
// folders are told apart by the path given.
int folder_of(follow_state& state, const std::string& path) {
    for (std::size_t i = state.folders.size(); i-- > 0;) {
        if (state.folders[i] == path) return static_cast<int>(i);
    }
    state.folders.push_back(path);
    return static_cast<int>(state.folders.size()) - 1;
}

// Whether trail is moving on from the open file: another stands at its
// name now, or none does.
bool moving_on(const followed_file& file) { return !file.name_seen.later.empty() || !file.name_seen.open_named; }

// How long until a file looked at on time is looked at again: -s's pace,
// but a file read out after its name moved on, or a pattern whose folder
// just changed, is waiting out a second, which stays a second.
std::int32_t pace_of(const follow_state& state, const followed_file& file) {
    bool reading_out = file.watched_file != no_handle && moving_on(file);
    if ((reading_out || pattern_settling(file)) && state.poll_interval_ms > poll_ms) return poll_ms;
    return state.poll_interval_ms;
}

}  // namespace

bool writes_are_told(const followed_file& file) { return file.wake.trusted && !moving_on(file); }

namespace {

void take_watches(follow_state& state, followed_file& file, const file_facts* facts) {
    wake_up& wake = file.wake;
    // The way is put together where the watch is taken: most of it is its
    // folder's, kept once for all the files in it.
    static std::vector<watch_entry> route;
    route.clear();
    if (state.watch != no_handle) way_to_watch(state, file, route);
    watch_target target;
    target.file = file.watched_file;
    target.file_path = file.pattern.active ? file.name.c_str() : file.given;
    target.facts = facts;
    target.folder = state.folders[static_cast<std::size_t>(wake.folder_index)].c_str();
    // A pattern's folder is watched whole: any entry may come to match.
    target.entry = file.pattern.active ? nullptr : last_part(file.given);
    target.route = route.data();
    target.route_length = route.size();
    wake.trusted = watch_changes(state.watch, file.key, target);
    wake.next_watch_ms = clock_ms() + rewatch_ms;
    state.polled_stale = true;
}

}  // namespace

void watch_followed(follow_state& state, followed_file& file, const file_facts* facts) {
    ready_watch(state);
    wake_up& wake = file.wake;
    if (!wake.watched) {
        wake.watched = true;
        wake.folder_index = folder_of(state, std::string(file.given, last_part(file.given)));
    }
    // Found only where a watch can tell of its changes, and again only when
    // it may have changed (route_may_have_changed) or was not to be had.
    if (state.watch != no_handle && (!wake.route_known || !wake.trusted)) {
        find_way(state, file);
        wake.route_known = true;
    }
    take_watches(state, file, facts);
}

void route_may_have_changed(follow_state& state, followed_file& file) {
    if (!file.wake.watched || state.watch == no_handle) return;
    if (find_way(state, file)) take_watches(state, file, nullptr);
}

bool watch_if_due(follow_state& state, followed_file& file) {
    if (file.wake.watched && (file.wake.trusted || clock_ms() < file.wake.next_watch_ms)) return false;
    watch_followed(state, file);
    return true;
}

void mark_due(follow_state& state, followed_file& file) {
    if (file.wake.look) return;
    file.wake.look = true;
    state.due.push_back(file.key);
}

void mark_ready(follow_state& state, followed_file& file) {
    file.ready = true;
    if (file.serving) return;
    file.serving = true;
    state.serving.push_back(file.key);
}

void wait_for_news(follow_state& state, bool at_once) {
    ready_watch(state);
    std::int64_t now = clock_ms();
    // Which files are looked at on time alone: found again only when
    // something may have changed that, so that a wake for one file costs no
    // more with many.
    if (state.polled_stale) {
        state.polled_stale = false;
        state.polled.clear();
        for (followed_file& file : state.files) {
            if (looked_at_on_time(state, file)) state.polled.push_back(file.key);
        }
    }
    // A process to outlive (--pid) is watched through the same wait where
    // the system can tell of its end, else asked after each second.
    if (state.end_with_pid != 0 && !state.pid_asked) {
        state.pid_asked = true;
        state.pid_told = watch_process_end(state.watch, state.end_with_pid);
        state.next_pid_look_ms = now;
    }
    bool pid_polled = state.end_with_pid != 0 && !state.pid_told;
    // No timer at all while every change is told: the wait has no end.
    bool timed = !state.polled.empty() || state.open_count == 0 || pid_polled;
    std::int64_t until = now + rewatch_ms;
    if (pid_polled && state.next_pid_look_ms < until) until = state.next_pid_look_ms;
    for (int key : state.polled) {
        followed_file& file = state.files[static_cast<std::size_t>(key)];
        // A file that came to be read out while it was looked at on -s's
        // longer pace keeps its second all the same.
        std::int64_t pace = pace_of(state, file);
        if (file.wake.next_poll_ms > now + pace) file.wake.next_poll_ms = now + pace;
        if (file.wake.next_poll_ms < until) until = file.wake.next_poll_ms;
    }
    if (state.open_count == 0 && state.next_message_ms < until) until = state.next_message_ms;
    std::int64_t left = until - now;
    int wait = at_once ? 0 : !timed ? -1 : static_cast<int>(left < 0 ? 0 : left);
    wait_for_change(state.watch, wait, state.news);

    now = clock_ms();
    if (state.news.process_ended) state.pid_ended = true;
    if (pid_polled && now >= state.next_pid_look_ms) {
        state.next_pid_look_ms = now + rewatch_ms;
        if (!process_running(state.end_with_pid)) state.pid_ended = true;
    }
    for (int key : state.news.lost) {
        // Its folder went or moved, or the kernel dropped its watch: watched
        // again by its path at once, and looked at on time until then.
        followed_file& file = state.files[static_cast<std::size_t>(key)];
        file.wake.trusted = false;
        file.wake.route_known = false;
        file.wake.next_watch_ms = now;
        mark_due(state, file);
        state.polled_stale = true;
    }
    // The ways that may have changed are found again before the look, so
    // that what changes on the new way after it wakes the next wait.
    std::vector<int>& paths = state.news.paths;
    if (state.news.everything || !paths.empty() || !state.news.lost.empty()) forget_ways(state);
    if (state.news.everything) {
        for (followed_file& file : state.files) route_may_have_changed(state, file);
    } else if (!paths.empty()) {
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        for (int key : paths) route_may_have_changed(state, state.files[static_cast<std::size_t>(key)]);
    }
    for (int key : state.news.keys) mark_due(state, state.files[static_cast<std::size_t>(key)]);
    if (state.news.everything) {
        for (followed_file& file : state.files) mark_due(state, file);
    }
    for (int key : state.polled) {
        followed_file& file = state.files[static_cast<std::size_t>(key)];
        if (now >= file.wake.next_poll_ms) {
            mark_due(state, file);
            file.wake.next_poll_ms = now + pace_of(state, file);
        } else if (watch_if_due(state, file) && file.wake.trusted) {
            // Told from now on: a look catches what changed before.
            mark_due(state, file);
        }
    }
    for (int key : state.due) watch_if_due(state, state.files[static_cast<std::size_t>(key)]);
}
