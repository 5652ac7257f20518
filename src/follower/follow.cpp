// The follower thread: wait for the followed files, show their last lines,
// then show whatever is appended to any of them, sleeping until one may
// have changed when there is nothing new (wake.cpp).
//
// Every file is served by the one loop, a turn each: a file waited for is
// tried when its name may have come, an open one is read when it may have
// grown, and nothing waits on any one file. While no file at all is open,
// the waiting line is shown and rewritten every 100 ms, as for one file.
#include "follower/follower.h"

follow_state shared_follow_state;

namespace {

// The locator's scratch space for a forward pass.
char scratch[chunk_buffer_size];

// Marks hash in a table of bits, one per hash seen, and says whether it
// was marked already. A clear bit means never seen: that spares most of a
// thousand files named at the start a comparison with every other.
bool seen_before(std::vector<std::uint64_t>& bits, std::uint64_t hash) {
    // Mixed first, so that every bit of it counts: inode numbers of files
    // made one after another differ only in their low bits.
    hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9u;
    hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBu;
    hash ^= hash >> 31;
    std::uint64_t& word = bits[(hash >> 6) % bits.size()];
    std::uint64_t bit = std::uint64_t{1} << (hash % 64);
    bool seen = (word & bit) != 0;
    word |= bit;
    return seen;
}

// The key of another name open now that stands for the same file (two
// names of one file; at the start, those opened before it in the order
// given), or -1. A pattern stands for the files to come as well, and is
// kept.
int followed_already(follow_state& state, const followed_file& file) {
    if (file.pattern.active) return -1;
    const file_identity& identity = file.name_seen.open_identity;
    if (!seen_before(state.opened_bits, identity.index ^ (identity.volume * 0x9E3779B97F4A7C15u))) {
        return -1;
    }
    for (const followed_file& other : state.files) {
        if (&other != &file && other.watched_file != no_handle && !other.pattern.active &&
            same_file(other.name_seen.open_identity, identity)) {
            return other.key;
        }
    }
    return -1;
}

// Lets the file go while it is the same as one followed already; its name
// is still watched, for the day it stands for another file.
void drop_duplicate(follow_state& state, followed_file& file, int twin) {
    close_file(file.watched_file);
    file.watched_file = no_handle;
    file.duplicate = true;
    file.twin = twin;
    watch_followed(state, file);
    name_changed(state);
}

// One try to open a file waited for; one that opens shows its last lines at
// once (into a pipe, at the start, under its header even when empty).
void open_file(follow_state& state, followed_file& file, shown_batch& batch, bool at_start) {
    file_facts facts;
    if (!try_to_open(state, file, facts)) return;
    file.said_waiting = false;
    // Only the first file a name stands for is shown from its last lines:
    // one that opens after trail let the last one go was written since.
    if (file.opened_before) {
        begin_file(state, file, true, &facts);
    } else {
        locate_last_lines(state, file, scratch, &facts);
        file.opened_before = true;
    }
    int twin = followed_already(state, file);
    if (twin != -1) {
        drop_duplicate(state, file, twin);
        return;
    }
    if (state.open_count++ == 0) {
        show_blanking_line(state, batch);
        state.waiting_changed = true;  // the others are now said to be waited for
    }
    file.header_due = at_start && state.labelled;
    serve_file(state, file, batch);
}

// A name that stood for a file another name follows: once it stands for a
// file that no other name has, that file is followed under this name, from
// its first byte. While both names stand for one new file (a rotation at
// the name they share), it is the other name's.
void look_at_duplicate(follow_state& state, followed_file& file, shown_batch& batch) {
    file_identity mine, theirs;
    if (!look_at_name(file.given, mine)) return;
    for (const followed_file& other : state.files) {
        if (&other != &file && !other.duplicate && holds_file(other, mine)) return;
    }
    const followed_file& twin = state.files[static_cast<std::size_t>(file.twin)];
    if (!twin.pattern.active && look_at_name(twin.given, theirs) && same_file(mine, theirs)) return;
    file.duplicate = false;
    name_changed(state);
    open_file(state, file, batch, false);
}

// Says which files are waited for: the waiting line while none is open,
// else a line for each, once, among several; and which cannot be opened for
// want of a descriptor.
void show_waiting(follow_state& state, shown_batch& batch) {
    // Into a pipe, a file refused for want of a descriptor is said on
    // standard error, whatever else is shown.
    if (state.raw_output && state.waiting_changed) {
        for (followed_file& file : state.files) {
            if (file.short_of_descriptors && !file.said_waiting) {
                file.said_waiting = true;
                show_file_waited_for(state, file, batch);
            }
        }
    }
    if (state.open_count == 0) {
        if (clock_ms() >= state.next_message_ms) {
            show_waiting_message(state, batch);
            state.next_message_ms = clock_ms() + state.poll_interval_ms;
        }
        return;
    }
    if (!state.several || !state.waiting_changed) return;
    state.waiting_changed = false;
    for (followed_file& file : state.files) {
        if (file.watched_file == no_handle && !file.said_waiting && !file.duplicate) {
            file.said_waiting = true;
            show_file_waited_for(state, file, batch);
        }
    }
}

// Serves a turn of every file that may have data; true when any had some.
// A file stays in the round while it may have more.
bool serve_ready_files(follow_state& state, shown_batch& batch) {
    bool any = false;
    std::vector<int>& keys = state.serving;
    std::size_t kept = 0;
    // Files made ready meanwhile join the end of the round.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        followed_file& file = state.files[static_cast<std::size_t>(keys[i])];
        if (file.ready && file.watched_file != no_handle && serve_file(state, file, batch) > 0) any = true;
        if (file.ready && file.watched_file != no_handle) {
            keys[kept++] = keys[i];
        } else {
            file.serving = false;
        }
    }
    keys.resize(kept);
    return any;
}

