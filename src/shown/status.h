// The status line: the one line of trail's own that a console shows and
// rewrites in place (the waiting line, a long search's progress). It is kept
// within the console's width, so that rewriting it never wraps and scrolls
// a row away, and it is blanked on every road out, so that the prompt comes
// back on a clean line (status.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "console/console.h"

// The columns a status line may take on out: one less than its window's
// width (a line that reaches the last column wraps on some consoles), or
// 79 where the width cannot be known.
std::size_t status_columns(console_handle out);

// The columns text takes on a terminal (it holds no controls).
std::size_t text_columns(const std::string& text);

// text kept within columns: where it is wider, its part [name_from,
// name_to) (a name) loses its middle to ellipsis first, then text is cut at
// its end. width: the columns the result takes.
std::string fit_status(const std::string& text, std::size_t name_from, std::size_t name_to, std::size_t columns,
                       const char* ellipsis, std::size_t& width);

// A status line for out that names a file: before, the name in the form a
// console shows (its controls as text), then after; fitted to out's width,
// the name losing its middle first. width: the columns it takes.
std::string status_naming(console_handle out, const std::string& before, const std::string& name,
                          const std::string& after, std::size_t& width);

// Writes text (one line, width columns, no controls) over the status line
// on out, padded with spaces to cover what it shows now, then a carriage
// return.
void show_status(console_handle out, const std::string& text, std::size_t width);

// Blanks the status line on out: at least columns spaces, and as many as it
// shows, then a carriage return.
void blank_status(console_handle out, std::size_t columns);

// On the way out, from any thread or a signal handler: blanks the status
// line if one is shown (after a rewrite under way), and nothing writes it
// again.
void end_status();
