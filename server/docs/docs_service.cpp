// batchGet and runQuery. The SDK trusts these answers completely (it does not
// re-filter and fails hard on shape errors), so every answer is built here
// from stored wire-encoded fields with the required name and times.
#include "docs/docs_service.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "auth/caller.hpp"
#include "auth/roles.hpp"
#include "tools/clock.hpp"

namespace trellik {
namespace {

namespace json = boost::json;

// The largest page of a newest-first query.
constexpr int64_t kMaxPage = 10000;

// The collections an organization query may name; run_query refuses the rest through
// is_queryable_collection. "organizations" is not listed, so that document is reachable only
// through batch_get. The array length is written out: if it were larger than the list, the spare
// entries would be empty views and an empty collectionId would match.
constexpr std::array<std::string_view, 10> kQueryable = {
    "users",     "yards",         "trailers",  "trailerAssignments", "customers",
    "auditLogs", "yardPositions", "yardTasks", "yardVisits",         "dockAppointments"};

// `status` is both the HTTP status and the numeric "code" in the body, while `code` becomes the
// textual "status". denied() thus gives
// {"error":{"code":403,"message":"...","status":"PERMISSION_DENIED"}}.
HttpResponse doc_error(int status, std::string_view message, std::string_view code) {
    json::object error{{"code", status}, {"message", message}, {"status", code}};
    return HttpResponse{
        status, "application/json; charset=utf-8", {}, json::serialize(json::object{{"error", error}})};
}

HttpResponse denied() { return doc_error(403, "Missing or insufficient permissions.", "PERMISSION_DENIED"); }
HttpResponse unauthenticated() {
    return doc_error(401, "The request does not have valid authentication credentials.", "UNAUTHENTICATED");
}
HttpResponse bad_request(std::string_view message) { return doc_error(400, message, "INVALID_ARGUMENT"); }

// Accepts one path segment, either a collection or a document id. The length is counted in bytes,
// and a leading double underscore is refused: "__x" fails, "a__b" passes.
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 1500 || id == "." || id == ".." || id.find("__") == 0) return false;
    for (char c : id) {
        // The slash test is what keeps sub-collections out. For "yards/a/tasks/b", split_name cuts
        // at the first slash and leaves "a/tasks/b" as the id, which fails here.
        if (c == '\0' || c == '/') return false;
    }
    return true;
}

// Appends the characters of `s` escaped for a JSON string: runs of plain
// characters are copied whole, so a long answer is not built one character
// at a time.
void append_json_chars(std::string_view s, std::string& out) {
    // `run` is the index of the first character not yet copied. For a"b the quote at index 1 first
    // flushes "a", sets run to 2 and writes the escaped quote; the append after the loop then adds
    // "b".
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Without the unsigned cast, bytes from 0x80 up could be negative, fall below 0x20 and be
        // escaped as control characters. With it, UTF-8 sequences are copied unchanged.
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
    }
    // Copies what follows the last escaped character, or the whole input if nothing was escaped.
    // It appends nothing when the input ends in an escaped character.
    out.append(s.data() + run, s.size() - run);
}

void append_json_string(std::string_view s, std::string& out) {
    out += '"';
    append_json_chars(s, out);
    out += '"';
}

// `name` arrives raw and is escaped here. The stored fields are inserted as they are, so
// fields_json must already be a complete JSON value, or the whole answer becomes unparsable.
void append_document(std::string& out, std::string_view name, const RawDocument& doc) {
    out += R"({"name":)";
    append_json_string(name, out);
    out += R"(,"fields":)";
    out += doc.fields_json;
    out += R"(,"createTime":")";
    out += format_time_us(doc.create_us);
    out += R"(","updateTime":")";
    out += format_time_us(doc.update_us);
    out += "\"}";
}

// One document of a query answer. The lite SDK reads only the name, the
// fields and updateTime of a query result (createTime and a readTime per
// document are optional), so a long answer carries only those; the answer
// ends with one readTime entry.
void append_query_document(std::string& out, std::string_view escaped_prefix, const RawDocument& doc) {
    // The name's opening quote is written here and its closing quote after the id, so the prefix
    // must come already escaped and ending in a slash. Escaping works character by character, so
    // joining two escaped pieces gives the same text as escaping the joined name.
    out += R"({"document":{"name":")";
    out += escaped_prefix;
    append_json_chars(doc.id, out);
    out += R"(","fields":)";
    out += doc.fields_json;
    out += R"(,"updateTime":")";
    out += format_time_us(doc.update_us);
    out += "\"}}";
}

