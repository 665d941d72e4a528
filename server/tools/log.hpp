// The server's log: one line per event on standard error, every line in the
// format chosen at start (text for people, JSON objects for log collectors),
// below the chosen level dropped. Safe from any thread; lines never interleave.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellik::log {

enum class Level { error = 0, warn = 1, info = 2, debug = 3 };
enum class Format { text, json };

std::optional<Level> parse_level(std::string_view name);  // "error", "warn", "info", "debug"
void configure(Level level, Format format);
bool enabled(Level level);
Format format();

// A field of a JSON line: a number is written bare, anything else as a string.
struct Field {
    std::string name;
    std::string value;
    bool number = false;
};

// Text: "<level>: <message>" (info lines without the level); JSON:
// {"time":…,"level":…,"message":…,<fields>…}.
void write(Level level, std::string_view message, const std::vector<Field>& fields = {});
// A line whose text form is given whole (the request lines): JSON carries
// the fields and no message.
void write_event(Level level, std::string_view text, const std::vector<Field>& fields);

// One line in the chosen format without writing it (the listening line,
// which goes to standard output for whoever started the server).
std::string line(Level level, std::string_view message);

inline void error(std::string_view message) { write(Level::error, message); }
inline void warn(std::string_view message) { write(Level::warn, message); }
inline void info(std::string_view message) { write(Level::info, message); }
inline void debug(std::string_view message) { write(Level::debug, message); }

// The JSON form of one line (exposed for the tests).
std::string json_line(Level level, std::string_view time, std::string_view message,
                      const std::vector<Field>& fields);

}  // namespace trellik::log
