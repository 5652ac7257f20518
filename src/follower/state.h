// The follower's records: follow_state, the one record of the process,
// and under it a followed_file for each file of the command line (what is
// read of it, which file its name stands for, when to look at it again,
// what a console shows of it). The functions that work on them are in
// follower.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "match/match.h"
#include "shown/labels.h"
#include "shown/shown.h"

const std::size_t chunk_max = 255;
// Room for a chunk, the carriage return and line feed normalize_chunk may
// add, and a terminating zero byte.
const std::size_t chunk_buffer_size = chunk_max + 3;
// Files are read in blocks of this size, and chunks cut from them in memory.
const std::size_t read_block_size = 64 * 1024;
// How many of the last bytes read are kept to recognise the file later.
const std::size_t recent_max = 64;

// What is read of a file and not shown yet, and what is known of it. The
// bytes themselves are in the one read block that serves every file
// (follow_state): [block_start, block_end) of it while this file holds the
// block, in carry while another does. file_pos is the file offset just
// after them.
struct read_ahead {
    std::int64_t modified_seen = 0;  // the file's stamp at the last look
    std::size_t block_start = 0;
    std::size_t block_end = 0;
    std::int64_t file_pos = 0;
    std::string carry;
    // Where the file ended when its last lines were found: what is before
    // it is shown at once, in one turn.
    std::int64_t first_end = 0;

    // A regular file is read at explicit offsets, each read starting on the
    // last bytes read before file_pos (recent), to notice a writer that
    // truncated the file and wrote it past our position again.
    bool regular_file = false;
    char recent[recent_max];
    std::size_t recent_length = 0;
    // The last read gave less than it asked for: the file ended there then.
    bool ended_at_read = false;
    // A file whose size reads 0 although it holds data (/proc, /sys): it is
    // read as a stream, and its size taken for nothing.
    bool size_says_nothing = false;
    // How its bytes are text, looked at afresh whenever it is read from its
    // start: a UTF-16 file's chunks end at the code unit 000A.
    text_encoding encoding = encoding_undecided;
};

// With filters, a line is decided when its line feed comes; until then it
// is held, up to this many bytes. A longer line is decided on these, and
// the rest of it shown or hidden with them.
const std::size_t line_most = 1024 * 1024;

// The line of a filtered file that is not decided yet (filter.cpp).
struct held_line {
    std::string bytes;
    std::int64_t start = 0;  // the file offset of its first byte
    // Past line_most: the rest of the line, up to its line feed, follows
    // the decision made on its start.
    bool rest_follows = false;
    bool rest_shown = false;
};

// A line of the first screen that the filters keep: [start, end) of the
// file, its line feed included.
struct kept_line {
    std::int64_t start;
    std::int64_t end;
};

// How often trail looks at a file, and at its name, where nothing tells it
// of changes: while it waits for the file, and while data keeps coming.
const int poll_ms = 100;

// How many files that stood at a followed name after the open one are kept
// open, waiting for their turn.
const int most_later_files = 32;

// A file seen at the followed name after the open one, and when it was
// last seen to grow.
struct later_file {
    file_ref file = no_handle;
    file_identity identity;
    std::int64_t size = -1;
    std::int64_t changed_ms = 0;
    std::string name;  // for a pattern, the match's path
};

// The followed name and the files it has stood for: the open one, then
// every other file seen at the name since, oldest first, each kept open
// from the first look that saw it so that none of its bytes is missed.
struct name_watch {
    file_identity open_identity;    // the identity of watched_file
    std::int64_t open_size = -1;    // its size at the last look
    std::int64_t open_changed_ms = 0;  // when that size was last seen to change
    bool open_named = true;  // a name still led to it at the last look
    std::vector<later_file> later;
    std::int64_t next_look_ms = 0;  // when the name is due for a look
};

// A followed name whose last part holds * or ?: the files of that folder
// that match it, taken one after the other (pattern.cpp).
struct pattern_watch {
    bool active = false;
    std::string folder;   // the folder part, its separator included; "" for here
    std::string pattern;  // the last part
    // When the folder was last modified, at the last look. It is read again
    // when that changes, and while it is less than a second ago: two files
    // made within one tick of its clock leave it as it was after the first.
    bool folder_seen = false;
    std::int64_t folder_modified_ns = 0;
    // Read again at the next look all the same (a match could not be kept).
    bool read_again = false;
    // Every file that has matched and is still there, or is held: none of
    // them is shown again from its start. Sorted.
    std::vector<file_identity> known;
    bool opened_any = false;  // a match has been followed since the start
};

// When a file is looked at again (wake.cpp).
struct wake_up {
    // Every change to the open file and to its name wakes the follower, as
    // far as the last watch taken can tell.
    bool trusted = false;
    bool watched = false;        // a watch has been taken for it
    bool look = false;           // due for a look now
    int folder_index = -1;           // the folder of its name, in follow_state::folders
    std::int64_t next_poll_ms = 0;   // where it is not told: the next look
    std::int64_t next_watch_ms = 0;  // where it is not told: the next try to be
    // Its part of the way from its name to its file, past its folder's way
    // (route.cpp), less what the watch of its name's folder tells: most
    // often nothing. Found again only when it may have changed; route_hash
    // tells the whole way as last watched.
    std::vector<watch_entry> route;
    bool route_known = false;
    std::uint64_t route_hash = 0;
};

// The way to a folder of followed names (route.cpp): the entries to watch
// on it, and the folder it reaches, with no link on its way. Found once for
// all the files of the folder, and again after a change on any way.
struct folder_way {
    std::vector<watch_entry> steps;
    std::string reached;
    bool known = false;
};