struct Parsed {
    json::object body;
};

std::optional<json::object> parse_body(const HttpRequest& request) {
    boost::system::error_code ec;
    // With an error_code the parser reports bad input through `ec` instead of throwing. Valid JSON
    // that is not an object, such as [] or 3, is turned away in the same manner, so handle_docs
    // has one failure to answer.
    auto v = json::parse(request.body, ec);
    if (ec || !v.is_object()) return std::nullopt;
    return std::move(v.as_object());
}

// Serves one request. It keeps references to the services and the caller, so both must outlive it,
// and it reads through the transaction passed to each method. root_ is the full name prefix
// without a trailing slash; split_name and run_query add the slash themselves.
class Reader {
  public:
    Reader(Services& services, const Caller& caller)
        : services_(services),
          caller_(caller),
          root_("projects/" + services.config.project_id + "/databases/(default)/documents") {}

    // Answers in request order, one entry per name, so a name given twice is answered twice. The
    // batch is all or nothing: one refused name returns an error and drops the entries already
    // built.
    HttpResponse batch_get(const json::object& body, Tx& tx) {
        auto docs = body.if_contains("documents");
        if (!docs || !docs->is_array() || docs->as_array().empty() || docs->as_array().size() > 100) {
            return bad_request("The request must name between 1 and 100 documents.");
        }
        // Taken once, so that all entries of the answer carry the same readTime.
        std::string read_time = format_time_us(now_us());
        std::string out = "[";
        bool first = true;
        for (const auto& item : docs->as_array()) {
            if (!item.is_string()) return bad_request("Document names must be strings.");
            std::string_view name = item.as_string();
            std::string_view collection, id;
            // A name outside this database and a collection that may not be read get the same 403.
            // Both tests come before the store is asked, so a refused name causes no lookup of its
            // own.
            if (!split_name(name, collection, id)) return denied();
            if (!single_read_allowed(collection, id)) return denied();
            auto doc = tx.get_raw(collection, id);
            // Another organization's yard reads as missing, exactly like an unknown id.
            if (doc && collection == "yards" && !belongs_to_caller(*doc)) doc.reset();
            if (!first) out += ',';
            first = false;
            if (doc) {
                out += R"({"found":)";
                append_document(out, name, *doc);
            } else {
                out += R"({"missing":)";
                append_json_string(name, out);
            }
            out += R"(,"readTime":")" + read_time + "\"}";
        }
        out += ']';
        return HttpResponse{200, "application/json; charset=utf-8", {}, std::move(out)};
    }

    // Validates the whole query before reading anything. A kind of query that is not served gets
    // 403, while a missing structuredQuery or a bad limit or cursor gets 400. The filter must name
    // the caller's own organization, and the store is then asked with caller_.org rather than with
    // text from the request.
    HttpResponse run_query(const json::object& body, Tx& tx) {
        auto sq = body.if_contains("structuredQuery");
        if (!sq || !sq->is_object()) return bad_request("Only structured queries are supported.");
        const auto& q = sq->as_object();
        // Unknown members are refused rather than skipped. If one that narrows the result were
        // ignored, the caller would get an answer to a different query without noticing.
        for (const auto& [key, value] : q) {
            if (key != "from" && key != "where" && key != "orderBy" && key != "limit" && key != "startAt") {
                return denied();
            }
        }
        std::string collection;
        auto from = q.if_contains("from");
        if (!from || !from->is_array() || from->as_array().size() != 1 || !from->as_array()[0].is_object()) {
            return denied();
        }
        const auto& selector = from->as_array()[0].as_object();
        // Absent and false are both accepted. True would ask for collections of this name at every
        // depth, which is not served.
        if (auto all = selector.if_contains("allDescendants"); all && !(all->is_bool() && !all->as_bool())) {
            return denied();
        }
        auto cid = selector.if_contains("collectionId");
        if (!cid || !cid->is_string() || !is_queryable_collection(cid->as_string())) return denied();
        collection = std::string(cid->as_string());
        auto where = q.if_contains("where");
        if (!where || !is_organization_filter(*where)) return denied();

        // Two orders: the whole collection by name (the SDK's default), or
        // the activity records newest first, a page at a time.
        auto order = q.if_contains("orderBy");
        // Three cases follow: no orderBy or a name order reads the whole collection, the exact
        // newest-first order reads auditLogs in pages, and any other order is refused.
        bool newest_first = order && is_newest_first_order(*order);
        if (newest_first && collection != "auditLogs") return denied();
        if (order && !newest_first && !is_name_order(*order)) return denied();
        // The whole-collection read takes neither a limit nor a cursor. Refusing them here
        // prevents a full answer to a request that asked for one page.
        if (!newest_first && (q.contains("limit") || q.contains("startAt"))) return denied();

        // SIZE_MAX stands for no limit. It is what a newest-first query passes on when it names
        // none; kMaxPage bounds only a limit that was sent.
        size_t limit = SIZE_MAX;
        std::optional<TimeCursor> after;
        if (newest_first) {
            if (auto value = q.if_contains("limit")) {
                auto parsed = page_limit(*value);
                if (!parsed) return bad_request("The limit must be a whole number from 1 to 10000.");
                limit = *parsed;
            }
            if (auto start = q.if_contains("startAt")) {
                std::string_view cursor_id;
                after = newest_first_cursor(*start, cursor_id);
                if (!after) return bad_request("The query cursor is not valid.");
                // A cursor is a place in the order (a time and a name), not a
                // read: whatever it names (a record of the caller's, one gone,
                // another organization's or none) the page is the caller's
                // records after that place, so the answer says nothing of
                // whether the name exists elsewhere.
            }
        }

        std::string read_time = format_time_us(now_us());
        std::string prefix;
        // The prefix is the same for each document, so it is escaped once here instead of once per
        // result.
        append_json_chars(root_ + "/" + collection + "/", prefix);
        std::string out = "[";
        // Each document can be followed by a comma because the readTime entry always comes last.
        // With no documents the answer is [{"readTime":"..."}], which is still a valid array.
        auto each = [&](RawDocument&& doc) {
            append_query_document(out, prefix, doc);
            out += ',';
        };
        if (newest_first) {
            tx.query_org_newest(collection, caller_.org, "occurredAt", after, limit, each);
        } else {
            tx.query_org(collection, caller_.org, each);
        }
        out += R"({"readTime":")" + read_time + "\"}]";
        return HttpResponse{200, "application/json; charset=utf-8", {}, std::move(out)};
    }

  private:
    // Splits a full document name into collection and id. Both results are views into `name`, so
    // its storage must outlive them, and they have meaning only when the method returns true. With
    // root_ followed by "/yards/a1", they are "yards" and "a1".
    bool split_name(std::string_view name, std::string_view& collection, std::string_view& id) const {
        // The length test runs first, which keeps the index root_.size() in range. The slash test
        // stops a name that merely begins like the root, such as ".../documentsX/yards/a1".
        if (name.size() <= root_.size() + 1 || name.substr(0, root_.size()) != root_ ||
            name[root_.size()] != '/') {
            return false;
        }
        std::string_view rest = name.substr(root_.size() + 1);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return false;
        collection = rest.substr(0, slash);
        id = rest.substr(slash + 1);
        return valid_id(collection) && valid_id(id);
    }

    // Decides from the name alone. Users may read only their own record here, although a query can
    // list the organization's users. Any yard id passes, because its organization is known only
    // from its fields; batch_get checks that after the read.
    bool single_read_allowed(std::string_view collection, std::string_view id) const {
        if (collection == "users") return id == caller_.uid;
        // The organization document feeds the company reports only, which are for managers.
        if (collection == "organizations") {
            return id == caller_.org && has_capability(caller_.normalized_role, Capability::IsManager);
        }
        return collection == "yards";
    }

    // Fields that cannot be decoded count as not belonging to the caller, so batch_get reports
    // such a yard as missing.
    bool belongs_to_caller(const RawDocument& doc) const {
        auto fields = decode_fields(doc.fields_json);
        return fields && text_field(*fields, "organizationId") == caller_.org;
    }

    // True only for the equality organizationId == caller_.org. A well-formed filter for another
    // organization fails as well, and run_query answers it with a 403.
    bool is_organization_filter(const json::value& where) const {
        if (!where.is_object()) return false;
        const auto& w = where.as_object();
        if (auto composite = w.if_contains("compositeFilter")) {
            // The SDK wraps a single filter this way in some versions.
            if (!composite->is_object()) return false;
            auto filters = composite->as_object().if_contains("filters");
            auto op = composite->as_object().if_contains("op");
            if (!filters || !filters->is_array() || filters->as_array().size() != 1 || !op ||
                !op->is_string() || op->as_string() != "AND") {
                return false;
            }
            // The recursion lets one-filter composites be nested, yet the innermost filter must
            // still pass the full test below.
            return is_organization_filter(filters->as_array()[0]);
        }
        // A plain filter must be the object's only member, so a second condition beside it is
        // refused instead of being dropped.
        if (w.size() != 1) return false;
        auto ff = w.if_contains("fieldFilter");
        if (!ff || !ff->is_object()) return false;
        const auto& f = ff->as_object();
        auto field = f.if_contains("field");
        auto op = f.if_contains("op");
        auto value = f.if_contains("value");
        if (!field || !field->is_object() || !op || !op->is_string() || op->as_string() != "EQUAL" ||
            !value || !value->is_object()) {
            return false;
        }
        auto path = field->as_object().if_contains("fieldPath");
        auto str = value->as_object().if_contains("stringValue");
        return path && path->is_string() && path->as_string() == "organizationId" &&
               value->as_object().size() == 1 && str && str->is_string() && str->as_string() == caller_.org;
    }

    // [occurredAt DESCENDING, __name__ DESCENDING]: what the SDK sends for
    // orderBy('occurredAt', 'desc').
    static bool is_newest_first_order(const json::value& order) {
        // Exactly two entries in this sequence are accepted. The name breaks ties between records
        // with equal times, which is why a cursor needs both a time and an id to mark one place.
        if (!order.is_array() || order.as_array().size() != 2) return false;
        auto is = [](const json::value& o, std::string_view path) {
            if (!o.is_object()) return false;
            auto field = o.as_object().if_contains("field");
            auto dir = o.as_object().if_contains("direction");
            if (!field || !field->is_object() || !dir || !dir->is_string() ||
                dir->as_string() != "DESCENDING") {
                return false;
            }
            auto p = field->as_object().if_contains("fieldPath");
            return p && p->is_string() && p->as_string() == path;
        };
        return is(order.as_array()[0], "occurredAt") && is(order.as_array()[1], "__name__");
    }

    static std::optional<size_t> page_limit(const json::value& value) {
        // The REST form is a number; the proto form {"value": n} is accepted too.
        const json::value* n = &value;
        if (value.is_object()) {
            n = value.as_object().if_contains("value");
            if (!n) return std::nullopt;
        }
        // Only whole JSON numbers pass. 10.5 and the string "10" both give nullopt, which
        // run_query reports as a 400.
        if (!n->is_int64() && !n->is_uint64()) return std::nullopt;
        // A value above INT64_MAX is held as unsigned, and casting it directly would make it
        // negative. Capping it first keeps it large: 18446744073709551615 becomes INT64_MAX and
        // then fails the kMaxPage test.
        int64_t v = n->is_int64() ? n->as_int64() : int64_t(std::min<uint64_t>(n->as_uint64(), INT64_MAX));
        if (v < 1 || v > kMaxPage) return std::nullopt;
        return size_t(v);
    }

    // startAfter(occurredAt, name) as the SDK sends it: {"before": false,
    // "values": [a timestamp or null, a reference to a record of the same
    // collection]}. Anything else (startAt, other values) is not a cursor.
    std::optional<TimeCursor> newest_first_cursor(const json::value& start, std::string_view& id) const {
        if (!start.is_object()) return std::nullopt;
        const auto& s = start.as_object();
        // As in run_query, an unknown member makes the cursor invalid rather than being ignored.
        for (const auto& [key, value] : s) {
            if (key != "before" && key != "values") return std::nullopt;
        }
        if (auto before = s.if_contains("before"); before && !(before->is_bool() && !before->as_bool())) {
            return std::nullopt;
        }
        auto values = s.if_contains("values");
        if (!values || !values->is_array() || values->as_array().size() != 2) return std::nullopt;
        const auto& time = values->as_array()[0];
        const auto& ref = values->as_array()[1];
        // Each of the two values must have exactly one member, so that its type is unambiguous.
        if (!time.is_object() || time.as_object().size() != 1 || !ref.is_object() ||
            ref.as_object().size() != 1) {
            return std::nullopt;
        }
        TimeCursor cursor;
        if (auto stamp = time.as_object().if_contains("timestampValue")) {
            int64_t seconds;
            int32_t nanos;
            if (!stamp->is_string() ||
                !parse_timestamp(std::string_view(stamp->as_string()), seconds, nanos)) {
                return std::nullopt;
            }
            // The key is built from the parsed seconds and nanoseconds, not from the text sent, so
            // different spellings of one instant give the same place in the order. For a
            // nullValue, time_key keeps its initial state.
            cursor.time_key = time_sort_key(format_timestamp(seconds, nanos));
        } else if (!time.as_object().contains("nullValue")) {
            return std::nullopt;
        }
        auto name = ref.as_object().if_contains("referenceValue");
        std::string_view collection;
        // split_name also ties the reference to this database. The collection is fixed because
        // run_query accepts the newest-first order for auditLogs alone.
        if (!name || !name->is_string() || !split_name(name->as_string(), collection, id) ||
            collection != "auditLogs") {
            return std::nullopt;
        }
        // `id` is a view into the request body; the cursor gets its own copy of the text.
        cursor.id = std::string(id);
        return cursor;
    }

    // Every entry must be __name__, and a missing direction counts as ascending. An empty array
    // passes too and means the same as no orderBy at all.
    static bool is_name_order(const json::value& order) {
        if (!order.is_array()) return false;
        for (const auto& o : order.as_array()) {
            if (!o.is_object()) return false;
            auto field = o.as_object().if_contains("field");
            if (!field || !field->is_object()) return false;
            auto path = field->as_object().if_contains("fieldPath");
            if (!path || !path->is_string() || path->as_string() != "__name__") return false;
            auto dir = o.as_object().if_contains("direction");
            if (dir && !(dir->is_string() && dir->as_string() == "ASCENDING")) return false;
        }
        return true;
    }

    Services& services_;
    const Caller& caller_;
    std::string root_;
};

}  // namespace

