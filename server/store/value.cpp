// Wire encoding of typed values. Integers travel as decimal strings and
// doubles as JSON numbers ("NaN" and the infinities as strings), exactly as the
// document SDK reads them.
#include "store/value.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "tools/clock.hpp"

namespace trellik {

// Splits microseconds into whole seconds, rounded down, and a remainder that is not negative, so
// nanos keeps its 0..999,999,999 range for times before 1970 too.
Timestamp Timestamp::from_us(int64_t us) {
    // Integer division rounds toward zero, so a negative value is first lowered by 999,999 to
    // round down instead. For us = -1 this gives s = -1 and a remainder of 999,999 microseconds,
    // so nanos is 999,999,000.
    int64_t s = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
    return Timestamp{s, int32_t((us - s * 1000000) * 1000)};
}

std::string text_field(const Map& fields, std::string_view name) {
    // Map compares with std::less<>, so the string_view is looked up without building a
    // std::string key.
    auto it = fields.find(name);
    if (it == fields.end()) return {};
    const std::string* s = it->second.string();
    return s ? *s : std::string{};
}

namespace {

// As boost::json::serialize writes a string, byte for byte: quote and
// backslash escaped, control characters as \b \t \n \f \r or \u00xx, every
// other byte as it is. Written straight into `out`: records are encoded on every
// write, and a string of their own for each key and value cost more than the
// rest of the encoding.
void append_json_string(std::string_view s, std::string& out) {
    // Digits for the two hex places of a control character's escape; lowercase, as the
    // byte-for-byte match with Boost needs.
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0;  // start of the run of bytes copied as they are
    for (size_t i = 0; i < s.size(); ++i) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative chars, fall below
        // 0x20 and be escaped.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the run before the byte to escape and starts the next run after it. For a"b the
        // quote at i = 1 flushes a, sets plain to 2, and the b goes out after the loop.
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        out += '\\';
        switch (c) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '\b':
                out += 'b';
                break;
            case '\t':
                out += 't';
                break;
            case '\n':
                out += 'n';
                break;
            case '\f':
                out += 'f';
                break;
            case '\r':
                out += 'r';
                break;
            default:
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    // The last run has no escaped byte after it to flush it; for a string without escapes this is
    // the whole string.
    out.append(s.data() + plain, s.size() - plain);
    out += '"';
}

// Declared ahead because the encoding is recursive: Encoder calls append_fields for a map, which
// calls encode_value, which visits with Encoder again.
void append_fields(const Map& fields, std::string& out);

// Visitor over the alternatives of Value::v. The overloads append to one shared buffer, so nested
// maps and arrays are written in place and no partial strings are joined afterwards.
struct Encoder {
    std::string& out;
    void operator()(const Null&) { out += R"({"nullValue":null})"; }
    void operator()(bool b) { out += b ? R"({"booleanValue":true})" : R"({"booleanValue":false})"; }
    // The quotes keep all 64 bits for readers that hold JSON numbers as doubles, which are exact
    // only up to 2^53. Digits and a minus sign need no escaping.
    void operator()(int64_t i) {
        out += R"({"integerValue":")";
        out += std::to_string(i);
        out += "\"}";
    }
    void operator()(double d) {
        // JSON has no literal for NaN or the infinities, so they must be caught before the number
        // branch; decode_value knows the same three strings.
        if (std::isnan(d)) {
            out += R"({"doubleValue":"NaN"})";
        } else if (std::isinf(d)) {
            out += d > 0 ? R"({"doubleValue":"Infinity"})" : R"({"doubleValue":"-Infinity"})";
        } else {
            out += R"({"doubleValue":)";
            out += boost::json::serialize(boost::json::value(d));
            out += '}';
        }
    }
    void operator()(const std::string& s) {
        out += R"({"stringValue":)";
        append_json_string(s, out);
        out += '}';
    }
    void operator()(const Timestamp& t) {
        out += R"({"timestampValue":")";
        out += format_timestamp(t.seconds, t.nanos);
        out += "\"}";
    }
    void operator()(const Map& m) {
        out += R"({"mapValue":{"fields":)";
        append_fields(m, out);
        out += "}}";
    }
    void operator()(const Array& a) {
        out += R"({"arrayValue":{"values":[)";
        // The comma goes before each item but the first, so an empty array closes as "values":[].
        bool first = true;
        for (const auto& item : a) {
            if (!first) out += ',';
            first = false;
            encode_value(item, out);
        }
        out += "]}}";
    }
};

// All or nothing: the first value that does not decode discards the whole map, and through the
// recursion the whole record, so a caller never gets a partly read one.
std::optional<Map> decode_map(const boost::json::object& fields) {
    Map out;
    for (const auto& [key, val] : fields) {
        auto v = decode_value(val);
        if (!v) return std::nullopt;
        out.emplace(std::string(key), std::move(*v));
    }
    return out;
}

}  // namespace

void encode_value(const Value& value, std::string& out) { std::visit(Encoder{out}, value.v); }