// Looks at the files due a look: whether an open one may have data now,
// and whether one waited for opens.
void look_at_files_due(follow_state& state, shown_batch& batch) {
    for (std::size_t i = 0; i < state.due.size(); ++i) {
        followed_file& file = state.files[static_cast<std::size_t>(state.due[i])];
        file.wake.look = false;
        if (file.duplicate) {
            look_at_duplicate(state, file, batch);
            continue;
        }
        bool on_time = looked_at_on_time(state, file);
        if (file.watched_file != no_handle && may_have_new_data(state, file)) mark_ready(state, file);
        // Waited for, or just let go: its name is tried at once.
        if (file.watched_file == no_handle) open_file(state, file, batch, false);
        // The look may have started or ended a reason to look on time.
        if (looked_at_on_time(state, file) != on_time) state.polled_stale = true;
    }
    state.due.clear();
}

// The process trail was to outlive (--pid) has ended: what its files hold
// now is shown, then trail ends. Nothing more will be written to a file
// that was replaced or deleted, so trail moves on from it at once, without
// its quiet second: each file that came at its name is shown in its turn.
[[noreturn]] void end_after_process(follow_state& state, shown_batch& batch) {
    for (int round = 0; round <= most_later_files; ++round) {
        for (followed_file& file : state.files) {
            if (file.watched_file != no_handle && !file.duplicate && may_have_new_data(state, file)) {
                mark_ready(state, file);
            }
        }
        while (!state.serving.empty()) serve_ready_files(state, batch);
        bool moved = false;
        for (followed_file& file : state.files) {
            if (file.duplicate) {
                look_at_duplicate(state, file, batch);
            } else if (file.watched_file == no_handle) {
                open_file(state, file, batch, false);
            } else {
                moved = next_file_at_end(state, file) || moved;
            }
            if (file.watched_file != no_handle && file.ready) moved = true;
        }
        if (!moved) break;
    }
    // An unfinished last line is all there will be of it.
    if (state.filter) {
        for (followed_file& file : state.files) finish_held_line(state, file, batch);
    }
    flush_output(state, batch);
    end_process();
}

}  // namespace

followed_file& add_followed_file(follow_state& state, const char* name) {
    state.files.emplace_back();
    followed_file& file = state.files.back();
    file.key = static_cast<int>(state.files.size()) - 1;
    file.given = name;
    file.name = name;
    if (!state.raw_output) {
        file.console.reset(new console_side);
        file.console->shown.highlight = state.highlight;
        file.console->shown.wide_console = state.wide_console;
        file.console->shown.plain = state.plain_console;
    }
    decide_pattern(file);
    return file;
}

void add_followed_files(follow_state& state) {
    int count = state.arg_count - state.file_arg_index;
    state.several = count > 1;
    state.labelled = state.labelling == labels_always || (state.several && state.labelling != labels_never);
    // Records stay where they are from here on: the read block's owner
    // points at one.
    state.files.reserve(static_cast<std::size_t>(count));
    // A name given again is found by a bit per hash of the names seen (64
    // bits a name: a false hit is rare), looked into only on a hit. Two
    // names of one file are told apart as they open.
    std::vector<std::uint64_t> seen(static_cast<std::size_t>(count) + 1);
    state.opened_bits.assign(seen.size(), 0);
    for (int i = state.file_arg_index; i < state.arg_count; ++i) {
        const char* name = state.arg_list[i];
        std::uint64_t hash = 1469598103934665603u;  // FNV-1a
        for (const char* at = name; *at; ++at) hash = (hash ^ static_cast<unsigned char>(*at)) * 1099511628211u;
        bool again = false;
        if (seen_before(seen, hash)) {
            for (std::size_t j = 0; j < state.files.size() && !again; ++j) again = state.files[j].name == name;
        }
        if (!again) add_followed_file(state, name);
    }
    name_changed(state);
}

void follow_file() {
    follow_state& state = shared_follow_state;
    static shown_batch batch;
    add_followed_files(state);
    for (followed_file& file : state.files) {
        if (!file.duplicate) open_file(state, file, batch, true);
    }
    show_waiting(state, batch);

    for (;;) {
        bool any = serve_ready_files(state, batch);
        // One file alone reads on while data keeps coming; among several,
        // the others are looked at between rounds.
        if (any && state.files.size() == 1) continue;
        // A file left in the round still has bytes to read (its turn ended
        // first, or it went back to its start): no sleep before the next.
        bool more = !state.serving.empty();
        if (!more) flush_output(state, batch);
        wait_for_news(state, more);
        look_at_files_due(state, batch);
        if (state.pid_ended) end_after_process(state, batch);
        show_waiting(state, batch);
    }
}
