// Record helpers shared by the fleet, customer and activity-log callables.
// A record of another organization is treated exactly like a missing one, so
// an id from elsewhere reveals nothing and changes nothing. Removal is soft:
// trailers and yards count unless `active` is exactly false, customers only
// while it is exactly true.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "calls/registry.hpp"

namespace trellik::calls {

// The caller's organization's record with this id, or nullopt.
inline std::optional<Document> own_record(CallContext& ctx, std::string_view collection,
                                          std::string_view id) {
    if (id.empty()) return std::nullopt;
    auto doc = ctx.tx.get(collection, id);
    if (!doc || text_field(doc->fields, "organizationId") != ctx.caller.org) return std::nullopt;
    return doc;
}

inline bool active_unless_false(const Map& fields) {
    auto it = fields.find("active");
    return it == fields.end() || it->second != Value(false);
}

inline bool active_exactly_true(const Map& fields) {
    auto it = fields.find("active");
    return it != fields.end() && it->second == Value(true);
}

// Names compared as users read them: without surrounding white space, ASCII
// letters without case.
inline std::string fold_case(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

// Whether a record of `collection` that still counts (`counts`) carries
// `value` in `field`, compared as fold_case compares. Stored names are
// trimmed on the way in, so an indexed lookup of the folded name finds them.
inline bool value_taken(CallContext& ctx, std::string_view collection, std::string_view field,
                        std::string_view value, bool (*counts)(const Map&)) {
    for (const auto& other :
         ctx.tx.query_org_documents_where_folded(collection, ctx.caller.org, field, fold_case(value))) {
        if (counts(other.fields)) return true;
    }
    return false;
}

}  // namespace trellik::calls
