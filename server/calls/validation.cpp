// Input validation of callables and the call context helpers.
#include <boost/json/serialize.hpp>

#include <cmath>

#include "calls/registry.hpp"
#include "tools/crypto.hpp"

namespace trellik {
namespace {

namespace json = boost::json;

// Counts code points, not what a reader sees as characters: "e" followed by a combining accent is
// 2. The bytes are not validated; a stray continuation byte adds nothing.
size_t utf8_length(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

// Strips ASCII white space only, so a no-break space stays; names go through `trim_unicode_space`
// instead. The result points into the caller's buffer.
std::string_view trim(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Decodes one UTF-8 code point at `i`, moving past it; -1 when malformed
// (overlong forms, surrogates and values past U+10FFFF included).
long next_code_point(std::string_view s, size_t& i) {
    // `i` must be below `s.size()`; both callers loop under that condition.
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes follow. A continuation byte in lead
    // position, or 0xf8 and above, gives -1.
    int extra = b < 0x80 ? 0 : (b & 0xe0) == 0xc0 ? 1 : (b & 0xf0) == 0xe0 ? 2 : (b & 0xf8) == 0xf0 ? 3 : -1;
    // The lead byte and its `extra` bytes must all be there: with 2 bytes left and `extra` 2, the
    // sequence is cut short and refused.
    if (extra < 0 || s.size() - i <= size_t(extra)) return -1;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. For 0xc3
    // 0xa9: 0x03 shifted by six, joined with 0x29, is 0xe9, "é".
    long cp = extra == 0 ? b : extra == 1 ? (b & 0x1f) : extra == 2 ? (b & 0x0f) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) {
        unsigned char c = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((c & 0xc0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3f);
    }
    // The smallest value that needs each length. 0xc0 0x80 decodes to 0, below 0x80, and is
    // refused as overlong.
    static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
    // `i` moves only on success; after -1 it still points at the malformed sequence.
    i += size_t(extra) + 1;
    return cp;
}

// Overlaps with `hidden_character` at tabs and line breaks, U+0085, U+2028 and U+2029;
// `name_problem` settles those by their position.
bool unicode_space(long cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

// Control (Cc) and format (Cf) characters, and the line and paragraph separators.
bool hidden_character(long cp) {
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
    // Inclusive ranges. U+200B to U+200F includes the zero-width joiner, so emoji built with it
    // are refused in names.
    static constexpr std::pair<long, long> kFormat[] = {
        {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},
        {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},
        {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
        {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
        {0xe0020, 0xe007f},
    };
    for (auto [low, high] : kFormat) {
        if (cp >= low && cp <= high) return true;
    }
    return false;
}

bool matches_format(std::string_view s, Format format) {
    // True for empty text, so a format that must not be empty has to check that itself, as
    // `RecordId` does.
    auto all = [&](auto pred) {
        for (char c : s) {
            if (!pred(c)) return false;
        }
        return true;
    };
    switch (format) {
        case Format::Any:
            return true;
        case Format::DeviceId:
            return s.size() == 64 &&
                   all([](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        case Format::RecordId:
            return !s.empty() && s.size() <= 128 && all([](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
            });
        case Format::Name:
            return true;  // checked before the lengths, in check_string
        case Format::Base64Url:
            // Checks the alphabet alone: "=" padding is refused, and length is left to the spec's
            // limits.
            return all([](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
            });
    }
    return false;
}

// Never returns, and callers rely on it: `check_string` reads the value as a string right after
// this call has ruled out other types.
[[noreturn]] void invalid(const FieldSpec& spec, std::string_view what) {
    throw Refusal("INVALID_ARGUMENT", std::string(spec.label) + " " + std::string(what));
}

// Returns the trimmed text, and the limits apply to that form. An optional field sent as "" is
// still checked like any other text; only a missing or null one is skipped, in `validate_input`.
json::value check_string(const FieldSpec& spec, const json::value& v) {
    if (!v.is_string()) invalid(spec, "must be text.");
    std::string_view s = v.as_string();
    // Names are judged before trimming because `trim_unicode_space` does not report malformed
    // text. They are trimmed whatever `spec.trim` says.
    if (spec.format == Format::Name) {
        switch (name_problem(s)) {
            case NameProblem::None:
                break;
            case NameProblem::NotUtf8:
                invalid(spec, "is not valid text.");
            case NameProblem::HiddenCharacter:
                invalid(spec, "must not contain control characters or invisible formatting characters.");
        }
        s = trim_unicode_space(s);
    } else if (spec.trim) {
        s = trim(s);
    }
    // JSON text can carry NUL as an escape, and `trim` does not remove it. In a name it has
    // already been refused as a hidden character.
    if (s.find('\0') != std::string_view::npos) invalid(spec, "must not contain NUL characters.");
    size_t length = utf8_length(s);
    if (spec.required && length == 0) invalid(spec, "is required.");
    // Equal limits get one exact message instead of "at least" or "at most".
    if (spec.min_length == spec.max_length && length != spec.min_length) {
        invalid(spec, "must be exactly " + std::to_string(spec.min_length) + " characters long.");
    }
    if (length < spec.min_length) {
        invalid(spec, "must be at least " + std::to_string(spec.min_length) + " characters long.");
    }
    if (length > spec.max_length) {
        invalid(spec, "must be at most " + std::to_string(spec.max_length) + " characters long.");
    }
    // An empty `allowed` means no restriction; otherwise the match is exact, including case.
    if (!spec.allowed.empty()) {
        bool ok = false;
        for (auto a : spec.allowed) ok |= a == s;
        if (!ok) {
            std::string list;
            for (size_t i = 0; i < spec.allowed.size(); ++i) {
                // Three values read "a", "b" or "c"; a single value gets no separator, since `i ==
                // 0` is tested first.
                list += (i == 0 ? "" : i + 1 == spec.allowed.size() ? " or " : ", ");
                list += "\"" + std::string(spec.allowed[i]) + "\"";
            }
            invalid(spec, "must be " + list + ".");
        }
    }
    if (!matches_format(s, spec.format)) invalid(spec, "is not in the expected form.");
    return json::string(s);
}

}  // namespace

// Stops at the first problem. Empty text has none; whether a name may be empty is decided by the
// length checks in `check_string`.
NameProblem name_problem(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        long cp = next_code_point(text, i);
        if (cp < 0) return NameProblem::NotUtf8;
        // Tabs and line breaks are white space at the ends, hidden inside.
        if (hidden_character(cp)) {
            // `i` is already past the character, so both pieces include it. In "\tAnn" the piece
            // up to the tab trims to nothing and the tab passes; in "An\tn" neither piece does, so
            // it is refused.
            bool edge_space = unicode_space(cp) && (trim_unicode_space(text.substr(0, i)).empty() ||
                                                    trim_unicode_space(text.substr(start)).empty());
            if (!edge_space) return NameProblem::HiddenCharacter;
        }
    }
    return NameProblem::None;
}

std::string_view trim_unicode_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        long cp = next_code_point(text, next);
        if (cp < 0 || !unicode_space(cp)) break;
        begin = next;
    }
    text.remove_prefix(begin);
    // From the end: find the last code point that is not white space.
    size_t end = 0;
    // Scans forward because a code point's start is not known from the end. `end` is the offset
    // after the last visible character: "A B " sets it to 1, then 3, so the inner space stays.
    // Text of white space alone leaves it 0.
    for (size_t i = 0; i < text.size();) {
        long cp = next_code_point(text, i);
        if (cp < 0) return text;  // not UTF-8: left to the caller to refuse
        if (!unicode_space(cp)) end = i;
    }
    return text.substr(0, end);
}

// The result holds declared fields only; anything else in the request is dropped without an error.
// The specs are checked in order and the first failure is thrown.
json::object validate_input(const json::value& data, const std::vector<FieldSpec>& specs) {
    // Lets `in` be a reference in both cases; null data then acts as an object without fields.
    static const json::object empty;
    if (!data.is_null() && !data.is_object())
        throw Refusal("INVALID_ARGUMENT", "The request must be an object.");
    const json::object& in = data.is_object() ? data.as_object() : empty;
    json::object out;
    for (const auto& spec : specs) {
        const json::value* v = in.if_contains(spec.name);
        // An explicit null counts as missing. An optional field then has no key in the result, and
        // no default is filled in.
        if (!v || v->is_null()) {
            if (spec.required) invalid(spec, "is required.");
            continue;
        }
        switch (spec.type) {
            case FieldType::String:
                out[spec.name] = check_string(spec, *v);
                break;
            case FieldType::Integer: {
                // Whole numbers a page can send exactly (|n| <= 2^53); a double
                // is compared before it is converted, which beyond int64 would be undefined.
                constexpr double kLargest = 9007199254740992.0;
                // 2.0 passes and is stored as the integer 2; 2.5 is refused. An unsigned value too
                // large for int64 is neither kind and is refused too.
                bool whole = v->is_int64()    ? std::abs(double(v->as_int64())) <= kLargest
                             : v->is_double() ? std::abs(v->as_double()) <= kLargest &&
                                                    std::trunc(v->as_double()) == v->as_double()
                                              : false;
                if (!whole) invalid(spec, "must be a whole number.");
                out[spec.name] = v->is_double() ? json::value(int64_t(v->as_double())) : *v;
                break;
            }
            case FieldType::Number:
                if (!v->is_number()) invalid(spec, "must be a number.");
                // Integers become doubles as well, so handlers find one type here.
                out[spec.name] = v->to_number<double>();
                break;
            case FieldType::Boolean:
                if (!v->is_bool()) invalid(spec, "must be true or false.");
                out[spec.name] = *v;
                break;
            case FieldType::StringList: {
                if (!v->is_array()) invalid(spec, "must be a list.");
                // For lists `max_length` limits the number of entries, not their length. An empty
                // list passes, even for a required field.
                if (v->as_array().size() > spec.max_length) invalid(spec, "has too many entries.");
                json::array list;
                // Entries keep the spec's label, format, trimming and allowed values, but each
                // must have 1 to 200 characters.
                FieldSpec item = spec;
                item.required = true;
                item.min_length = 1;
                item.max_length = 200;
                for (const auto& e : v->as_array()) list.push_back(check_string(item, e));
                out[spec.name] = std::move(list);
                break;
            }
            case FieldType::ObjectList: {
                if (!v->is_array()) invalid(spec, "must be a list.");
                if (v->as_array().size() > spec.max_length) invalid(spec, "has too many entries.");
                for (const auto& e : v->as_array()) {
                    if (!e.is_object()) invalid(spec, "must be a list of objects.");
                }
                // The objects are passed on as sent: their own fields are not checked here, so the
                // handler has to do it.
                out[spec.name] = *v;
                break;
            }
        }
    }
    return out;
}

// Missing, non-text and empty values all give "", so a caller cannot tell them apart.
std::string CallContext::text(std::string_view name) const {
    auto v = input.if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string{};
}

std::string CallContext::new_id() { return new_document_id(); }

// Written through the call's own transaction, so the record is stored or dropped together with the
// change it describes.
std::string CallContext::record_activity(std::string_view action, Map fields) {
    Document doc;
    doc.collection = "auditLogs";
    doc.id = new_id();
    doc.fields = std::move(fields);
    // Set after the caller's map is taken over, so these values replace any entries of the same
    // name in `fields`.
    doc.fields["organizationId"] = caller.org;
    doc.fields["action"] = std::string(action);
    doc.fields["occurredAt"] = Timestamp::from_us(now_us);
    doc.fields["actorUserId"] = caller.uid;
    doc.fields["actorDisplayName"] = caller.display_name;
    doc.fields["actorEmail"] = caller.email;
    doc.fields["actorRole"] = caller.role;
    tx.put(doc);
    return doc.id;
}

}  // namespace trellik