// What a console shows of a file's chunks, kept only where the output is a
// console.
struct console_side {
    shown_text shown;
    file_label label;
};

// One followed file: a FILE of the command line. (What the look each
// second reads comes first: a thousand of them are looked at together.)
struct followed_file {
    int key = 0;              // its place among the followed files
    bool ready = false;       // may have data to read now
    bool serving = false;     // in follow_state::serving
    bool said_waiting = false;  // its line saying it is waited for was shown
    // Its last try to open found no descriptor free: it is tried again on
    // time, and said to be refused, not waited for.
    bool short_of_descriptors = false;
    bool header_due = false;  // into a pipe: its header goes out even with no data
    // A file has been open for this name: whatever opens for it later is
    // new data, shown from its first byte, whatever its time or size says.
    bool opened_before = false;
    // The same file as one named before it (twin, by key): not followed
    // until its name stands for another file.
    bool duplicate = false;
    int twin = -1;
    file_ref watched_file = no_handle;
    wake_up wake;
    name_watch name_seen;
    read_ahead reading;
    const char* given = "";   // its name as given
    std::string name;         // the name shown for it: as given, or the match read
    pattern_watch pattern;
    // What a console shows of its chunks (none when raw_output).
    std::unique_ptr<console_side> console;
    // With filters: the line being read, and the kept lines of the first
    // screen, shown before what follows them.
    held_line held;
    std::vector<kept_line> first_lines;
};

// What a file shows first when it opens for the first time: its last
// ring_size - 1 lines, or the rest of it from a line or byte on (a number
// counted from 1), or its last bytes.
enum start_rule { start_last_lines, start_from_line, start_last_bytes, start_from_byte };

// Whether the files' output is told apart, by headers into a pipe and
// labels on a console: among several files (-q: never; -v: always).
enum label_choice { labels_among_several, labels_never, labels_always };

// The one record the start-up fills and the follower thread reads. The
// start-up writes every setting before the follower starts; afterwards the
// follower alone touches the files, the ring and the read block.
struct follow_state {
    char** arg_list = nullptr;        // the program's name first
    std::int32_t arg_count = 0;       // entries of arg_list, its null end left out
    std::int32_t file_arg_index = 1;  // where the first followed file's name is
    std::int32_t ring_size = 0;       // line count + 1
    std::int64_t* offset_ring = nullptr;
    std::int32_t ring_pos = 0;  // the ring's next slot to write
    start_rule first_shown = start_last_lines;
    std::int64_t first_count = 0;  // the line or byte of the other rules
    label_choice labelling = labels_among_several;
    // The pause between looks at what is not told of its changes.
    std::int32_t poll_interval_ms = poll_ms;
    // --pid: trail ends once this process has, its files read to their end
    // (0: none). Told by the change watch where the system can tell.
    std::int64_t end_with_pid = 0;
    bool pid_asked = false;  // the watch was asked to tell of its end
    bool pid_told = false;   // and will
    bool pid_ended = false;
    std::int64_t next_pid_look_ms = 0;
    console_handle console_out = no_handle;
    // Where the waiting message and the blanking line go: a console, or
    // no_handle when there is none to show them on.
    console_handle status_out = no_handle;
    // Standard output is not a console: chunks go out exactly as the file
    // holds them, with nothing added or dropped.
    bool raw_output = false;
    // How a console shows text (copied into each file's shown_text), and
    // whether labels may have colours (NO_COLOR unset).
    bool highlight = false;
    bool wide_console = false;
    bool label_colours = true;
    // The console renders no sequence at all (TERM=dumb): a log's own show
    // as text.
    bool plain_console = false;
    // -e, -x: which lines are shown, and -m marks: the patterns, compiled;
    // null when every line is shown as it is. A line the engine gave up on
    // has been said (once).
    pattern_request patterns;
    line_matcher* filter = nullptr;
    bool gave_up_said = false;
    // On a console: what -e patterns match is painted bold red (unless
    // NO_COLOR), and what -m patterns match in their colours.
    bool paint_shown = false;
    bool paint_marks = false;

    std::vector<followed_file> files;
    // Several FILE arguments were given.
    bool several = false;
    // Each file's output is told apart, by a header into a pipe, a label on
    // a console (labelling).
    bool labelled = false;

    // The read block every file reads into, and the file whose bytes it
    // holds. Room for a whole block of new data after the recent bytes that
    // each read of a regular file takes again (reads of a whole 64 KiB pass
    // through a pipe markedly faster).
    char read_block[recent_max + read_block_size];
    followed_file* block_owner = nullptr;
    // Among several files one is read at a time, a block per turn, so that
    // a file written flat out cannot hold up the others.
    bool turn_limited = false;
    int turn_reads = 0;
    bool turn_over = false;  // a read was refused: the file has had its turn

    // Waking on change (wake.cpp).
    bool watch_opened = false;
    change_ref watch = no_handle;
    change_news news;
    std::vector<std::string> folders;  // of the followed names, each once
    std::vector<folder_way> folder_ways;  // by the same index
    // The files due a look now, those that may have data to read, and
    // those looked at on time alone (found again when polled_stale).
    std::vector<int> due;
    std::vector<int> serving;
    std::vector<int> polled;
    bool polled_stale = true;
    // The identities of the files opened so far, a bit per hash (sized with
    // the files): a clear bit means no other name stands for the file.
    std::vector<std::uint64_t> opened_bits;
    // How many files are open; while none is, when the waiting message is
    // due again. waiting_changed: a file has come to be waited for.
    int open_count = 0;
    std::int64_t next_message_ms = 0;
    bool waiting_changed = true;

    // What goes out (output.cpp).
    header_state headers;
    std::string pending_output;  // into a pipe: small writes gathered
};