namespace {

void append_fields(const Map& fields, std::string& out) {
    out += '{';
    bool first = true;
    // std::map iterates in key order, so the text does not depend on the order in which the fields
    // were inserted.
    for (const auto& [key, val] : fields) {
        if (!first) out += ',';
        first = false;
        append_json_string(key, out);
        out += ':';
        encode_value(val, out);
    }
    out += '}';
}

}  // namespace

std::string encode_fields(const Map& fields) {
    std::string out;
    // Only a starting size, 64 bytes a field plus the two braces; longer records still grow the
    // string.
    out.reserve(64 * fields.size() + 2);
    append_fields(fields, out);
    return out;
}

std::optional<Map> decode_fields(std::string_view text) {
    // The parsed tree lives only until it is converted, so one arena serves it.
    unsigned char buffer[4096];
    // Uses the stack buffer first and the heap once that is full. It must be declared before the
    // parsed value, which lives in it and has to be destroyed first; the returned Map holds its
    // own copies.
    boost::json::monotonic_resource arena(buffer, sizeof buffer);
    boost::system::error_code ec;
    // The overload with an error code reports bad JSON through ec instead of throwing.
    auto json = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, &arena);
    if (ec || !json.is_object()) return std::nullopt;
    return decode_map(json.as_object());
}

std::optional<Value> decode_value(const boost::json::value& json) {
    // The size check also protects the next line, which dereferences begin() and needs a member to
    // be there.
    if (!json.is_object() || json.as_object().size() != 1) return std::nullopt;
    const auto& [key, v] = *json.as_object().begin();
    if (key == "nullValue") return Value(Null{});
    // A known key whose value has the wrong JSON type matches no branch, or fails inside its own,
    // and ends as nullopt.
    if (key == "booleanValue" && v.is_bool()) return Value(v.as_bool());
    if (key == "stringValue" && v.is_string()) return Value(std::string(v.as_string()));
    if (key == "integerValue") {
        // A bare JSON integer is accepted as well as the decimal string that the encoder writes.
        if (v.is_int64()) return Value(v.as_int64());
        if (!v.is_string()) return std::nullopt;
        int64_t i = 0;
        const auto& s = v.as_string();
        auto [p, err] = std::from_chars(s.data(), s.data() + s.size(), i);
        // The whole string must be the number: "12x" stops at the x, an empty string has no
        // digits, and 9223372036854775808 is out of range by one. All three give nullopt.
        if (err != std::errc() || p != s.data() + s.size()) return std::nullopt;
        return Value(i);
    }
    if (key == "doubleValue") {
        if (v.is_double()) return Value(v.as_double());
        // A double written without a fraction or exponent, such as 3, is parsed as an integer; the
        // key still makes it a double.
        if (v.is_int64()) return Value(double(v.as_int64()));
        if (v.is_string()) {
            if (v.as_string() == "NaN") return Value(std::nan(""));
            if (v.as_string() == "Infinity") return Value(HUGE_VAL);
            if (v.as_string() == "-Infinity") return Value(-HUGE_VAL);
        }
        return std::nullopt;
    }
    if (key == "timestampValue" && v.is_string()) {
        Timestamp t;
        if (!parse_timestamp(std::string_view(v.as_string()), t.seconds, t.nanos)) return std::nullopt;
        return Value(t);
    }
    if (key == "mapValue" && v.is_object()) {
        auto fields = v.as_object().if_contains("fields");
        // A map without "fields" is an empty map, not an error, just as an array without "values"
        // is an empty array below.
        if (!fields) return Value(Map{});
        if (!fields->is_object()) return std::nullopt;
        auto m = decode_map(fields->as_object());
        if (!m) return std::nullopt;
        return Value(std::move(*m));
    }
    if (key == "arrayValue" && v.is_object()) {
        Array out;
        auto values = v.as_object().if_contains("values");
        if (values) {
            if (!values->is_array()) return std::nullopt;
            for (const auto& item : values->as_array()) {
                auto d = decode_value(item);
                if (!d) return std::nullopt;
                out.push_back(std::move(*d));
            }
        }
        return Value(std::move(out));
    }
    return std::nullopt;
}

// One way only: the type keys are dropped, so a timestamp can no longer be told from a string and
// decode_value cannot read the result.
boost::json::value to_plain_json(const Value& value) {
    struct Plain {
        boost::json::value operator()(const Null&) { return nullptr; }
        boost::json::value operator()(bool b) { return b; }
        boost::json::value operator()(int64_t i) { return i; }
        // NaN and the infinities become null here, since plain JSON has no number for them and
        // there is no type key to explain a string.
        boost::json::value operator()(double d) { return std::isfinite(d) ? boost::json::value(d) : nullptr; }
        boost::json::value operator()(const std::string& s) { return boost::json::string(s); }
        boost::json::value operator()(const Timestamp& t) {
            return boost::json::string(format_timestamp(t.seconds, t.nanos));
        }
        boost::json::value operator()(const Map& m) {
            boost::json::object o;
            for (const auto& [k, v] : m) o[k] = to_plain_json(v);
            return o;
        }
        boost::json::value operator()(const Array& a) {
            boost::json::array arr;
            for (const auto& v : a) arr.push_back(to_plain_json(v));
            return arr;
        }
    };
    return std::visit(Plain{}, value.v);
}

}  // namespace trellik
