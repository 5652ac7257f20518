// The values options take, read as tail reads them: counts (whole numbers,
// +N for "from there on"), seconds with a fraction, and the count option of
// old, which reads as atol does.
#include "front/option_values.h"

bool read_whole_number(const char* text, std::int64_t& value, bool& plus) {
    plus = *text == '+';
    if (*text == '+' || *text == '-') ++text;
    if (!*text) return false;
    value = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        int digit = *text - '0';
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    return true;
}

bool read_seconds(const char* text, std::int32_t& milliseconds) {
    double seconds = 0, scale = 0;
    bool digits = false;
    for (; *text; ++text) {
        if (*text == '.' && scale == 0) {
            scale = 1;
        } else if (*text >= '0' && *text <= '9') {
            digits = true;
            if (scale == 0) {
                seconds = seconds * 10 + (*text - '0');
            } else {
                scale /= 10;
                seconds += (*text - '0') * scale;
            }
        } else {
            return false;
        }
        if (seconds > 86400) return false;
    }
    if (!digits) return false;
    // At least a millisecond: no look at all between looks would spin.
    milliseconds = static_cast<std::int32_t>(seconds * 1000 + 0.5);
    if (milliseconds < 1) milliseconds = 1;
    return true;
}

std::int64_t parse_count(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        int digit = *text - '0';
        if (value > (INT64_MAX - digit) / 10) {
            value = INT64_MAX;  // saturate; the rest is digits we need not read
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}
