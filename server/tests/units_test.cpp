// The self-contained pieces: typed value encoding, timestamps, object names,
// the multipart parser, Base64url, device keys and fingerprints, the
// callable table, the usable cores, and the store's all-or-nothing transactions.
#include <sched.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "auth/accounts.hpp"
#include "auth/devices.hpp"
#include "calls/registry.hpp"
#include "files/multipart.hpp"
#include "files/object_names.hpp"
#include "fixture.hpp"
#include "store/store.hpp"
#include "tools/clock.hpp"
#include "tools/cores.hpp"
#include "tools/crypto.hpp"
#include "tools/encoding.hpp"

namespace trellik {
namespace {

using test::TestDatabase;

// Encodes a map with a value of each kind, decodes the text again and compares key by key. NaN
// needs a branch of its own because it never equals itself, so the plain comparison would fail
// even after a perfect round trip.
TEST(Values, EveryTypeSurvivesTheWireEncoding) {
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold: an integer that
    // passed through a double on its way would come back as 9007199254740992. The timestamp uses
    // all nine fraction digits for the same reason, so that rounding to microseconds would show.
    Map fields{{"text", "a \"quoted\" ü\n"},
               {"int", int64_t(9007199254740993)},
               {"negative", int64_t(-42)},
               {"double", 0.1},
               {"whole", 2.0},
               {"nan", std::nan("")},
               {"inf", -HUGE_VAL},
               {"yes", true},
               {"none", Null{}},
               {"when", Timestamp{1700000000, 123456789}},
               {"map", Map{{"inner", Array{1, "two", Map{}}}}},
               {"empty", Array{}}};
    auto decoded = decode_fields(encode_fields(fields));
    ASSERT_TRUE(decoded);
    for (const auto& [key, value] : fields) {
        SCOPED_TRACE(key);
        const Value& back = decoded->at(key);
        if (key == "nan") {
            EXPECT_TRUE(std::isnan(std::get<double>(back.v)));
        } else {
            EXPECT_EQ(back, value);
        }
    }
    // Doubles stay doubles, integers stay integers.
    EXPECT_TRUE(std::holds_alternative<double>(decoded->at("whole").v));
    // The integer stands in quotes in the text, so a reader that takes JSON numbers as doubles
    // cannot round it.
    EXPECT_NE(encode_fields(fields).find(R"("int":{"integerValue":"9007199254740993"})"), std::string::npos);
}

// Stored records keep the bytes the JSON library wrote before the encoder
// escaped strings itself: every byte value alone and amid plain text, in
// values and in keys (names of map fields come from requests too).
TEST(Values, StringsAreEscapedAsTheJsonLibraryEscapesThem) {
    // The fixed texts add what the loop below cannot build from one repeated byte: the empty
    // string, whole UTF-8 sequences up to four bytes long, and a run of bytes that is not valid
    // UTF-8.
    std::vector<std::string> texts{"", "plain", "a \"quoted\" \\ back/slash", "ü日本\xF0\x9F\x9A\x9A",
                                   "\x7F\x80\xFF"};
    // The counter is an int because a one-byte type would wrap before it reached 256 and the loop
    // would never end.
    for (int byte = 0; byte < 256; ++byte) {
        // Built by count and character, so byte 0 gives a string of length one holding a NUL. From
        // a C string it would come out empty.
        texts.push_back(std::string(1, char(byte)));
        // Puts the byte once between plain letters and twice in a row at the end. For byte 34 the
        // text is x"yz"", so an encoder that copies plain runs in one go is tested at the start,
        // middle and end of such a run.
        texts.push_back("x" + std::string(1, char(byte)) + "yz" + std::string(2, char(byte)));
    }
    for (const auto& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        const std::string quoted = boost::json::serialize(boost::json::string_view(text));
        // The library's output already carries its own quotes, which is why the expected text adds
        // none around it.
        EXPECT_EQ(encode_fields(Map{{"k", text}}), R"({"k":{"stringValue":)" + quoted + "}}");
        // The same text serves as the outer key and as the key inside the nested map, since both
        // places need the same escaping as a value.
        EXPECT_EQ(encode_fields(Map{{text, Map{{text, true}}}}),
                  "{" + quoted + R"(:{"mapValue":{"fields":{)" + quoted + R"(:{"booleanValue":true}}}}})");
    }
}

// Each text breaks one rule: a value without a type, an unknown type, a number where text belongs,
// digits followed by a letter, a timestamp with an offset instead of Z, two types in one value, an
// array at the top, and JSON that stops early. All must give an empty result.
TEST(Values, MalformedStoredValuesAreRejected) {
    for (const char* text :
         {R"({"a":{}})", R"({"a":{"fooValue":1}})", R"({"a":{"stringValue":1}})",
          R"({"a":{"integerValue":"12x"}})", R"({"a":{"timestampValue":"2024-01-01T00:00:00+00:00"}})",
          R"({"a":{"stringValue":"x","booleanValue":true}})", "[]", "{"}) {
        EXPECT_FALSE(decode_fields(text)) << text;
    }
}

// Every row is checked in both directions, so the text must be exactly what the formatter writes
// and also what the parser reads back. The fraction has three, six or nine digits, the fewest that
// lose nothing: 123000000 ns gives .123, 123456000 ns gives .123456, and zero still gives .000.
TEST(Timestamps, FormatAndParseInTheSdkForm) {
    struct Row {
        int64_t seconds;
        int32_t nanos;
        const char* text;
    } rows[] = {
        {0, 0, "1970-01-01T00:00:00.000Z"},
        {1700000000, 123000000, "2023-11-14T22:13:20.123Z"},
        {1700000000, 123456000, "2023-11-14T22:13:20.123456Z"},
        {1700000000, 123456789, "2023-11-14T22:13:20.123456789Z"},
        {951782400, 0, "2000-02-29T00:00:00.000Z"},
        {-1, 0, "1969-12-31T23:59:59.000Z"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(format_timestamp(r.seconds, r.nanos), r.text);
        int64_t s;
        int32_t n;
        ASSERT_TRUE(parse_timestamp(r.text, s, n)) << r.text;
        EXPECT_EQ(s, r.seconds);
        EXPECT_EQ(n, r.nanos);
    }
    EXPECT_EQ(format_time_us(1700000000123456), "2023-11-14T22:13:20.123456Z");
    // One microsecond before the epoch has to split into second -1 and 999999 microseconds. Plain
    // integer division rounds towards zero and would give second 0 with a fraction of -1.
    EXPECT_EQ(format_time_us(-1), "1969-12-31T23:59:59.999999Z");
    // The ends of int64 format without overflow (the sanitizer build checks).
    for (int64_t extreme : {INT64_MIN, INT64_MAX}) {
        EXPECT_FALSE(format_time_us(extreme).empty());
        EXPECT_FALSE(format_timestamp(extreme, 0).empty());
    }
    int64_t s;
    int32_t n;
    // In turn: no zone, a point without digits, a space in place of the T, month 13, ten fraction
    // digits, and an offset instead of Z.
    for (const char* bad :
         {"2023-11-14T22:13:20", "2023-11-14T22:13:20.Z", "2023-11-14 22:13:20Z", "2023-13-14T22:13:20Z",
          "2023-11-14T22:13:20.1234567890Z", "2023-11-14T22:13:20+01:00"}) {
        EXPECT_FALSE(parse_timestamp(bad, s, n)) << bad;
    }
}

TEST(ObjectNames, OnlyTheThreeBackgroundFilesOfAYard) {
    // The layer is what follows "yard-background-" in the last segment, here "clean". The builder
    // checked below puts the same pieces together the other way round.
    auto parsed = parse_background_object("organizations/org1/yards/yard_2/background/yard-background-clean");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->org, "org1");
    EXPECT_EQ(parsed->yard, "yard_2");
    EXPECT_EQ(parsed->layer, "clean");
    EXPECT_EQ(background_object_name("o", "y", "blueprint"),
              "organizations/o/yards/y/background/yard-background-blueprint");
    // Most of these stay close to a valid name and differ in one spot, so a parser that only
    // looked at the start, the end or the number of segments would let some through. Dots as a
    // segment, an empty id and a space inside an id are all refused.
    for (const char* bad : {
             "organizations/org1/yards/y/background/other.png",
             "organizations/org1/yards/y/background/yard-background/extra",
             "organizations/org1/yards//background/yard-background",
             "organizations/../yards/y/background/yard-background",
             "organizations/org1/yards/y/../background/yard-background",
             "organizations/org1/yards/y/background/",
             "/organizations/org1/yards/y/background/yard-background",
             "orgs/org1/yards/y/background/yard-background",
             "organizations/org 1/yards/y/background/yard-background",
         }) {
        EXPECT_FALSE(parse_background_object(bad)) << bad;
    }
    // The NUL is added as a character because a literal passed as a C string would end there. The
    // parser gets the whole name, with the NUL after the organization's id, and must refuse it
    // rather than read up to it.
    EXPECT_FALSE(parse_background_object(std::string("organizations/o") + '\0' +
                                         "/yards/y/background/yard-background"));
    // An escape that decodes to NUL is refused like a cut-off one, so a decoded name cannot carry
    // a byte at which C functions would stop.
    EXPECT_FALSE(percent_decode("a%00b"));
    EXPECT_FALSE(percent_decode("a%2"));
    EXPECT_EQ(percent_decode("a%2Fb%20c"), "a/b c");
}

TEST(Multipart, ParsesTheSdkUploadBodyAndRejectsBrokenOnes) {
    const std::string ct = "multipart/related; boundary=729003896735225123834822005795";
    // The image data itself contains a CRLF and two dashes, which is how a delimiter begins. Only
    // the boundary text after the dashes makes it one, so these bytes must stay in the data.
    const std::string good =
        "--729003896735225123834822005795\r\nContent-Type: application/json; charset=utf-8\r\n\r\n"
        "{\"name\":\"x\"}\r\n--729003896735225123834822005795\r\nContent-Type: image/png\r\n\r\n"
        "\x89PNG\r\n--\r\n--729003896735225123834822005795--";
    auto parsed = parse_multipart_upload(ct, good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->metadata_json, "{\"name\":\"x\"}");
    EXPECT_EQ(parsed->content_type, "image/png");
    // The data keeps its own CRLF and dashes but not the CRLF before the closing delimiter,
    // because that one belongs to the delimiter.
    EXPECT_EQ(parsed->data, "\x89PNG\r\n--");
    EXPECT_TRUE(parse_multipart_upload(ct, good + "\r\n"));
    // Without its last two dashes the final delimiter reads like one that opens another part, so
    // the body is unfinished.
    const std::string broken[] = {
        good.substr(0, good.size() - 2),  // no closing boundary
        good.substr(2),                   // no opening boundary
        "--729003896735225123834822005795\r\n\r\n{}\r\n--729003896735225123834822005795--",  // one part
    };
    for (const auto& body : broken) EXPECT_FALSE(parse_multipart_upload(ct, body));
    // The same good body under another content type is refused, as there is no boundary to split
    // it by.
    EXPECT_FALSE(parse_multipart_upload("application/json", good));
}

// The reader that takes an upload as it arrives agrees with the parser of
// whole bodies on every body, however the body is cut into pieces: a
// delimiter, a part head's blank line or the closing CRLF split across two
// reads is where a streaming parser goes wrong.
TEST(Multipart, TheStreamingReaderAgreesWithTheWholeBodyParserAtEverySplit) {
    const std::string b = "729003896735225123834822005795";
    const std::string ct = "multipart/related; boundary=" + b;
    const std::string meta =
        "--" + b + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n{\"name\":\"x\"}";
    const std::string data_head = "\r\n--" + b + "\r\nContent-Type: image/png\r\n\r\n";
    const std::string close = "\r\n--" + b + "--";
    // Valid and broken bodies stand side by side on purpose. The loop below states no expected
    // verdict per body: it takes the whole-body parser's answer, so a new case needs only a line
    // here.
    const std::string bodies[] = {
        meta + data_head + "\x89PNG\r\n--\r\n--7290" + close,              // data holding a delimiter's start
        meta + data_head + close,                                          // empty data
        meta + data_head + "\x89PNG" + close + "\r\n",                     // CRLF after the closing delimiter
        meta + data_head + "\x89PNG" + close + "\r\nX",                    // anything more
        meta + data_head + "\x89PNG" + close.substr(0, close.size() - 1),  // cut off before the end
        meta + data_head + "\x89PNG" + data_head + "more" + close,         // a third part
        meta + close,                                                      // one part only
        "--" + b + "\r\n\r\n{}" + data_head + "\x89PNG" + close,           // a part without head fields
        meta.substr(2) + data_head + "\x89PNG" + close,                    // no opening boundary
        meta + data_head + "\x89PNG\r\n-" + b + "\r\n--" + b + "-" + close,  // near-delimiters in the data
    };
    for (const auto& body : bodies) {
        auto whole = parse_multipart_upload(ct, body);
        // Pieces of 1 byte cut at every position. 31 is one less than the two dashes and the
        // 30-character boundary together, so no delimiter after the first piece ever arrives in
        // one read. The body's full size gives at most two reads.
        for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(31), body.size()}) {
            // The length of the first piece shifts all later cuts: with first 3 and pieces of 7
            // they fall after bytes 3, 10, 17 and so on. Zero feeds an empty piece first, which
            // must change nothing, and 40 reaches past the whole opening line of 34 bytes.
            for (size_t first = 0; first <= std::min(body.size(), size_t(40)); ++first) {
                std::string data;
                // The reader hands the data out in pieces through this callback, which copies
                // them, since a string_view does not own its bytes. What has gathered here must
                // equal the data the other parser returns at once.
                MultipartUploadReader reader(ct, [&](std::string_view bytes) { data.append(bytes); });
                reader.feed(std::string_view(body).substr(0, first));
                // The last piece may be shorter than the rest, as substr stops at the end of the
                // body.
                for (size_t at = first; at < body.size(); at += piece)
                    reader.feed(std::string_view(body).substr(at, piece));
                bool ok = reader.finish();
                // The loop variable is a reference into the array, so subtracting the array's
                // start gives the index of the body that failed.
                std::string where = "body " + std::to_string(&body - bodies) + ", first " +
                                    std::to_string(first) + ", pieces of " + std::to_string(piece);
                // An ASSERT, unlike the checks below, ends the test at the first wrong verdict.
                // Going on would repeat the failure for many cuts, and could read the result of a
                // parse that gave none.
                ASSERT_EQ(ok, whole.has_value()) << where;
                if (!ok) continue;
                EXPECT_EQ(reader.metadata_json(), whole->metadata_json) << where;
                EXPECT_EQ(reader.data_content_type(), whole->content_type) << where;
                EXPECT_EQ(data, whole->data) << where;
                EXPECT_EQ(reader.data_size(), whole->data.size()) << where;
            }
        }
    }
    EXPECT_FALSE(MultipartUploadReader("application/json", [](std::string_view) {}).finish());
}

TEST(Base64Url, RoundTripsAndRefusesOtherAlphabets) {
    std::string bytes = random_bytes(64);
    std::string text = base64url_encode(bytes);
    // 64 bytes are 21 groups of three, at four characters each, and one byte left over that takes
    // two: 84 + 2 = 86, with no padding.
    EXPECT_EQ(text.size(), 86u);
    EXPECT_EQ(base64url_decode(text), bytes);
    // Plus and slash belong to ordinary Base64 and the equals sign is padding. A single character
    // carries six bits, too few for a byte.
    for (const char* bad : {"ab+c", "ab/c", "abc=", "a"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(DeviceKeys, OnlyThe178BytePemOfAP256Key) {
    EcKey key = EcKey::generate();
    std::string pem = key.public_pem();
    ASSERT_EQ(pem.size(), 178u);
    ASSERT_TRUE(parse_device_public_key(pem));
    std::string crlf = pem;
    // Swaps the first line feed for a carriage return without changing the length, so the text
    // must be refused for its content and not for its size.
    crlf.replace(crlf.find('\n'), 1, "\r");
    std::string flipped = pem;
    flipped[40] = flipped[40] == 'A' ? 'B' : 'A';  // usually a point off the curve
    // The last entry has the right first line and, at 27 + 151 characters, the right length of
    // 178, but no end line. Length and opening alone must not be enough.
    const std::string bad[] = {pem.substr(0, 177), pem + "\n", crlf,
                               "-----BEGIN PUBLIC KEY-----\n" + std::string(151, 'A')};
    for (const auto& text : bad) EXPECT_FALSE(parse_device_public_key(text));

    std::string message = R"(["trellik-device-v1","x"])";
    std::string signature = key.sign(message);
    auto parsed = parse_device_public_key(pem);
    // The parsed key holds only the public half, yet it must accept what the private key signed.
    // One added space in the message or another key must make verification fail.
    EXPECT_TRUE(parsed->verify(message, signature));
    EXPECT_FALSE(parsed->verify(message + " ", signature));
    EXPECT_FALSE(EcKey::generate().verify(message, signature));
}

TEST(DeviceIds, MatchThePageAndAcceptFingerprintsInAnyForm) {
    // sha256("org\n-----BEGIN…") computed independently would be brittle; check the layout instead.
    std::string id = compute_device_id("org", "pem");
    // The id is the lower-case hex form of the hash over the organization, a line feed and the PEM
    // text. The same key in another organization therefore gets another id.
    EXPECT_EQ(id, hex_lower(sha256("org\npem")));
    std::string fp = key_fingerprint(id);
    // 64 hex digits in 16 groups of four, with 15 spaces between them.
    EXPECT_EQ(fp.size(), 64u + 15u);
    EXPECT_EQ(fp.substr(4, 1), " ");
    EXPECT_EQ(device_id_from_fingerprint(fp), id);
    // The id itself, in capitals and without spaces, is accepted as well: neither grouping nor
    // case matters when a fingerprint is typed in.
    std::string compact = id;
    for (auto& c : compact) c = char(std::toupper(c));
    EXPECT_EQ(device_id_from_fingerprint(compact), id);
    // The first 70 characters hold 14 groups with their spaces, which is 56 digits instead of 64.
    // The next check adds a character that is not a hex digit.
    EXPECT_FALSE(device_id_from_fingerprint(fp.substr(0, 70)));
    EXPECT_FALSE(device_id_from_fingerprint(fp + "G"));
}

TEST(DocumentIds, SortByCreationTimeAndKeepARandomTail) {
    // The time part compares as the times do, across digit, upper- and lower-case boundaries.
    const int64_t times[] = {0, 61, 62, 3843, 1700000000000000, 1700000000000001, 1765700000000000};
    for (size_t i = 1; i < std::size(times); ++i) {
        // The earlier time gets the highest tail and the later one the lowest, so only the time
        // part can put them in order. The times sit where a base-62 digit rolls over: 61 to 62
        // adds a second digit, and 3843 is 62 * 62 - 1.
        EXPECT_LT(document_id_at(times[i - 1], "zzzzzzzzzzz"), document_id_at(times[i], "00000000000"))
            << times[i - 1] << " < " << times[i];
    }
    // The time takes nine characters, padded with zeros so that text order is number order. 62 is
    // written as 10 in base 62, and the eleven characters of the tail follow.
    EXPECT_EQ(document_id_at(62, "abcdefghijk"), "000000010abcdefghijk");

    // Made one after another, even within one microsecond: strictly increasing, 20 letters and digits.
    std::vector<std::string> ids;
    // A tight loop makes it likely that several ids fall into the same microsecond, where the
    // clock alone could not keep them increasing.
    for (int i = 0; i < 2000; ++i) ids.push_back(new_document_id());
    for (size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
    std::set<std::string> tails;
    for (const auto& id : ids) {
        ASSERT_EQ(id.size(), 20u);
        // The cast matters: std::isalnum is undefined for negative values, which a plain char can
        // hold.
        for (char c : id) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
        // Everything after the nine time characters. The set keeps equal tails once, so its size
        // falls below the number of ids if one repeats.
        tails.insert(id.substr(9));
    }
    EXPECT_EQ(tails.size(), ids.size()) << "the random tails repeat";
}

TEST(CallableTable, DuplicateNamesFailAtStartUp) {
    auto table = callable_table();
    // Also proves that the real table has no name twice. The braces are needed: with round
    // brackets the statement would declare a new variable called table instead of building a
    // registry from this one.
    EXPECT_NO_THROW(CallRegistry{table});
    // Copies an entry that is already there, so the name is taken whatever the table contains.
    table.push_back(table.front());
    EXPECT_THROW(CallRegistry{table}, std::logic_error);
}

TEST(Validation, FieldsAreCheckedByTypeLengthAndValue) {
    // The numbers are the shortest and longest length allowed, the flag before them says whether
    // the field is required, and a list at the end limits the values. The second string is the
    // label used in messages.
    std::vector<FieldSpec> specs{{"name", "Name", FieldType::String, true, 1, 5},
                                 {"kind", "Kind", FieldType::String, true, 1, 10, {"a", "b"}},
                                 {"note", "Note", FieldType::String, false, 0, 3},
                                 {"count", "Count", FieldType::Integer, false}};
    // The name has three characters but six bytes in UTF-8. It passes a maximum of 5 because
    // length is counted in characters, after the outer spaces are removed. 2.0 passes as a whole
    // number and comes out as the integer 2.
    auto ok =
        validate_input(boost::json::parse(R"({"name":" üüü ","kind":"a","extra":1,"count":2.0})"), specs);
    EXPECT_EQ(ok.at("count"), 2);
    EXPECT_EQ(ok.at("name"), "üüü");
    // Fields without a spec are dropped, and an optional field that was not sent stays absent
    // instead of being filled with a default.
    EXPECT_FALSE(ok.contains("extra"));
    EXPECT_FALSE(ok.contains("note"));
    // A name of spaces only counts as missing, since trimming comes first. Among the counts,
    // -9.3e18 lies just below the range of int64 and 18446744073709551615 is 2^64 - 1. The largest
    // int64 is refused too, although it would fit.
    struct Row {
        const char* input;
        const char* message;
    } rows[] = {
        {R"({"kind":"a"})", "Name is required."},
        {R"({"name":"   ","kind":"a"})", "Name is required."},
        {R"({"name":"abcdef","kind":"a"})", "Name must be at most 5 characters long."},
        {R"({"name":["x"],"kind":"a"})", "Name must be text."},
        {R"({"name":"x","kind":"c"})", "Kind must be \"a\" or \"b\"."},
        {R"({"name":"x","kind":"a","note":"long"})", "Note must be at most 3 characters long."},
        {R"("text")", "The request must be an object."},
        // Numbers no page sends, which a conversion to int64 would get wrong (or crash on).
        {R"({"name":"x","kind":"a","count":1e300})", "Count must be a whole number."},
        {R"({"name":"x","kind":"a","count":-9.3e18})", "Count must be a whole number."},
        {R"({"name":"x","kind":"a","count":18446744073709551615})", "Count must be a whole number."},
        {R"({"name":"x","kind":"a","count":9223372036854775807})", "Count must be a whole number."},
        {R"({"name":"x","kind":"a","count":1.5})", "Count must be a whole number."},
    };
    for (const auto& r : rows) {
        try {
            validate_input(boost::json::parse(r.input), specs);
            // Reached only if the input was accepted, which would otherwise pass unnoticed because
            // the checks stand in the catch block.
            ADD_FAILURE() << r.input;
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal.status, "INVALID_ARGUMENT");
            EXPECT_STREQ(refusal.what(), r.message) << r.input;
        }
    }
}

// Thread pools are sized on the cores the server may run on, not on the machine's.
TEST(Cores, CountsOnlyTheCoresThisProcessMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usable_cores(), unsigned(CPU_COUNT(&all)));
    // Core 0 may not be among the allowed ones, for example in a container, so the test looks for
    // the first that is. The loop ends because a running thread has at least one.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // A pid of 0 means the calling thread, which is also the one that asks usable_cores() next.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    unsigned held = usable_cores();
    // The old mask comes back before the result is checked. Otherwise later tests on this thread,
    // and the threads they start, would stay on a single core.
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(held, 1u);
}

TEST(Cores, WorkerThreadsFollowTheCoresAndTheStore) {
    // Worked through: 20 cores on SQLite give 20 / 2 = 10 threads, and 128 would give 64 but stop
    // at 16. On PostgreSQL one core gives 4, raised to 8, three give 12, and 64 would give 256 but
    // stop at 32. A core count of 0 still gives 8 threads.
    struct Case {
        unsigned cores;
        bool over_network;
        unsigned threads;
    } cases[] = {
        // SQLite: 8 while the cores are few (writers waiting on a flush need
        // threads), one per two cores beyond, never more than 16.
        {0, false, 8},
        {1, false, 8},
        {2, false, 8},
        {4, false, 8},
        {8, false, 8},
        {15, false, 8},
        {16, false, 8},
        {20, false, 10},
        {32, false, 16},
        {128, false, 16},
        // PostgreSQL: four per core, 8 to 32.
        {1, true, 8},
        {2, true, 8},
        {3, true, 12},
        {8, true, 32},
        {64, true, 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(worker_threads(c.cores, c.over_network), c.threads)
            << c.cores << " cores, " << (c.over_network ? "PostgreSQL" : "SQLite");
    }
}

TEST(Store, AWriteWithoutCommitLeavesNothing) {
    TestDatabase db;
    {
        auto store = db.open();
        {
            auto tx = store->write();
            // The two zeros are the creation and update times. put() fills them in on the document
            // it is given, which the checks further down rely on when they read them from doc.
            Document doc{"yards", "y1", Map{{"organizationId", "o"}, {"name", "A"}}, 0, 0};
            tx->put(doc);
            EXPECT_TRUE(tx->get("yards", "y1")) << "a transaction reads its own writes";
            EXPECT_EQ(tx->query_org_documents("yards", "o").size(), 1u);
            tx->insert_device(DeviceRecord{"o", "d", "n", "windows", "pending", "k", "r", "u", 1, 0});
        }  // destroyed without commit
        // Covers both kinds of write from the dropped transaction: the document and the device
        // must each be gone.
        auto tx = store->read();
        EXPECT_FALSE(tx->get("yards", "y1"));
        EXPECT_FALSE(tx->get_device("o", "d"));
        Document doc{"yards", "y1", Map{{"organizationId", "o"}, {"name", "A"}}, 0, 0};
        {
            auto w = store->write();
            w->put(doc);
            w->commit();
        }
        // Kept as the reference for the rest of the test: later puts may change the fields, the
        // organization and the update time, but never this value.
        int64_t created = doc.create_us;
        {
            auto w = store->write();
            doc.fields["name"] = "B";
            w->put(doc);
            w->commit();
        }
        EXPECT_EQ(doc.create_us, created);
        EXPECT_GT(doc.update_us, created);
        // A record that changes organization moves with its creation time.
        {
            auto w = store->write();
            doc.fields["organizationId"] = "o2";
            w->put(doc);
            w->commit();
        }
        EXPECT_EQ(doc.create_us, created);
        // Each check opens a new read transaction, because the one held in tx began before these
        // writes. The old organization must no longer list the record, or it would be in two at
        // once.
        EXPECT_TRUE(store->read()->query_org_documents("yards", "o").empty());
        auto moved = store->read()->query_org_documents("yards", "o2");
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(text_field(moved[0].fields, "name"), "B");
        EXPECT_EQ(moved[0].create_us, created);
        // A stored record put again without its create time, in its own
        // organization or another, still keeps the first one.
        for (const char* org : {"o2", "o3"}) {
            SCOPED_TRACE(org);
            // A fresh document whose creation time is 0, unlike doc above, which still carried the
            // time from its first put. The store itself has to find the first time again, in the
            // round for o3 even while the record moves.
            Document again{"yards", "y1", Map{{"organizationId", org}, {"name", "C"}}, 0, 0};
            auto w = store->write();
            w->put(again);
            w->commit();
            auto stored = store->read()->query_org_documents("yards", org);
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(text_field(stored[0].fields, "name"), "C");
            EXPECT_EQ(stored[0].create_us, created);
        }

        // Purging drops only what can no longer be used.
        {
            // With 200 as the current time, the challenge that expires at 100 goes and the one at
            // 300 stays. No session has expired by time, as all run to 1000, so a session goes
            // only because its device's sessions were ended. Token h1 goes with its session, while
            // h3 belongs to none and stays.
            auto w = store->write();
            w->insert_challenge(Challenge{"old", "u", "o", "d", "m", 100, false});
            w->insert_challenge(Challenge{"live", "u", "o", "d", "m", 300, false});
            w->insert_session(DeviceSession{"ended", "u", "o", "d", 1, 1000, false});
            w->insert_session(DeviceSession{"open", "u", "o", "d", 1, 1000, false});
            w->end_sessions_of_device("o", "d");
            // Inserted for another device, so ending the sessions of device d leaves it open.
            w->insert_session(DeviceSession{"later", "u", "o", "d2", 1, 1000, false});
            w->insert_refresh_token("h1", "u", "ended", 1);
            w->insert_refresh_token("h2", "u", "later", 1);
            w->insert_refresh_token("h3", "u", "", 1);
            w->purge_expired(200);
            w->commit();
        }
        auto r = store->read();
        EXPECT_FALSE(r->get_challenge("old"));
        EXPECT_TRUE(r->get_challenge("live"));
        EXPECT_FALSE(r->get_session("ended"));
        EXPECT_TRUE(r->get_session("later"));
        EXPECT_FALSE(r->find_refresh_token("h1"));
        EXPECT_TRUE(r->find_refresh_token("h2"));
        EXPECT_TRUE(r->find_refresh_token("h3"));
    }
}

// The caller's records come in one lookup, each part whole or absent: the
// session's own device, never another organization's device of that id.
TEST(Store, ReadsACallersRecordsInOneLookup) {
    TestDatabase db;
    auto store = db.open();
    // These three constants are the expected end state. The writes below reach it in steps, so the
    // setters are tested along with the lookup.
    const Account account{"u", "u@x.example", "hash", true, R"({"c":1})", 5, 6, kOneTimePasswordUsed, 3};
    const DeviceSession session{"s", "u", "o", "d", 7, 8, true};
    const DeviceRecord device{"o", "d", "Desk", "windows", "approved", "key", "Ann", "u", 9, 10};
    {
        auto w = store->write();
        Account older = account;
        older.session_version = 2;
        w->insert_account(older);
        w->set_last_login("u", 6);
        w->set_account_disabled("u", true);
        w->set_account_claims("u", R"({"c":1})");
        // The last argument decides whether the session version goes up. Here it does not, so the
        // version stays 2 and the next call brings it to exactly 3. The state set by these two
        // calls is then replaced by the one the expected account has.
        w->set_account_password("u", "older", kOneTimePasswordIssued, false);
        w->set_account_password("u", "hash", kPasswordSet, true);  // the version 2 becomes 3
        w->set_password_state("u", kOneTimePasswordUsed);
        Document profile{"users", "u", Map{{"organizationId", "o"}}, 0, 0};
        w->put(profile);
        w->insert_session(session);
        w->end_sessions_of_device("o", "d");
        w->insert_session(DeviceSession{"no-device", "u", "o", "gone", 7, 8, false});
        // Starts out pending with no decision time. The status call after it supplies both the
        // approval and the time 10 that the expected record holds.
        w->insert_device(DeviceRecord{"o", "d", "Desk", "windows", "pending", "key", "Ann", "u", 9, 0});
        w->set_device_status("o", "d", "approved", 10);
        // The session "no-device" names a device "gone" in organization o, but a device of that id
        // exists only here, in another organization. A lookup by device id alone would return this
        // one.
        w->insert_device(DeviceRecord{"other", "gone", "Theirs", "windows", "approved", "k", "B", "v", 1, 2});
        w->commit();
    }
    auto r = store->read();
    auto all = r->caller_records("u", "s");
    ASSERT_TRUE(all.account && all.profile && all.session && all.device);
    // Compares every field by name through std::tie. A field added to Account has to be added to
    // both lists, or a difference in it would go unnoticed.
    auto same_account = [](const Account& a, const Account& b) {
        return std::tie(a.uid, a.email, a.password_hash, a.disabled, a.claims_json, a.created_us,
                        a.last_login_us, a.password_state, a.session_version) ==
               std::tie(b.uid, b.email, b.password_hash, b.disabled, b.claims_json, b.created_us,
                        b.last_login_us, b.password_state, b.session_version);
    };
    EXPECT_TRUE(same_account(*all.account, account));
    EXPECT_TRUE(same_account(*r->account_by_email("u@x.example"), account));
    EXPECT_TRUE(same_account(*r->account_by_uid("u"), account));
    EXPECT_EQ(all.profile->id, "u");
    // The profile comes back as encoded text and not as a decoded map, so it has to be decoded
    // before a field can be read.
    EXPECT_EQ(text_field(*decode_fields(all.profile->fields_json), "organizationId"), "o");
    EXPECT_EQ(all.profile->create_us, r->get_raw("users", "u")->create_us);
    const auto& s = *all.session;
    EXPECT_EQ(std::tie(s.id, s.uid, s.org, s.device_id, s.created_us, s.expires_us, s.ended),
              std::tie(session.id, session.uid, session.org, session.device_id, session.created_us,
                       session.expires_us, session.ended));
    const auto& d = *all.device;
    EXPECT_EQ(
        std::tie(d.org, d.device_id, d.name, d.platform, d.status, d.public_key, d.requested_by,
                 d.requested_by_uid, d.requested_us, d.decided_us),
        std::tie(device.org, device.device_id, device.name, device.platform, device.status, device.public_key,
                 device.requested_by, device.requested_by_uid, device.requested_us, device.decided_us));

    // The parts are found independently. The last case pairs an unknown user with u's session and
    // still gets the session and its device, so a found session does not show that it belongs to
    // the uid asked for; its own uid field does.
    struct Case {
        const char* uid;
        const char* session;
        bool account, profile, session_found, device;
    } cases[] = {
        {"u", "", true, true, false, false},
        {"u", "unknown", true, true, false, false},
        {"u", "no-device", true, true, true, false},
        {"nobody", "s", false, false, true, true},
    };
    for (const auto& c : cases) {
        auto got = r->caller_records(c.uid, c.session);
        EXPECT_EQ(bool(got.account), c.account) << c.uid << " " << c.session;
        EXPECT_EQ(bool(got.profile), c.profile) << c.uid << " " << c.session;
        EXPECT_EQ(bool(got.session), c.session_found) << c.uid << " " << c.session;
        EXPECT_EQ(bool(got.device), c.device) << c.uid << " " << c.session;
    }
}

// Looking records up by a field: the indexed lookups and the general one give
// the same answers, and neither reaches another organization, another
// collection or a value that is not a string.
TEST(Store, LooksRecordsUpByAField) {
    TestDatabase db;
    {
        auto store = db.open();
        {
            auto w = store->write();
            auto put = [&](const char* collection, const char* id, Map fields) {
                Document doc{collection, id, std::move(fields), 0, 0};
                w->put(doc);
            };
            // p2 and p4 name the same trailer in two organizations, which is allowed: the rule of
            // one position per trailer holds within an organization. p5 lacks the field
            // altogether, while p7 has it empty, and the two must not be mixed up.
            put("yardPositions", "p2", Map{{"organizationId", "o"}, {"occupiedByTrailerId", "t1"}});
            put("yardPositions", "p3", Map{{"organizationId", "o"}, {"occupiedByTrailerId", "t2"}});
            put("yardPositions", "p4", Map{{"organizationId", "other"}, {"occupiedByTrailerId", "t1"}});
            put("yardPositions", "p5", Map{{"organizationId", "o"}});
            put("yardPositions", "p7", Map{{"organizationId", "o"}, {"occupiedByTrailerId", ""}});
            // Written in the order a3, a1 so that the expected answer a1, a3 shows sorting by id
            // and not by insertion. a2 holds the number 1, which a search for the text "1" must
            // not find.
            put("trailerAssignments", "a3", Map{{"organizationId", "o"}, {"trailerId", "t1"}});
            put("trailerAssignments", "a1", Map{{"organizationId", "o"}, {"trailerId", "t1"}});
            put("trailerAssignments", "a2", Map{{"organizationId", "o"}, {"trailerId", int64_t(1)}});
            put("trailers", "t1", Map{{"organizationId", "o"}, {"positionId", "p1"}});
            put("trailers", "t2", Map{{"organizationId", "o"}, {"positionId", ""}});
            put("yardPositions", "p6", Map{{"organizationId", "o"}, {"yardId", "y1"}});
            put("deletedAuditLogs", "d1", Map{{"organizationId", "o"}, {"originalAuditLogId", "l1"}});
            put("deletedAuditLogs", "d2", Map{{"organizationId", "o"}, {"originalAuditLogId", "l2\"x"}});
            w->commit();
        }
        auto ids = [&](const char* collection, const char* org, const char* field, const char* value) {
            std::vector<std::string> out;
            for (auto& doc : store->read()->query_org_documents_where(collection, org, field, value))
                out.push_back(doc.id);
            return out;
        };
        using Ids = std::vector<std::string>;
        EXPECT_EQ(ids("yardPositions", "o", "occupiedByTrailerId", "t1"), (Ids{"p2"}));
        EXPECT_EQ(ids("yardPositions", "other", "occupiedByTrailerId", "t1"), (Ids{"p4"}));
        EXPECT_EQ(ids("yardPositions", "o", "occupiedByTrailerId", "t9"), Ids{});
        EXPECT_EQ(ids("yardPositions", "o", "occupiedByTrailerId", ""), (Ids{"p7"}))
            << "open: not in the index";
        EXPECT_EQ(ids("trailerAssignments", "o", "trailerId", "t1"), (Ids{"a1", "a3"}));
        EXPECT_EQ(ids("trailerAssignments", "o", "trailerId", "1"), Ids{});
        // The field belongs to another collection, though records here do hold t1 under trailerId.
        // The answer must be empty and not come from the lookup meant for trailerId.
        EXPECT_EQ(ids("trailerAssignments", "o", "occupiedByTrailerId", "t1"), Ids{});
        EXPECT_EQ(ids("trailers", "o", "positionId", "p1"), (Ids{"t1"}));
        EXPECT_EQ(ids("trailers", "o", "positionId", ""), (Ids{"t2"}))
            << "standing nowhere: not in the index";
        EXPECT_EQ(ids("yardPositions", "o", "yardId", "y1"), (Ids{"p6"}));
        EXPECT_EQ(ids("deletedAuditLogs", "o", "originalAuditLogId", "l1"), (Ids{"d1"}));
        // The quote is escaped in the stored JSON text. The lookup must compare the value itself,
        // or escape it the same way, to find this record.
        EXPECT_EQ(ids("deletedAuditLogs", "o", "originalAuditLogId", "l2\"x"), (Ids{"d2"}));
    }
}

// A write refused by a unique rule leaves the connection as good as before:
// the same statement, first of the next transaction on it, runs. Each
// transaction's first statement and its commit travel with other commands,
// and the refused statement was new on that connection.
TEST(Store, ARefusedFirstStatementLeavesTheConnectionUsable) {
    TestDatabase db;
    auto position = [](const char* id, const char* trailer) {
        return Document{"yardPositions", id, Map{{"organizationId", "o"}, {"occupiedByTrailerId", trailer}},
                        0, 0};
    };
    {
        // This store closes at the end of the block, so the one opened below shares no connection
        // with it. p1 now holds trailer t1, which makes the next put of t1 a conflict.
        auto store = db.open();
        auto w = store->write();
        Document p1 = position("p1", "t1");
        w->put(p1);
        w->commit();
    }
    auto store = db.open();  // new connections, nothing prepared on them
    // The second round meets a connection that may have just refused this same statement, and must
    // get the same StoreConflict again rather than some other error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto w = store->write();
        Document taken = position("p2", "t1");
        // The flush is part of the guarded block because a put may only be queued: the refusal can
        // arrive as late as the flush, and without it the block might end before the database has
        // answered.
        EXPECT_THROW(
            {
                w->put(taken);
                w->flush();
            },
            StoreConflict)
            << attempt;
    }
    auto w = store->write();
    // The same id and the same statement as the refused ones, now with a trailer that no position
    // holds, so nothing but a damaged connection could stop it.
    Document free = position("p2", "t2");
    w->put(free);
    w->commit();
    EXPECT_TRUE(store->read()->get("yardPositions", "p2"));
}

// Writers that arrive together share one commit; each still sees its own
// change committed when commit() (or write_with) returns, and a rolled-back
// writer takes nothing of the others with it, whichever way it ends.
TEST(Store, ConcurrentWritersCommitTogetherAndRollBackAlone) {
    struct Way {
        const char* name;
        bool kept;
    };
    // The i-th write of a thread ends the (i % 5)-th way.
    const Way ways[] = {{"write, commit", true},
                        {"write, no commit", false},
                        {"write_with, true", true},
                        {"write_with, false", false},
                        {"write_with, throws", false}};
    // A type of the test's own, so the catch below cannot mistake an error from the store for the
    // exception it threw itself.
    struct Thrown {};
    TestDatabase db;
    {
        auto store = db.open();
        std::atomic<int> told{0};
        // Called from whichever thread carries out a commit, hence the atomic counter. Only calls
        // that name exactly organization o count.
        store->set_commit_listener([&](const std::vector<std::string>& orgs) {
            if (orgs == std::vector<std::string>{"o"}) ++told;
        });
        constexpr int kThreads = 8, kWrites = 40;
        std::atomic<int> unseen{0}, uncaught{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while the threads run. The rest
            // can be captured by reference, as all threads are joined before those variables go
            // away.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kWrites; ++i) {
                    std::string id = std::to_string(t) + "-" + std::to_string(i);
                    Document doc{"yards", id, Map{{"organizationId", "o"}, {"name", id}}, 0, 0};
                    // Writers of one organization take turns on its change
                    // sequence; on PostgreSQL the loser of a race runs again,
                    // as every request does.
                    switch (i % 5) {
                        case 0:
                            // The transaction is opened inside the callback, so that a run after a
                            // lost race starts with a new one instead of the failed one.
                            with_retries([&] {
                                auto w = store->write();
                                w->put(doc);
                                w->commit();
                            });
                            break;
                        case 1:
                            // The transaction is a temporary and is destroyed at the end of this
                            // very statement.
                            store->write()->put(doc);  // destroyed without commit
                            break;
                        case 2:
                        case 3:
                            with_retries([&] {
                                // The callback's result decides the end: true commits, false rolls
                                // back. i % 5 is 2 or 3 here, so one lambda serves both ways.
                                store->write_with([&](Tx& tx) {
                                    tx.put(doc);
                                    return i % 5 == 2;
                                });
                            });
                            break;
                        case 4:
                            try {
                                // The return type has to be written out. A lambda that only throws
                                // would otherwise return void, which does not fit a callback that
                                // answers true or false.
                                store->write_with([&](Tx& tx) -> bool {
                                    tx.put(doc);
                                    throw Thrown{};
                                });
                                // Reached only if write_with swallowed the exception instead of
                                // passing it on to its caller.
                                ++uncaught;
                            } catch (const Thrown&) {
                            }
                            break;
                    }
                    // Read at once on the same thread, with no waiting for the others: a kept
                    // write must be visible as soon as its call returns. Misses are counted and
                    // checked after the join.
                    if (ways[i % 5].kept && !store->read()->get("yards", id)) ++unseen;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(unseen.load(), 0);
        EXPECT_EQ(uncaught.load(), 0);
        // Two of the five ways keep their write: 8 * 40 * 2 / 5 = 128. The listener must hear of
        // each one separately even when several writers share a commit.
        EXPECT_EQ(told.load(), kThreads * kWrites * 2 / 5);
        auto r = store->read();
        // The organization's change sequence also stands at 128, so a rolled-back writer uses up
        // no number and leaves no gap.
        EXPECT_EQ(r->change_head("o"), kThreads * kWrites * 2 / 5);
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kWrites; ++i) {
                std::string id = std::to_string(t) + "-" + std::to_string(i);
                // Checks both directions: kept records are there, and those rolled back, by
                // whichever way, are not.
                EXPECT_EQ(r->get("yards", id).has_value(), ways[i % 5].kept) << id << " " << ways[i % 5].name;
            }
        }
    }
}

// Writers that read a new record and write it back, all at once: each write
// counts once, and a race between them is run again, never refused (on
// PostgreSQL two upserts of one row can collide on the primary key).
TEST(Store, WritersOfOneRecordAllCount) {
    TestDatabase db;
    auto store = db.open();
    constexpr int kRounds = 60, kThreads = 6;
    std::atomic<int> refused{0};
    for (int round = 0; round < kRounds; ++round) {
        // A new record each round gives the threads another first race on a row that has only just
        // been written.
        std::string id = "task" + std::to_string(round);
        {
            auto w = store->write();
            Document doc{"yardTasks", id, Map{{"organizationId", "o"}, {"count", int64_t(0)}}, 0, 0};
            w->put(doc);
            w->commit();
        }
        // Holds the threads back until all have been started. Without it the first could finish
        // before the last began, and there would be no race to test.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                // Catches the error inside the thread, since an exception that leaves a thread
                // function ends the whole process. Whatever still arrives here got past the
                // retries.
                try {
                    with_retries([&] {
                        auto w = store->write();
                        // The read belongs to the same transaction as the write and is repeated on
                        // every retry. Reusing a document read earlier would write back an old
                        // count and lose another thread's step.
                        auto doc = w->get("yardTasks", id);
                        // A reference into the document, so raising it changes the field that
                        // put() stores a moment later.
                        auto& count = std::get<int64_t>(doc->fields["count"].v);
                        ++count;
                        w->put(*doc);
                        w->commit();
                    });
                } catch (const StoreError&) {
                    ++refused;
                }
            });
        }
        go = true;
        for (auto& thread : threads) thread.join();
        auto doc = store->read()->get("yardTasks", id);
        ASSERT_TRUE(doc);
        // Six threads each add one to a count that began at 0. Any lower number means that two of
        // them started from the same value.
        EXPECT_EQ(std::get<int64_t>(doc->fields["count"].v), kThreads) << id;
    }
    EXPECT_EQ(refused.load(), 0);
}

}  // namespace
}  // namespace trellik
