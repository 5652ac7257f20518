// The status line (status.h): fitting it to the console's width, rewriting
// it in place, and blanking it on the way out.
#include "shown/status.h"

#include <atomic>

#include "shown/labels.h"
#include "shown/shown.h"

namespace {

// What the status line shows now, for end_status, which may run in a signal
// handler: the console it is on and how many columns it takes (0: none).
std::atomic<console_handle> shown_on{no_handle};
std::atomic<std::size_t> shown_width{0};
// Between the follower, which writes the status line, and whichever thread
// ends the program: once it is blanked on the way out, it is not written
// again. Each marks itself before it looks at the other, so that one of
// the two sees the other.
std::atomic<bool> writing{false};
std::atomic<bool> ending{false};

// Marks a status write begun; false when the program is ending.
bool begin_writing() {
    writing.store(true);
    if (!ending.load()) return true;
    writing.store(false);
    return false;
}

const std::size_t blank_most = 512;
// Filled before main, so that a signal handler can write them.
struct space_run {
    char bytes[blank_most];
    space_run() {
        for (char& byte : bytes) byte = ' ';
    }
} spaces;

// The length of the character at text[at], and its columns.
std::size_t character_at(const std::string& text, std::size_t at, std::size_t& columns) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    columns = 1;
    if (byte < 0x80) return 1;
    std::uint32_t code_point = 0;
    int length = utf8_character(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at, code_point);
    if (length <= 0) return 1;
    columns = character_columns(code_point);
    return static_cast<std::size_t>(length);
}

// The bytes of text's first characters that take at most columns.
std::size_t head_within(const std::string& text, std::size_t columns) {
    std::size_t at = 0, used = 0;
    while (at < text.size()) {
        std::size_t width;
        std::size_t length = character_at(text, at, width);
        if (used + width > columns) break;
        used += width;
        at += length;
    }
    return at;
}

// Where text's last characters that take at most columns begin.
std::size_t tail_within(const std::string& text, std::size_t columns) {
    std::size_t total = text_columns(text), used = 0, at = 0;
    while (at < text.size() && total - used > columns) {
        std::size_t width;
        at += character_at(text, at, width);
        used += width;
    }
    return at;
}

void write_spaces_at_once(console_handle out, std::size_t count) {
    while (count > 0) {
        std::size_t part = count < blank_most ? count : blank_most;
        console_write_at_once(out, spaces.bytes, part);
        count -= part;
    }
}

}  // namespace

std::size_t status_columns(console_handle out) {
    int columns = console_columns(out);
    return columns > 1 ? static_cast<std::size_t>(columns) - 1 : 79;
}

std::size_t text_columns(const std::string& text) {
    std::size_t at = 0, used = 0;
    while (at < text.size()) {
        std::size_t width;
        at += character_at(text, at, width);
        used += width;
    }
    return used;
}

std::string fit_status(const std::string& text, std::size_t name_from, std::size_t name_to, std::size_t columns,
                       const char* ellipsis, std::size_t& width) {
    width = text_columns(text);
    if (width <= columns) return text;
    std::string fitted = text;
    std::string name = text.substr(name_from, name_to - name_from);
    std::string mark = ellipsis;
    std::size_t name_width = text_columns(name);
    std::size_t mark_width = text_columns(mark);
    std::size_t excess = width - columns;
    // The name's middle goes first, its start and end kept alike.
    if (name_width > mark_width) {
        std::size_t keep = name_width > excess + mark_width ? name_width - excess - mark_width : 0;
        std::string shorter = name.substr(0, head_within(name, (keep + 1) / 2)) + mark +
                              name.substr(tail_within(name, keep / 2));
        fitted = text.substr(0, name_from) + shorter + text.substr(name_to);
        width = text_columns(fitted);
    }
    if (width > columns) {
        fitted.resize(head_within(fitted, columns));
        width = text_columns(fitted);
    }
    return fitted;
}

std::string status_naming(console_handle out, const std::string& before, const std::string& name,
                          const std::string& after, std::size_t& width) {
    std::string shown = shown_form(name, width);
    // A Windows console shows the bytes in its code page: no UTF-8 there.
    const char* ellipsis = console_takes_wide_text(out) ? "..." : "\xE2\x80\xA6";
    return fit_status(before + shown + after, before.size(), before.size() + shown.size(), status_columns(out),
                      ellipsis, width);
}

void show_status(console_handle out, const std::string& text, std::size_t width) {
    if (!begin_writing()) return;
    std::string line = text;
    std::size_t before = shown_on.load() == out ? shown_width.load() : 0;
    if (before > width) line.append(before - width, ' ');
    line += '\r';
    shown_on.store(out);
    shown_width.store(width > before ? width : before);
    console_write(out, line.data(), line.size());
    shown_width.store(width);
    writing.store(false);
}

void blank_status(console_handle out, std::size_t columns) {
    if (!begin_writing()) return;
    std::size_t shown = shown_on.load() == out ? shown_width.load() : 0;
    // One write: a console renders it as one line, not as cursor moves.
    std::string blank(columns > shown ? columns : shown, ' ');
    blank += '\r';
    console_write(out, blank.data(), blank.size());
    shown_width.store(0);
    writing.store(false);
}

void end_status() {
    if (ending.exchange(true)) return;
    // A status line being written goes first (but a console that takes no
    // output is not waited for long).
    for (int i = 0; i < 100 && writing.load(); ++i) pause_ms(10);
    std::size_t shown = shown_width.load();
    console_handle out = shown_on.load();
    if (shown == 0 || out == no_handle) return;
    shown_width.store(0);
    console_write_at_once(out, "\r", 1);
    write_spaces_at_once(out, shown);
    console_write_at_once(out, "\r", 1);
}
