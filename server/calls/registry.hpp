// The callable framework. Every callable is one row of the table in
// registry.cpp: its name, its input fields (type, required, length, allowed
// values, format), the capability it needs, whether it needs an open device
// session, whether it writes, and its handler. Handlers get validated input
// and a transaction; they return a result or throw a Refusal, and never see
// the request or the socket. A refusal rolls the whole transaction back.
// Handlers work through ctx.tx only: opening another write transaction from
// inside a handler would wait for the one the handler already holds.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "auth/caller.hpp"
#include "auth/roles.hpp"
#include "services.hpp"
#include "store/store.hpp"

namespace trellik {

// ObjectList: a list of at most max_length JSON objects, passed to the handler
// as they came; the handler checks their members.
enum class FieldType { String, Integer, Number, Boolean, StringList, ObjectList };

enum class Format {
    Any,
    DeviceId,   // 64 lower-case hex digits
    RecordId,   // 1..128 characters of A-Z a-z 0-9 _ -
    Base64Url,  // URL-safe alphabet, no padding
    Name,       // a name people read: see name_problem; trimmed of Unicode white space
};

struct FieldSpec {
    std::string_view name;
    std::string_view label;  // how a refusal names the field
    FieldType type = FieldType::String;
    bool required = true;
    size_t min_length = 0;  // characters, after trimming when `trim`
    size_t max_length = 1000;
    std::vector<std::string_view> allowed = {};
    Format format = Format::Any;
    bool trim = true;
};

// A refusal meant for the user: canonical status (e.g. "PERMISSION_DENIED")
// and a message the page shows as it stands.
struct Refusal : std::runtime_error {
    Refusal(std::string status_name, const std::string& message)
        : std::runtime_error(message), status(std::move(status_name)) {}
    std::string status;
};

class CallContext {
  public:
    CallContext(Services& services, Tx& tx, const Caller& caller, boost::json::object input, int64_t now_us)
        : services(services), tx(tx), caller(caller), input(std::move(input)), now_us(now_us) {}

    Services& services;
    Tx& tx;
    const Caller& caller;
    const boost::json::object input;
    const int64_t now_us;

    // Validated inputs; absent optional fields read as empty / nullopt.
    std::string text(std::string_view name) const;
    bool has(std::string_view name) const { return input.contains(name); }

    // What the callable's prepare step made before the transaction (see
    // CallableDef::prepare); null without one.
    boost::json::value prepared;
    // The client's address, for the limits counted per address.
    std::string client_address;

    // Writes one activity record in this call's transaction: the action, the
    // actor's name, e-mail and role, occurredAt now, plus `fields`.
    std::string record_activity(std::string_view action, Map fields);
    // A fresh document id (20 characters).
    static std::string new_id();
};

using Handler = boost::json::value (*)(CallContext&);

// Slow work done before the call's transaction, so that it never holds the
// store's writer (password hashing): it gets the admitted caller and the
// validated input, may throw Refusal, and what it returns reaches the
// handler as ctx.prepared.
struct PrepareContext {
    Services& services;
    const Caller& caller;
    const boost::json::object& input;
    std::string_view client_address;
};
using Prepare = boost::json::value (*)(const PrepareContext&);

struct CallableDef {
    std::string_view name;
    std::vector<FieldSpec> input;
    Capability capability = Capability::SignedIn;
    bool needs_device_session = true;
    bool writes = true;
    Handler handler = nullptr;
    std::string_view denied_message = "Your role does not allow this action.";
    Prepare prepare = nullptr;
    // The largest request body it accepts; 0: the server's limit for JSON bodies.
    size_t body_limit = 0;
};

class CallRegistry {
  public:
    // Throws std::logic_error when two rows share a name.
    explicit CallRegistry(std::vector<CallableDef> table);
    const CallableDef* find(std::string_view name) const;
    const std::vector<CallableDef>& all() const { return table_; }

  private:
    std::vector<CallableDef> table_;
    std::map<std::string, size_t, std::less<>> by_name_;
};

// The table of every callable the server offers.
std::vector<CallableDef> callable_table();
// The rows of the people callables (calls/user_accounts.cpp), part of the table.
std::vector<CallableDef> user_callables();
// What an account signed in with a one-time password may call before it has
// chosen its own password.
bool callable_before_new_password(std::string_view name);

// Names and other one-line labels: what is wrong with `text`, if anything.
// Control characters, invisible format characters (zero-width spaces and
// joiners, direction overrides, the byte order mark, soft hyphens …) and
// line or paragraph separators could make a name look blank, hide part of
// it or reorder what others see, so they are refused; so is text that is not
// valid UTF-8. A field with `Format::Name` applies this and trims Unicode
// white space (including no-break spaces) before its length checks.
enum class NameProblem { None, NotUtf8, HiddenCharacter };
NameProblem name_problem(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

// Checks `data` against `specs`; returns the validated fields (strings
// trimmed, unknown fields dropped) or throws an INVALID_ARGUMENT Refusal
// that names the field.
boost::json::object validate_input(const boost::json::value& data, const std::vector<FieldSpec>& specs);

}  // namespace trellik
