// A seeded random fuzzer for the decoders that read what clients send: the
// HTTP request parser, the JSON of callables and stored fields, the
// multipart upload body (whole and as it arrives), the live feed's request handling (its query, the
// bearer token and the answer) and the desktop program's settings files. Each round mutates a seed input (bit
// flips, inserted and deleted bytes, repeated slices, protocol tokens) and
// checks that the decoder neither throws nor breaks its limits; run under
// AddressSanitizer and UBSan by run.sh, which also catches memory errors.
//
//   fuzz_decoders http|json|multipart|live|settings CPU_SECONDS [SEED]
// The live target keeps a data folder in FUZZ_DATA_DIR (default: a new one under /tmp).
#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <filesystem>
#include <memory>

#include "calls/registry.hpp"
#include "files/multipart.hpp"
#include "http/request_parser.hpp"
#include "live/live_endpoint.hpp"
#include "services.hpp"
#include "settings/app_settings.h"
#include "store/value.hpp"
#include "tools/clock.hpp"
#include "tools/encoding.hpp"

using namespace trellik;

namespace {

// The one source of randomness for picking seeds, mutating them and cutting HTTP input into
// pieces. main seeds it before the first draw, so any added or removed draw changes all the inputs
// that follow for a given SEED.
std::mt19937_64 rng;
// Counts checks that failed, not distinct inputs: one input can add several. main turns a count
// above zero into exit status 1.
size_t findings = 0;

// A number from 0 to n - 1, or 0 when n is 0, which avoids a division by zero. That 0 is not a
// valid index into something empty, so callers test for emptiness or pass size() + 1 for an insert
// position.
size_t pick(size_t n) { return n == 0 ? 0 : size_t(rng() % n); }

// Counts every finding but prints just the first five, with at most 120 bytes of input, so that
// one frequent failure does not flood the output. Bytes outside printable ASCII appear as \x and
// two hex digits.
void finding(const char* what, const std::string& input) {
    if (++findings <= 5) {
        std::printf("FINDING: %s; input (%zu bytes) begins: ", what, input.size());
        for (size_t i = 0; i < std::min<size_t>(input.size(), 120); ++i) {
            unsigned char c = static_cast<unsigned char>(input[i]);
            std::printf(c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        }
        std::printf("\n");
    }
}

// Works on its own copy, so the seed stays as it was, and stacks 1 to 8 random edits on it. tokens
// must not be empty, since two of the edits index into it.
std::string mutate(std::string s, const std::vector<std::string>& tokens) {
    int rounds = 1 + int(pick(8));
    for (int r = 0; r < rounds; ++r) {
        switch (pick(7)) {
            case 0:  // flip a bit
                if (!s.empty()) s[pick(s.size())] ^= char(1 << pick(8));
                break;
            case 1:  // random byte
                // size() + 1 lets the byte land at the very end too, and lets an empty string grow
                // again.
                s.insert(s.begin() + long(pick(s.size() + 1)), char(rng()));
                break;
            case 2:  // delete a slice
                if (!s.empty()) {
                    size_t at = pick(s.size());
                    // The length runs from 1 to the smaller of 16 and what is left: in a 10-byte
                    // string with at = 7, it deletes 1 to 3 bytes.
                    s.erase(at, 1 + pick(std::min<size_t>(16, s.size() - at)));
                }
                break;
            case 3:  // insert a protocol token
                s.insert(pick(s.size() + 1), tokens[pick(tokens.size())]);
                break;
            case 4: {  // repeat a slice many times
                // Leaves the switch, not the loop: the round is spent and the next one goes on.
                if (s.empty()) break;
                size_t at = pick(s.size()), len = 1 + pick(std::min<size_t>(8, s.size() - at));
                std::string slice = s.substr(at, len);
                // One time in 16 the slice may be repeated up to 20,000 times, otherwise up to 20.
                // This gives a few inputs long runs to test size limits while most stay short and
                // fast.
                size_t times = 1 + pick(pick(16) == 0 ? 20000 : 20);
                std::string rep;
                for (size_t i = 0; i < times; ++i) rep += slice;
                s.insert(at, rep);
                break;
            }
            case 5:  // truncate
                // The new length is below the old one, so this removes at least one byte and may
                // leave nothing.
                if (!s.empty()) s.resize(pick(s.size()));
                break;
            case 6:  // overwrite a byte with a token's first byte
                if (!s.empty()) s[pick(s.size())] = tokens[pick(tokens.size())][0];
                break;
        }
    }
    return s;
}

// Treats the input as the byte stream of one connection: up to four requests in a row, each read
// by a fresh parser from where the last one stopped. Random piece sizes make the parser stop and
// resume at arbitrary points, as network reads do.
void fuzz_http(const std::string& input) {
    std::string_view rest = input;
    for (int request = 0; request < 4 && !rest.empty(); ++request) {
        RequestParser parser;
        size_t limit = 4096;
        while (!rest.empty()) {
            size_t n = 1 + pick(std::min<size_t>(rest.size(), 64 * 1024));
            size_t used = parser.feed(rest.substr(0, n));
            if (used > n) finding("consumed more than given", input);
            rest.remove_prefix(used);
            auto status = parser.status();
            // The parser pauses after the headers so that its caller can set the body limit; the
            // loop then goes on feeding the bytes it left over.
            if (status == RequestParser::Status::HeaderComplete) {
                parser.set_body_limit(limit);
                continue;
            }
            if (status != RequestParser::Status::NeedMore) break;
            // While it asks for more, the parser must have taken everything it was given. If it
            // got 10 bytes, used 7 and still says NeedMore, a server waiting for new input would
            // stall on the other 3.
            if (used < n && status == RequestParser::Status::NeedMore)
                finding("stopped without a reason", input);
        }
        if (parser.status() == RequestParser::Status::Complete && parser.request().body.size() > limit)
            finding("body over its limit", input);
        if (parser.status() == RequestParser::Status::Failed) {
            int e = parser.error_status();
            // The refusals a client may get: bad request, body too large, headers too large,
            // unsupported feature, unsupported version. A new error status in the parser has to be
            // added here. After a failure the rest of the stream has no known request boundary, so
            // reading stops.
            if (e != 400 && e != 413 && e != 431 && e != 501 && e != 505) finding("unexpected status", input);
            break;
        }
        // The input ended in the middle of a request, which is normal for truncated input and no
        // finding.
        if (parser.status() != RequestParser::Status::Complete) break;
    }
}

// One field or more of each type the fuzzer covers, with a required one among them. The keys match
// those in the JSON seeds in main; renaming one here without the other would make the seeds miss
// that field's checks.
const std::vector<FieldSpec>& specs() {
    static const std::vector<FieldSpec> s{
        {"name", "Name", FieldType::String, true, 1, 100, {}, Format::Name},
        {"deviceId", "Device id", FieldType::String, false, 64, 64, {}, Format::DeviceId},
        {"kind", "Kind", FieldType::String, false, 1, 20, {"a", "b"}},
        {"count", "Count", FieldType::Integer, false},
        {"ratio", "Ratio", FieldType::Number, false},
        {"on", "On", FieldType::Boolean, false},
        {"tags", "Tags", FieldType::StringList, false, 0, 10},
    };
    return s;
}

// Gives the same text to two independent decoders. The stored-field decoder takes the raw text, so
// it runs even when the parse for the callable check has failed.
void fuzz_json(const std::string& input) {
    boost::system::error_code ec;
    // With an error code passed in, malformed text is reported through ec and does not throw.
    auto value = boost::json::parse(input, ec);
    if (!ec) {
        // A Refusal is the proper answer to bad input and is dropped; any other standard exception
        // counts as a finding.
        try {
            validate_input(value, specs());
            if (value.is_object() && value.as_object().contains("data"))
                validate_input(value.at("data"), specs());
        } catch (const Refusal&) {
        } catch (const std::exception& e) {
            finding(e.what(), input);
        }
    }
    try {
        auto fields = decode_fields(input);
        if (fields) {
            // Whatever decodes must still decode after being encoded again. The two results are
            // not compared, so a changed value would go unnoticed here.
            auto again = decode_fields(encode_fields(*fields));
            if (!again) finding("stored fields do not survive a round trip", input);
        }
    } catch (const std::exception& e) {
        finding(e.what(), input);
    }
}

// The text before the first \x01 is the content type and the rest is the body. Without a \x01 the
// whole input is the body, under a fixed type with boundary b, which the second multipart seed
// relies on.
void fuzz_multipart(const std::string& input) {
    size_t split = input.find('\x01');
    std::string_view type = split == std::string::npos ? std::string_view("multipart/related; boundary=b")
                                                       : std::string_view(input).substr(0, split);
    std::string_view body =
        split == std::string::npos ? std::string_view(input) : std::string_view(input).substr(split + 1);
    auto parts = parse_multipart_upload(type, body);
    // Both parts are cut out of the body, so together they can never be longer than it.
    if (parts && parts->data.size() + parts->metadata_json.size() > body.size())
        finding("parts larger than the body", input);
    // The reader of bodies as they arrive must agree with it, in pieces cut
    // where the input's length puts them.
    std::string data;
    MultipartUploadReader reader(type, [&](std::string_view bytes) { data.append(bytes); });
    // From 1 to 13 bytes: a 30-byte body gives 1 + 30 % 13 = 5, so six pieces. Taking the size
    // from the input and not from rng means that a reported input is cut the same way when it is
    // run again.
    size_t piece = 1 + body.size() % 13;
    for (size_t at = 0; at < body.size(); at += piece) reader.feed(body.substr(at, piece));
    bool ok = reader.finish();
    // The two may differ on whether a body is valid in one case: when the streaming reader gave up
    // because of its own bounds.
    if (ok != parts.has_value() && !reader.over_bounds())
        finding("the streaming reader and the parser disagree on a body", input);
    if (ok && parts &&
        (data != parts->data || reader.metadata_json() != parts->metadata_json ||
         reader.data_content_type() != parts->content_type))
        finding("the streaming reader and the parser read different parts", input);
}

// The live feed's handling of one request: the input is the request target,
// then \x01 and the Authorization value. A real store stands behind it; the
// token seeds are signed by its key, for a user that does not exist.
Services& live_services() {
    // Opened once, on the first call, and shared by all inputs after that. The seed tokens are
    // issued by this same instance, which is what lets their signatures pass when the handler
    // checks them.
    static std::unique_ptr<Services> services = [] {
        ServerConfig config;
        const char* dir = std::getenv("FUZZ_DATA_DIR");
        config.data_dir = dir ? dir : (std::filesystem::temp_directory_path() / "fuzz-live").string();
        std::filesystem::create_directories(config.data_dir);
        return Services::open(config);
    }();
    return *services;
}

void fuzz_live(const std::string& input) {
    size_t split = input.find('\x01');
    std::string target = input.substr(0, split);
    HttpRequest request;
    request.method = "GET";
    request.target = target;
    // Without a \x01 the request has no authorization header at all, which is a different case
    // from a header with an empty value.
    if (split != std::string::npos) request.headers.emplace_back("authorization", input.substr(split + 1));
    AfterParam after = parse_after(target_query(target));
    // Checked apart from the handler, so that a bad number is caught even when the handler refuses
    // the request for another reason. A value may be present only together with ok, and must not
    // be negative.
    if (after.value && (!after.ok || *after.value < 0)) finding("a sequence number out of range", input);
    try {
        HttpResponse response = handle_live_changes(live_services(), request);
        // Nothing here reads a stream that the handler opens, so it is cancelled at once;
        // otherwise open streams could pile up over a long run.
        if (response.stream) response.stream->cancel();
        const int s = response.status;
        if (s != 200 && s != 400 && s != 401 && s != 403 && s != 405 && s != 429 && s != 503)
            finding("unexpected status", input);
    } catch (const std::exception& e) {
        finding(e.what(), input);
    }
}

std::vector<std::string> live_seeds() {
    Tokens& tokens = *live_services().tokens;
    int64_t now = now_seconds();
    // The last time is an hour after the start, so inputs tried later than that carry an expired
    // token.
    IdClaims claims{"nobody", "nobody@example.com", "session-1", "custom", now, now, now + 3600};
    std::string token = tokens.issue_id_token(claims, boost::json::object{{"organizationId", "org"}});
    // The literals are split after \x01 because a hex escape takes in all the hex digits that
    // follow: joined to "Bearer", it would swallow the B and the e.
    return {
        "/live/v1/changes?after=12\x01"
        "Bearer " +
            token,
        "/live/v1/changes\x01"
        "Bearer " +
            token,
        "/live/v1/changes?after=999999999999999999&x=%20\x01"
        "Firebase " +
            token};
}

// Two settings files, the machine's and the user's, split at \x01: whatever
// they hold, the result is settings whose origin checks as itself, or an
// error that says where.
void fuzz_settings(const std::string& input) {
    // The machine's file comes first in the list and the user's second. Without a \x01 there is no
    // second file at all, as opposed to an empty one.
    size_t split = input.find('\x01');
    std::vector<settings::SettingsFile> files{{"/etc/trellik/trellik.conf", true, input.substr(0, split)}};
    if (split != std::string::npos)
        files.push_back({"/home/u/.config/trellik/trellik.conf", true, input.substr(split + 1)});
    try {
        auto result = settings::resolve_settings(files, {"http://127.0.0.1:8790", ""}, "");
        if (auto* ok = std::get_if<settings::AppSettings>(&result)) {
            auto again = settings::check_backend_origin(ok->backend_origin);
            if (again.index() != 0 || std::get<0>(again) != ok->backend_origin)
                finding("a resolved origin that does not check as itself", input);
        } else {
            const auto& error = std::get<settings::SettingsError>(result);
            if (error.message.empty() || error.line < 0 || error.text().empty())
                finding("an error without a place", input);
        }
    } catch (const std::exception& e) {
        finding(e.what(), input);
    }
}

}  // namespace

// Exits with 2 for wrong arguments, 1 if there were findings and 0 otherwise, so a script can tell
// them apart.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_decoders http|json|multipart|live|settings SECONDS [SEED]\n");
        return 2;
    }
    std::string mode = argv[1];
    double seconds = std::atof(argv[2]);
    // The default seed is fixed, so two runs without SEED draw the same random sequence.
    rng.seed(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    std::vector<std::string> seeds, tokens;
    void (*target)(const std::string&) = nullptr;
    if (mode == "http") {
        target = fuzz_http;
        // The third seed holds two requests, since adjacent literals join: a chunked POST with a
        // trailer field, then a keep-alive GET. It takes fuzz_http into a second pass of its
        // request loop.
        seeds = {"GET / HTTP/1.1\r\nHost: a\r\n\r\n",
                 "POST /p/us-central1/x HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\n{\"data\":{}}",
                 "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3;e=1\r\nabc\r\n0\r\nT: "
                 "v\r\n\r\n"
                 "GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                 "HEAD /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"};
        tokens = {"\r\n",
                  "\n",
                  "\r",
                  ":",
                  " ",
                  ";",
                  "\t",
                  "\0",
                  "0",
                  "f",
                  "chunked",
                  "Content-Length: ",
                  "Transfer-Encoding: ",
                  "Host: a\r\n",
                  "\r\n\r\n",
                  "HTTP/1.1",
                  "99999999999999999999"};
    } else if (mode == "json") {
        target = fuzz_json;
        seeds = {
            R"({"data":{"name":"Acme","kind":"a","count":3,"ratio":0.5,"on":true,"tags":["x"]}})",
            R"({"name":{"stringValue":"a"},"n":{"integerValue":"12"},"t":{"timestampValue":"2024-01-01T00:00:00Z"},)"
            R"("m":{"mapValue":{"fields":{"x":{"arrayValue":{"values":[{"nullValue":null},{"doubleValue":1.5}]}}}}}})",
            R"({"name":"\u200b\u00a0 x","deviceId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"};
        // Mostly edge cases for a JSON reader: half a surrogate pair, a number beyond double,
        // bytes that are not valid UTF-8, and openers that nest deeper when inserted several
        // times.
        tokens = {"{",
                  "}",
                  "[",
                  "]",
                  "\"",
                  ":",
                  ",",
                  "\\u0000",
                  "\\ud800",
                  "1e999",
                  "-0",
                  "null",
                  "\xc0\xaf",
                  "\xe2\x80\xae",
                  "{\"mapValue\":{\"fields\":",
                  "{\"arrayValue\":{\"values\":[",
                  "\"integerValue\":\"",
                  "\"timestampValue\":\"",
                  "99999999999999999999"};
    } else if (mode == "multipart") {
        target = fuzz_multipart;
        seeds = {std::string("multipart/related; boundary=b\x01") +
                     "--b\r\nContent-Type: application/json\r\n\r\n{\"name\":\"x\"}\r\n--b\r\nContent-Type: "
                     "image/png\r\n\r\nDATA\r\n--b--",
                 "--b\r\n\r\n{}\r\n--b\r\n\r\n\r\n--b--\r\n"};
        // The \x01 token can move the split, turning part of the body into content type.
        tokens = {
            "\r\n", "--b", "\r\n--b", "--", "Content-Type: ", "\r\n\r\n", "boundary=", "\"", ";", "\x01"};
    } else if (mode == "live") {
        target = fuzz_live;
        // Opens the store and signs the tokens here, before the CPU budget starts to count.
        seeds = live_seeds();
        tokens = {"?",   "&",       "=",    "after=", "%",
                  "%00", "-",       "+",    "0",      "9",
                  ".",   "Bearer ", "\x01", "eyJ",    "99999999999999999999"};
    } else if (mode == "settings") {
        target = fuzz_settings;
        // The second seed holds two files. Its literals are split before "backend" because the b,
        // a and c would otherwise be read as part of the hex escape.
        seeds = {"# Trellik\nbackend = https://yard.example.com:8443\nca-file = /etc/ssl/yard.crt\n",
                 "\xef\xbb\xbf"
                 "backend=http://127.0.0.1:8790\x01"
                 "backend = https://[::1]\n",
                 "ca-file = /a\r\n\n   # x\nbackend = HTTPS://Yard.Example.COM/\n"};
        // :65536 is one above the highest port number.
        tokens = {"\n",       "\r\n",         "=",        " = ",    "#",         "backend",  "ca-file",
                  "https://", "http://",      "[::1]",    ":65536", "@",         "/",        "?",
                  "%",        "\xef\xbb\xbf", "\xc0\xaf", "\x01",   "localhost", "127.0.0.1"};
    } else {
        std::fprintf(stderr, "unknown target %s\n", mode.c_str());
        return 2;
    }
    // The budget is CPU time, so a busy machine lengthens the run but not the search.
    auto cpu = [] { return double(std::clock()) / CLOCKS_PER_SEC; };
    double start = cpu();
    size_t runs = 0, largest = 0;
    while (cpu() - start < seconds) {
        // The clock is read once per 100 inputs, so a run ends up to one batch after its budget.
        for (int i = 0; i < 100; ++i, ++runs) {
            // Starts again from an unchanged seed each time; inputs are not kept or built upon, so
            // none is more than eight edits away from a seed.
            std::string input = mutate(seeds[pick(seeds.size())], tokens);
            // Eight long repeats of 8 bytes x 20,000 would add 1,280,000 bytes, so the cap of 1
            // MiB can take effect.
            if (input.size() > (1 << 20)) input.resize(1 << 20);
            largest = std::max(largest, input.size());
            target(input);
        }
    }
    double took = cpu() - start;
    std::printf("%s: %zu inputs in %.0f CPU s (%.0f/s), largest %zu bytes, %zu findings\n", mode.c_str(),
                runs, took, double(runs) / took, largest, findings);
    return findings ? 1 : 0;
}
