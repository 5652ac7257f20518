// Reading the values options take (option_values.cpp).
#pragma once

#include <cstdint>

// A whole number of digits, with nothing else: how tail reads N. plus
// tells whether it began with + (from there on) rather than - or nothing.
// Values beyond the 64-bit range are held at its end.
bool read_whole_number(const char* text, std::int64_t& value, bool& plus);

// Seconds, with a fraction if wanted (0.1, 2, .5), in milliseconds: at
// least 1, at most a day's.
bool read_seconds(const char* text, std::int32_t& milliseconds);

// Reads the decimal number at the start of text as atol does: white space
// skipped, an optional sign, then digits up to the first non-digit; no
// digits gives 0. Values beyond the 64-bit range are held at its ends.
std::int64_t parse_count(const char* text);
