// Typed field values of a stored record: string, integer, double, boolean,
// null, timestamp, map and array, so a read returns exactly what was written.
// Records are stored in the document database's wire encoding
// ({"stringValue": …}), which is also what reads send back unchanged.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trellik {

struct Timestamp {
    int64_t seconds = 0;
    int32_t nanos = 0;  // 0..999,999,999
    static Timestamp from_us(int64_t us);
    bool operator==(const Timestamp&) const = default;
};

struct Null {
    bool operator==(const Null&) const = default;
};

struct Value;
using Map = std::map<std::string, Value, std::less<>>;
using Array = std::vector<Value>;

struct Value {
    std::variant<Null, bool, int64_t, double, std::string, Timestamp, Map, Array> v;

    Value() : v(Null{}) {}
    Value(Null) : v(Null{}) {}
    Value(bool b) : v(b) {}
    Value(int i) : v(int64_t(i)) {}
    Value(int64_t i) : v(i) {}
    Value(double d) : v(d) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(Timestamp t) : v(t) {}
    Value(Map m) : v(std::move(m)) {}
    Value(Array a) : v(std::move(a)) {}

    bool is_null() const { return std::holds_alternative<Null>(v); }
    const std::string* string() const { return std::get_if<std::string>(&v); }
    const Map* map() const { return std::get_if<Map>(&v); }
    bool operator==(const Value&) const = default;
};

// Text field of a record, or "" when absent or not a string.
std::string text_field(const Map& fields, std::string_view name);

// {"stringValue":"x"} etc. appended to `out`.
void encode_value(const Value& value, std::string& out);
// The `fields` object of a document: {"a":{"stringValue":"x"},…}.
std::string encode_fields(const Map& fields);
// Inverse of encode_fields; nullopt on anything malformed.
std::optional<Map> decode_fields(std::string_view text);
std::optional<Value> decode_value(const boost::json::value& json);

// Plain JSON (for callable results): timestamps become RFC 3339 text.
boost::json::value to_plain_json(const Value& value);

}  // namespace trellik
