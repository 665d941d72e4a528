/*
 * Turns log calls into single lines on standard error, as text or JSON. configure stores the level
 * and format in two atomics that the other functions read. write and write_event check the level
 * first, build the whole line without a lock, then pass it to emit, whose mutex covers only the
 * output. line shares its formatting with write but skips the level check and returns the result.
 */
#include "tools/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "tools/clock.hpp"

namespace trellik::log {

namespace {

std::atomic<int> g_level{int(Level::info)};
std::atomic<int> g_format{int(Format::text)};
std::mutex g_mutex;

const char* level_name(Level level) {
    switch (level) {
        case Level::error:
            return "error";
        case Level::warn:
            return "warn";
        case Level::info:
            return "info";
        case Level::debug:
            return "debug";
    }
    return "info";
}

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t utf8_length(std::string_view text, size_t i) {
    // The cast matters where char is signed: byte 0xe2 would otherwise be negative and fail the
    // range tests.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    // A sequence cut off by the end of the text counts as invalid: a lead byte needing 3 bytes
    // with only 2 left gives 0.
    if (n == 0 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
    }
    if (n == 3 && c == 0xe0 && byte(i + 1) < 0xa0) return 0;   // overlong
    if (n == 3 && c == 0xed && byte(i + 1) >= 0xa0) return 0;  // surrogate
    if (n == 4 && c == 0xf0 && byte(i + 1) < 0x90) return 0;   // overlong
    if (n == 4 && c == 0xf4 && byte(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
    return n;
}

// A JSON string: control bytes escaped, invalid UTF-8 replaced, so every line parses.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out += char(c);
        } else if (size_t n = utf8_length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        } else {
            out += "\\ufffd";
        }
        ++i;
    }
    out += '"';
}

// Text lines: control bytes never reach the terminal or the journal as they are.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

std::string now_text() {
    int64_t now = now_us();
    // Splits microseconds into whole seconds and nanoseconds: 1500000 gives 1 and 500000000. The
    // second part stays below 1000000000, which fits int32_t.
    return format_timestamp(now / 1000000, int32_t((now % 1000000) * 1000));
}

void emit(const std::string& line) {
    std::lock_guard lock(g_mutex);
    // Going through %s keeps a percent sign in the line from being read as a format.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

std::optional<Level> parse_level(std::string_view name) {
    for (Level level : {Level::error, Level::warn, Level::info, Level::debug}) {
        if (name == level_name(level)) return level;
    }
    return std::nullopt;
}

void configure(Level level, Format format) {
    // Two separate stores: a thread logging meanwhile may see the new level with the old format.
    g_level = int(level);
    g_format = int(format);
}

// A lower number is more severe: at info (2), warn (1) passes and debug (3) is dropped.
bool enabled(Level level) { return int(level) <= g_level.load(std::memory_order_relaxed); }

Format format() { return Format(g_format.load(std::memory_order_relaxed)); }

std::string json_line(Level level, std::string_view time, std::string_view message,
                      const std::vector<Field>& fields) {
    std::string out = "{\"time\":";
    append_quoted(out, time);
    out += ",\"level\":";
    append_quoted(out, level_name(level));
    // An empty message is left out only when fields follow; write_event relies on this.
    if (!message.empty() || fields.empty()) {
        out += ",\"message\":";
        append_quoted(out, message);
    }
    for (const auto& field : fields) {
        out += ',';
        append_quoted(out, field.name);
        out += ':';
        if (field.number) {
            // Copied without quotes or checks, so the caller must supply a valid JSON number.
            out += field.value;
        } else {
            append_quoted(out, field.value);
        }
    }
    out += '}';
    return out;
}

namespace {

std::string formatted(Level level, std::string_view message, const std::vector<Field>& fields) {
    if (format() == Format::json) return json_line(level, now_text(), message, fields);
    std::string out = level == Level::info ? "" : std::string(level_name(level)) + ": ";
    out += printable(message);
    // A warning "slow" with field ms of 12 reads "warn: slow ms=12".
    for (const auto& field : fields) out += " " + field.name + "=" + printable(field.value);
    return out;
}

}  // namespace

std::string line(Level level, std::string_view message) { return formatted(level, message, {}); }

void write(Level level, std::string_view message, const std::vector<Field>& fields) {
    if (enabled(level)) emit(formatted(level, message, fields));
}

void write_event(Level level, std::string_view text, const std::vector<Field>& fields) {
    if (!enabled(level)) return;
    if (format() == Format::json) {
        // The JSON form ignores text, and the text form below ignores the fields, so callers must
        // put what matters in both.
        emit(json_line(level, now_text(), "", fields));
    } else {
        emit(printable(text));
    }
}

}  // namespace trellik::log
