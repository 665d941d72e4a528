// A small HTML scanner for the inline scripts of a document.
#include "inline_scripts.h"

#include <cstddef>

namespace trellik::bundle::gen {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` at `pos` begins with `lower_word` in any letter case and the
// word ends there (white space, "/", ">" or the end of the text follows).
bool word_at(std::string_view text, std::size_t pos, std::string_view lower_word) {
    if (pos + lower_word.size() > text.size()) return false;
    for (std::size_t i = 0; i < lower_word.size(); ++i) {
        if (ascii_lower(text[pos + i]) != lower_word[i]) return false;
    }
    std::size_t after = pos + lower_word.size();
    return after == text.size() || is_space(text[after]) || text[after] == '/' || text[after] == '>';
}

struct StartTag {
    std::size_t end = std::string_view::npos;  // index just past ">", npos if the tag never closes
    bool has_src = false;
};

// Reads the attributes of a start tag from `pos` (just past the tag name).
StartTag read_start_tag(std::string_view html, std::size_t pos) {
    StartTag tag;
    const std::size_t n = html.size();
    while (pos < n) {
        char c = html[pos];
        if (is_space(c) || c == '/') {
            ++pos;
            continue;
        }
        if (c == '>') {
            tag.end = pos + 1;
            return tag;
        }
        std::size_t name_start = pos;
        ++pos;  // a name may begin with "="
        while (pos < n && !is_space(html[pos]) && html[pos] != '/' && html[pos] != '>' && html[pos] != '=') {
            ++pos;
        }
        std::string_view name = html.substr(name_start, pos - name_start);
        if (name.size() == 3 && ascii_lower(name[0]) == 's' && ascii_lower(name[1]) == 'r' &&
            ascii_lower(name[2]) == 'c') {
            tag.has_src = true;
        }
        std::size_t look = pos;
        while (look < n && is_space(html[look])) ++look;
        if (look >= n || html[look] != '=') continue;
        pos = look + 1;
        while (pos < n && is_space(html[pos])) ++pos;
        if (pos < n && (html[pos] == '"' || html[pos] == '\'')) {
            std::size_t close = html.find(html[pos], pos + 1);
            if (close == std::string_view::npos) return tag;
            pos = close + 1;
        } else {
            while (pos < n && !is_space(html[pos]) && html[pos] != '>') ++pos;
        }
    }
    return tag;
}

std::size_t find_script_end(std::string_view html, std::size_t pos) {
    for (pos = html.find("</", pos); pos != std::string_view::npos; pos = html.find("</", pos + 2)) {
        if (word_at(html, pos + 2, "script")) return pos;
    }
    return std::string_view::npos;
}

std::string script_text(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r') {
            text.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else if (c == '\0') {
            text.append("\xEF\xBF\xBD");
        } else {
            text.push_back(c);
        }
    }
    return text;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string_view::npos) {
        if (html.substr(pos, 4) == "<!--") {
            // From pos + 2 so that the abrupt comments "<!-->" and "<!--->" end too.
            std::size_t close = html.find("-->", pos + 2);
            if (close == std::string_view::npos) break;
            pos = close + 3;
            continue;
        }
        if (!word_at(html, pos + 1, "script")) {
            ++pos;
            continue;
        }
        StartTag tag = read_start_tag(html, pos + 1 + 6);
        if (tag.end == std::string_view::npos) break;
        std::size_t end = find_script_end(html, tag.end);
        if (end == std::string_view::npos) break;
        if (!tag.has_src) scripts.push_back(script_text(html.substr(tag.end, end - tag.end)));
        pos = end + 2;
    }
    return scripts;
}

}  // namespace trellik::bundle::gen