// Exact, case-sensitive comparison: "yards" matches and "Yards" does not.
bool is_queryable_collection(std::string_view collection) {
    for (auto c : kQueryable) {
        if (c == collection) return true;
    }
    return false;
}

// Runs its gates in a fixed order: path, method, caller, profile and device session, then body.
// The first three need nothing from the body, so it is parsed only for a caller who may read.
HttpResponse handle_docs(Services& services, const HttpRequest& request, std::string_view path) {
    const std::string base = "/v1/projects/" + services.config.project_id + "/databases/(default)/documents";
    bool batch = path == base + ":batchGet";
    bool query = path == base + ":runQuery";
    if (!batch && !query) {
        // Writes, listings, other projects and sub-collection queries are not served.
        return denied();
    }
    if (request.method != "POST") return denied();
    // One read transaction serves both the caller lookup and the document reads that follow.
    auto tx = services.store->read();
    auto caller = resolve_caller(services, *tx, bearer_token(request));
    // No resolved caller gives 401. A caller who is known but has no profile or no open device
    // session gets 403 instead, so the two can be told apart.
    if (!caller) return unauthenticated();
    if (!caller->has_profile || !caller->device_session_open) return denied();
    auto body = parse_body(request);
    if (!body) return bad_request("The request body is not valid JSON.");
    Reader reader(services, *caller);
    return batch ? reader.batch_get(*body, *tx) : reader.run_query(*body, *tx);
}

}  // namespace trellik
