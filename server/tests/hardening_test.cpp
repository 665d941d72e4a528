// What keeps one client from hurting the others: the request parser's
// limits and framing, answers that cannot be split, the connection table,
// the sign-in limiter, name rules, device request limits, revocation of
// refresh tokens, foreign ids, image checks and indexed duplicate checks.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "admin/admin.hpp"
#include "auth/devices.hpp"
#include "auth/sign_in_limiter.hpp"
#include "calls/registry.hpp"
#include "files/files_service.hpp"
#include "files/object_names.hpp"
#include "fixture.hpp"
#include "http/app.hpp"
#include "http/connection_table.hpp"
#include "http/request_parser.hpp"
#include "http/response_writer.hpp"
#include "tools/encoding.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;
using Status = RequestParser::Status;

// Feeds `wire` in pieces of `step` bytes (0: all at once), setting the body
// limit when the head is in; returns the parser and the bytes it left.
struct Parsed {
    RequestParser parser;
    size_t left = 0;
};
// feed() returns how many bytes it took, and `at` moves by that number alone, so bytes the parser
// declined are offered again on the next turn. With step 7, an 18-byte request taken in full goes
// in as 7, 7 and 4.
Parsed parse(std::string_view wire, size_t step, size_t body_limit = 1024) {
    Parsed out;
    size_t at = 0;
    while (true) {
        size_t n = step == 0 ? wire.size() - at : std::min(step, wire.size() - at);
        at += out.parser.feed(wire.substr(at, n));
        // The parser pauses here so that the limit can be set before the body is read. `continue`
        // skips the end-of-wire test below: a request without a body has no bytes left at this
        // point, yet gets one more turn, with an empty piece, before its final status is judged.
        if (out.parser.status() == Status::HeaderComplete) {
            out.parser.set_body_limit(body_limit);
            continue;
        }
        if (out.parser.status() != Status::NeedMore || at == wire.size()) break;
    }
    out.left = wire.size() - at;
    return out;
}

TEST(RequestParser, FramesRequestsAndRefusesWhatItCannotFrameSafely) {
    const std::string big(70000, 'a');
    // Some rows sit on an edge. In "chunks over the limit", hex 400 is 1024 bytes, which fills
    // parse()'s default limit exactly, and the next chunk of 1 goes over it. "huge chunk size" has
    // more hex digits than 64 bits can hold, so the size has to be refused rather than wrap round
    // to a small number. The 1000 zeros do not grow in value, so there the length of the size line
    // is what must stop them.
    struct Row {
        const char* label;
        // A std::string, so that a row may hold a NUL byte. That row gives its length itself, 16 +
        // 9 + 6 + 4 = 35 bytes, since a plain literal would end at the NUL.
        std::string wire;
        int status;  // 0: complete, -1: still waiting
        const char* body = "";
    } rows[] = {
        {"length body", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", 0, "hello"},
        {"chunked with extension and trailer",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: "
         "v\r\n\r\n",
         0, "abcde"},
        {"bare LF line ends", "GET / HTTP/1.1\nHost: a\n\n", 0},
        {"HTTP/1.0 needs no Host", "GET / HTTP/1.0\r\n\r\n", 0},
        {"a blank line before the request", "\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
        {"header not finished", "GET / HTTP/1.1\r\nHost: a\r\n", -1},
        {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"two Authorization fields",
         "GET / HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer x\r\nauthorization: Bearer y\r\n\r\n", 400},
        {"garbage request line", "hello\r\n\r\n", 400},
        {"absolute-form target", "GET http://a/x HTTP/1.1\r\nHost: a\r\n\r\n", 0},
        {"target with a space", "GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"HTTP/2", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"folded field", "GET / HTTP/1.1\r\nHost: a\r\nX: a\r\n b\r\n\r\n", 400},
        {"space before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n", 35), 400},
        {"bare CR in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n", 400},
        {"oversized header", "GET / HTTP/1.1\r\nHost: a\r\nX: " + big + "\r\n\r\n", 431},
        {"too many fields",
         "GET / HTTP/1.1\r\nHost: a\r\n" +
             [] {
                 // X0 to X100 make 101 fields, 102 with Host, in under 1000 bytes, so it is the
                 // number of fields and not their size that brings the 431.
                 std::string f;
                 for (int i = 0; i < 101; ++i) f += "X" + std::to_string(i) + ": 1\r\n";
                 return f;
             }() +
             "\r\n",
         431},
        {"length and chunked",
         "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"differing lengths", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
         400},
        {"signed length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +3\r\n\r\nabc", 400},
        {"unknown coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"declared length over the limit", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2000\r\n\r\n", 413},
        {"chunks over the limit",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, 'x') +
             "\r\n1\r\n",
         413},
        {"huge chunk size",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", 413},
        {"leading zeros without end",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(1000, '0'), 400},
        {"long chunk extension",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1;" + big + "\r\nx\r\n0\r\n\r\n",
         400},
        {"long trailer field",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + big + "\r\n\r\n", 431},
        {"malformed trailer",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nnonsense\r\n\r\n", 400},
        {"chunk data without CRLF",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n0\r\n\r\n", 400},
        {"no chunk size", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n", 400},
    };
    for (const auto& row : rows) {
        // The outcome must not depend on how the bytes arrive. Pieces of one byte split each CRLF
        // and each longer chunk size between calls; pieces of seven cut at places unrelated to the
        // lines.
        for (size_t step : {size_t(0), size_t(1), size_t(7)}) {
            SCOPED_TRACE(std::string(row.label) + ", pieces of " + std::to_string(step));
            auto p = parse(row.wire, step);
            if (row.status == 0) {
                ASSERT_EQ(p.parser.status(), Status::Complete) << p.parser.error_text();
                EXPECT_EQ(p.parser.request().body, row.body);
            } else if (row.status < 0) {
                EXPECT_EQ(p.parser.status(), Status::NeedMore);
            } else {
                ASSERT_EQ(p.parser.status(), Status::Failed);
                EXPECT_EQ(p.parser.error_status(), row.status);
            }
        }
    }
}

TEST(RequestParser, LeavesAPipelinedRequestAndKnowsKeepAlive) {
    EXPECT_EQ(parse("GET http://a/x?y HTTP/1.1\r\nHost: a\r\n\r\n", 0).parser.request().target, "/x?y");
    auto p = parse("GET /a HTTP/1.1\r\nHost: a\r\n\r\nGET /b HTTP/1.1\r\nHost: a\r\n\r\n", 0);
    ASSERT_EQ(p.parser.status(), Status::Complete);
    EXPECT_EQ(p.parser.request().target, "/a");
    // The second request is 17 + 9 + 2 = 28 bytes, left untouched for whoever parses next. A
    // parser that read past the end of the first would leave fewer.
    EXPECT_EQ(p.left, 28u);
    EXPECT_TRUE(p.parser.keep_alive());
    EXPECT_EQ(p.parser.request().header("host"), "a");
    EXPECT_FALSE(parse("GET / HTTP/1.1\r\nHost: a\r\nConnection: Close\r\n\r\n", 0).parser.keep_alive());
    EXPECT_FALSE(parse("GET / HTTP/1.0\r\n\r\n", 0).parser.keep_alive());
    EXPECT_TRUE(parse("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0).parser.keep_alive());
}

TEST(ResponseWriter, HeadHasNoBodyAndBadHeaderValuesAreNeverWritten) {
    // Three places carry a line break: the content type, one header's value and another header's
    // name. Written out as they are, each would start a new line in the head.
    HttpResponse r{
        200, "image/png\r\nX-Injected: yes", {{"X-Ok", "fine"}, {"X-Bad", "a\nb"}, {"X\r\nY", "z"}}, "body"};
    std::string get = serialize_response(r, true, false);
    EXPECT_EQ(get,
              "HTTP/1.1 200 OK\r\nServer: trellik-server\r\nContent-Type: application/octet-stream\r\n"
              "X-Ok: fine\r\nContent-Length: 4\r\n\r\nbody");
    // With the second argument false the body is left out, but Content-Length still tells the 4
    // bytes a GET would get; with the third true the head ends with Connection: close.
    EXPECT_EQ(serialize_response(r, false, true),
              "HTTP/1.1 200 OK\r\nServer: trellik-server\r\nContent-Type: application/octet-stream\r\n"
              "X-Ok: fine\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
    std::string none = serialize_response(HttpResponse{204, "", {}, ""}, true, false);
    EXPECT_EQ(none, "HTTP/1.1 204 No Content\r\nServer: trellik-server\r\n\r\n");
}

TEST(ConnectionTable, OneAddressGetsItsShareAndIdleConnectionsMakeRoom) {
    // Four connections in total, two per address. The second argument of admit() and the last of
    // set_idle() are times, passed in by the test, so the order of events is exact and nothing
    // waits on a clock.
    ConnectionTable table({4, 2});
    auto a1 = table.admit("a", 1), a2 = table.admit("a", 2);
    ASSERT_TRUE(a1.accepted && a2.accepted);
    table.set_idle(a1.id, false, 3);
    table.set_idle(a2.id, false, 3);
    EXPECT_FALSE(table.admit("a", 4).accepted) << "busy connections of a full address are kept";
    table.set_idle(a2.id, true, 5);
    auto a3 = table.admit("a", 6);
    ASSERT_TRUE(a3.accepted);
    // a1 is busy, so a2, idle since 5, is the one to go. `evict` names it to the caller, and its
    // place is already a3's.
    EXPECT_EQ(a3.evict.value_or(0), a2.id) << "the address's own idle connection makes room";
    table.set_idle(a3.id, false, 6);
    auto b1 = table.admit("b", 7), c1 = table.admit("c", 8);
    ASSERT_TRUE(b1.accepted && c1.accepted);
    EXPECT_FALSE(b1.evict || c1.evict);
    EXPECT_TRUE(table.under_pressure());
    // Full: the connection idle the longest goes, whoever holds it.
    auto d1 = table.admit("d", 9);
    ASSERT_TRUE(d1.accepted);
    // b1 and c1 count as idle since they were admitted, at 7 and 8, so b1 has waited longer. a1
    // and a3 are busy and out of the choice.
    EXPECT_EQ(d1.evict.value_or(0), b1.id);
    table.release(b1.id);  // the evicted session closing later changes nothing
    // a1, a3, c1 and d1 remain. Counting b1's release a second time would give 3 and let one
    // connection too many in.
    EXPECT_EQ(table.open(), 4u);
    for (auto id : {c1.id, d1.id}) table.set_idle(id, false, 10);
    EXPECT_FALSE(table.admit("e", 11).accepted) << "nothing idle: refused";
    table.release(a1.id);
    EXPECT_TRUE(table.admit("e", 12).accepted);
}

TEST(ConnectionTable, ConnectionsStillSendingTheirHeadMakeRoomOldestFirst) {
    using Phase = ConnectionTable::Phase;
    ConnectionTable table({3, 2});
    auto a1 = table.admit("a", 1), a2 = table.admit("a", 2), b1 = table.admit("b", 3);
    table.set_phase(a1.id, Phase::Head, 4);
    table.set_phase(a2.id, Phase::Head, 5);
    table.set_phase(b1.id, Phase::Busy, 6);
    // More bytes of a head keep the time its first byte came.
    table.set_phase(a1.id, Phase::Head, 9);
    auto c1 = table.admit("c", 10);
    ASSERT_TRUE(c1.accepted) << "a trickled head never keeps a newcomer out";
    // The table was full with a1 (head since 4), a2 (head since 5) and b1 (busy). Had the call at
    // 9 renewed a1's time, a2 would have been the older head and gone instead.
    EXPECT_EQ(c1.evict.value_or(0), a1.id);
    // A newcomer that has not sent anything yet is newer than a head in progress.
    auto d1 = table.admit("d", 12);
    ASSERT_TRUE(d1.accepted);
    EXPECT_EQ(d1.evict.value_or(0), a2.id);
    table.set_phase(d1.id, Phase::Busy, 12);
    // An idle connection that has waited longer than a head goes first.
    auto e1 = table.admit("e", 13);
    EXPECT_EQ(e1.evict.value_or(0), c1.id);
    table.set_phase(e1.id, Phase::Head, 14);
    auto b2 = table.admit("b", 15);
    ASSERT_TRUE(b2.accepted);
    EXPECT_EQ(b2.evict.value_or(0), e1.id);
    table.set_phase(b2.id, Phase::Head, 16);
    // An address at its share makes room among its own connections only.
    auto b3 = table.admit("b", 17);
    ASSERT_TRUE(b3.accepted);
    // Address b holds b1, busy, and b2, whose head began at 16. At its share of two, b2 has to go;
    // after that b1, d1 and b3 fill the table, and once b3 is busy too there is nothing left to
    // close.
    EXPECT_EQ(b3.evict.value_or(0), b2.id);
    table.set_phase(b3.id, Phase::Busy, 18);
    EXPECT_FALSE(table.admit("f", 19).accepted) << "every slot busy: refused";
}

TEST(SignInLimiter, LimitsAccountsAndNeverLocksOutTheRightPasswordForAnAddress) {
    // Three failures per account and five per address, within a window of 1000 in the unit of the
    // times passed in.
    SignInLimiter limiter({3, 5, 1000});
    auto wrong = [&](const std::string& account, const std::string& address, int64_t now) {
        if (!limiter.begin(account, address, now)) return false;
        limiter.failed(account, address, now);
        return true;
    };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(wrong("a@x", "1.1.1.1", 100));
    EXPECT_FALSE(limiter.begin("a@x", "2.2.2.2", 200)) << "the account is limited from every address";
    EXPECT_TRUE(limiter.begin("a@x", "2.2.2.2", 1101)) << "until the window passes";
    limiter.succeeded("a@x");

    // Strangers failing from the office's address: others there still get in.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(wrong("stranger" + std::to_string(i), "9.9.9.9", 100));
    EXPECT_TRUE(limiter.begin("colleague@x", "9.9.9.9", 200));
    limiter.succeeded("colleague@x");
    // Past its limit, one more failure from that address spends the account's allowance.
    EXPECT_TRUE(wrong("victim@x", "9.9.9.9", 200));
    // One wrong password was enough here, where an address below its limit allows three, and it
    // shuts the account for other addresses too.
    EXPECT_FALSE(limiter.begin("victim@x", "8.8.8.8", 300));
    EXPECT_TRUE(limiter.begin("colleague@x", "9.9.9.9", 300)) << "an account not itself limited";
}

TEST(SignInLimiter, ConcurrentAttemptsNeverOvershootTheAccountLimit) {
    // 40 attempts against an address limit of 100 leave the account limit of 5 as the one that can
    // stop them.
    SignInLimiter limiter({5, 100, 1000000});
    std::atomic<int> checked{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 40; ++i) {
        threads.emplace_back([&] {
            if (!limiter.begin("a@x", "1.1.1.1", 10)) return;
            ++checked;
            // The sleep keeps the attempts overlapping, so that others call begin() before the
            // first failure is reported. Exactly 5 come through if begin() itself counts attempts
            // under way; counting in failed() alone would let more past.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the password check
            limiter.failed("a@x", "1.1.1.1", 10);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(checked.load(), 5);
}

TEST(Validation, NamesRefuseHiddenCharactersAndBlankLooks) {
    std::vector<FieldSpec> specs{{"name", "Customer name", FieldType::String, true, 1, 10, {}, Format::Name}};
    auto name_of = [&](std::string text) {
        return std::string(validate_input(json::object{{"name", text}}, specs).at("name").as_string());
    };
    EXPECT_EQ(name_of("\u00a0 Acme\u3000\t"), "Acme");
    // 9 characters but 11 bytes in UTF-8, under a limit of 10: it passes because the length is
    // counted in characters.
    EXPECT_EQ(name_of("Café Ünal"), "Café Ünal");
    EXPECT_EQ(name_of("A\u00a0B"), "A\u00a0B") << "a no-break space inside is fine";
    const std::string hidden = "must not contain control characters or invisible formatting characters.";
    // Blanks and hidden characters part ways here: no-break and ideographic spaces are trimmed at
    // the ends, so a name of nothing else is empty and "required", while a zero-width space does
    // not count as a blank and is refused even when it stands alone. The last row has 11 letters
    // left after trimming, one over the limit.
    struct Row {
        const char* label;
        std::string text;
        std::string message;
    } rows[] = {
        {"zero-width space alone", "\u200b", "Customer name " + hidden},
        {"zero-width space inside", "Ac\u200bme", "Customer name " + hidden},
        {"no-break spaces only", "\u00a0\u00a0", "Customer name is required."},
        {"ideographic space only", "\u3000", "Customer name is required."},
        {"right-to-left override", "abc\u202egpj.exe", "Customer name " + hidden},
        {"byte order mark", "\ufeffAcme", "Customer name " + hidden},
        {"soft hyphen", "Ac\u00adme", "Customer name " + hidden},
        {"tag character", "Acme\U000E0041", "Customer name " + hidden},
        {"control character", "Ac\x01me", "Customer name " + hidden},
        {"C1 control", "Ac\u0085me", "Customer name " + hidden},
        {"line break inside", "Ac\nme", "Customer name " + hidden},
        {"not UTF-8", "Ac\xffme", "Customer name is not valid text."},
        {"overlong UTF-8", "A\xc0\xafme", "Customer name is not valid text."},
        {"too long after trimming", "\u00a0abcdefghijk", "Customer name must be at most 10 characters long."},
    };
    for (const auto& row : rows) {
        try {
            validate_input(json::object{{"name", row.text}}, specs);
            ADD_FAILURE() << row.label;
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal.what(), row.message) << row.label;
        }
    }
    // Every name field of the table uses the rule.
    for (const auto& def : callable_table()) {
        for (const auto& field : def.input) {
            // Goes by the field's name, so a callable added later with such a field has to use
            // Format::Name as well or fail here, with no change to this test.
            if (field.name == "name" || field.name == "newName" || field.name == "rowName" ||
                field.name == "unitNumber") {
                EXPECT_EQ(field.format, Format::Name) << def.name << "." << field.name;
            }
        }
    }
}

// googletest builds a new object per test, so each test starts with its own Fixture, and counts
// such as the 3 devices below start from nothing.
class Hardening : public ::testing::Test {
  protected:
    Fixture fx;
};

TEST_F(Hardening, DeviceRequestsAreLimitedPerUserAndOrganization) {
    std::string token = fx.sign_in(fx.user("driver").email);
    // Captures `token` by reference, so the assignment further down makes the same lambda send as
    // another user. A new key per request keeps the requests from naming the same device.
    auto request = [&] {
        return fx.call(
            "requestDeviceEnrollment",
            json::object{
                {"name", "Laptop"}, {"platform", "windows"}, {"publicKey", EcKey::generate().public_pem()}},
            token);
    };
    for (int i = 0; i < 3; ++i) ASSERT_EQ(request().status, 200);
    auto refused = request();
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(body_json(refused).at("error").at("message"),
              "You already have 3 device requests waiting for approval. Ask your System Owner to review them "
              "before requesting access for another device.");
    {
        auto tx = fx.services().store->read();
        EXPECT_EQ(tx->list_devices(fx.org_a()).size(), 3u);
    }
    // Other users of a full organization are stopped too; a decision makes room.
    {
        // Inserted directly, because through the callable one user stops at 3. 3 + 47 = 50 fills
        // the organization, with each of the 47 under a user id of its own; the maker then has
        // none waiting and is still refused.
        auto tx = fx.services().store->write();
        for (int i = 0; i < 47; ++i) {
            tx->insert_device(DeviceRecord{fx.org_a(), random_id(64), "n", "windows", "pending", "k", "r",
                                           "someone" + std::to_string(i), 1, 0});
        }
        tx->commit();
    }
    std::string maker = fx.sign_in(fx.user("maker").email);
    token = maker;
    EXPECT_NE(body_json(request()).at("error").at("message").as_string().find("Your organization has 50"),
              std::string::npos);
}

TEST_F(Hardening, RevokingADeviceOrDisablingAUserEndsTheirRefreshTokens) {
    auto refresh = [&](const std::string& token) {
        return fx.send("POST", "/securetoken.googleapis.com/v1/token",
                       "grant_type=refresh_token&refresh_token=" + token);
    };
    EcKey key = EcKey::generate();
    auto session = fx.enter(fx.user("switcher_driver"), key);
    std::string device_refresh = fx.last_refresh_token;
    ASSERT_EQ(refresh(device_refresh).status, 200);
    // The same user, signed in by password alone. This token belongs to no device session, so
    // revoking the device must leave it working, while disabling the user must end it.
    auto password = fx.send(
        "POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword",
        json::serialize(json::object{{"email", fx.user("switcher_driver").email}, {"password", kPassword}}));
    std::string password_refresh(body_json(password).at("refreshToken").as_string());

    auto owner = fx.enter(fx.user("system_owner"), EcKey::generate());
    auto revoked =
        fx.call("decideDeviceEnrollment",
                json::object{{"deviceId", session.device_id}, {"status", "revoked"}}, owner.id_token);
    ASSERT_EQ(revoked.status, 200);
    EXPECT_NE(refresh(device_refresh).body.find("INVALID_REFRESH_TOKEN"), std::string::npos);
    EXPECT_EQ(refresh(password_refresh).status, 200)
        << "a token of no device session is the user's, not the device's";

    disable_user(fx.services(), fx.user("switcher_driver").email);
    EXPECT_NE(refresh(password_refresh).body.find("INVALID_REFRESH_TOKEN"), std::string::npos);
    auto again = fx.send(
        "POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword",
        json::serialize(json::object{{"email", fx.user("switcher_driver").email}, {"password", kPassword}}));
    EXPECT_NE(again.body.find("USER_DISABLED"), std::string::npos);
    EXPECT_THROW(disable_user(fx.services(), "nobody@a.example"), AdminError);
}

TEST_F(Hardening, AnotherOrganizationsYardReadsExactlyLikeAnUnknownOne) {
    auto owner = fx.enter(fx.user("system_owner"), EcKey::generate());
    auto owner_b = fx.enter(fx.user("ownerB"), EcKey::generate());
    auto created =
        fx.call("createYard", json::object{{"name", "North"}, {"address", "1 Road"}}, owner_b.id_token);
    ASSERT_EQ(created.status, 200);
    std::string foreign(body_json(created).at("result").at("yardId").as_string());
    std::string root = "projects/trellik-local/databases/(default)/documents/yards/";
    auto read = [&](const std::string& id) {
        auto r =
            fx.send("POST", "/v1/projects/trellik-local/databases/(default)/documents:batchGet",
                    json::serialize(json::object{{"documents", json::array{root + id}}}), owner.id_token);
        std::string body = r.body;
        // Compare without the read time.
        body = body.substr(0, body.find("readTime"));
        return std::make_pair(r.status, body.substr(body.find(':') + 1));
    };
    auto [foreign_status, foreign_body] = read(foreign);
    auto [unknown_status, unknown_body] = read("unknownYardId000000000");
    EXPECT_EQ(foreign_status, 200);
    EXPECT_EQ(foreign_status, unknown_status);
    EXPECT_EQ(foreign_body.find("found"), std::string::npos);
    EXPECT_NE(foreign_body.find(foreign), std::string::npos);
}

TEST(Images, OnlyDrawableTypesWhoseBytesAgree) {
    EXPECT_EQ(sniff_image_type("\x89PNG\r\n\x1a\n...."), "image/png");
    EXPECT_EQ(sniff_image_type("\xff\xd8\xff\xe0"), "image/jpeg");
    EXPECT_EQ(sniff_image_type("GIF89a"), "image/gif");
    // The length of 16 is given because the literal holds NUL bytes, and a string_view made from
    // the bare literal would end at the first of them.
    EXPECT_EQ(sniff_image_type(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
    EXPECT_EQ(sniff_image_type("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "");
    EXPECT_EQ(sniff_image_type(""), "");
    EXPECT_EQ(drawable_image_type("IMAGE/PNG; x=y"), "image/png");
    EXPECT_EQ(drawable_image_type("image/jpg"), "image/jpeg");
    // A declared type has to match as a whole: a line break at the end is not trimmed off, and
    // SVG, which can carry script, is refused here as it is by its bytes above.
    for (const char* refused :
         {"image/svg+xml", "image/png\r\nX-Injected: yes", "image/png\n", "image/bmp", "text/html", ""}) {
        EXPECT_EQ(drawable_image_type(refused), "") << refused;
    }
}

// Replaces "/" alone, so "a/b" becomes "a%2Fb"; a name with another reserved character, such as
// "?" or "&", would go out as it is and must not be passed.
std::string percent_encode(std::string_view name) {
    std::string out;
    for (char c : name) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
}

TEST_F(Hardening, TheLayoutSaveCanSendAllThePositionsItsTableAllows) {
    const CallableDef* save = fx.services().calls->find("saveYardLayout");
    ASSERT_TRUE(save);
    size_t cap = 0;
    for (const auto& field : save->input)
        if (field.name == "positions") cap = field.max_length;
    ASSERT_EQ(cap, 10000u);
    // The largest layout the checks let through: ids of 128 characters, full-precision numbers.
    json::array positions;
    // Pads to exactly 128 characters: i = 7 gives 127 times "p" and then "7". The ids stay
    // different, since the digits at the end do.
    for (size_t i = 0; i < cap; ++i) {
        std::string id = std::to_string(i);
        id.insert(0, 128 - id.size(), 'p');
        // The minus signs and long fractions are there to make each number long as JSON text,
        // because it is the size of the body in bytes that has to fit the limit.
        positions.push_back(json::object{{"positionId", id},
                                         {"layoutX", -99999.12345678901},
                                         {"layoutY", -99999.12345678901},
                                         {"layoutWidth", 99999.123456789012},
                                         {"layoutHeight", 99999.123456789012},
                                         {"layoutRotation", -359.1234567890123}});
    }
    std::string body = json::serialize(json::object{
        {"data", json::object{{"yardId", std::string(128, 'y')}, {"positions", std::move(positions)}}}});
    const std::string base = "/trellik-local/us-central1/";
    // The body is not sent; its size is compared with the limit the server sets for this path. The
    // two checks after it show that another callable and an unknown name both get the configured
    // default, so the larger limit does not spread.
    EXPECT_LE(body.size(), body_limit_for(fx.services(), "POST", base + "saveYardLayout"));
    EXPECT_EQ(body_limit_for(fx.services(), "POST", base + "createCustomer"),
              fx.services().config.json_body_limit);
    EXPECT_EQ(body_limit_for(fx.services(), "POST", base + "noSuchCallable"),
              fx.services().config.json_body_limit);
}

TEST_F(Hardening, UploadsAreScreenedBeforeTheBodyAndCheckedAgainstTheirBytes) {
    auto owner = fx.enter(fx.user("system_owner"), EcKey::generate());
    auto created =
        fx.call("createYard", json::object{{"name", "South"}, {"address", "2 Road"}}, owner.id_token);
    std::string yard(body_json(created).at("result").at("yardId").as_string());
    std::string name = background_object_name(fx.org_a(), yard, "aerial");
    std::string target = "/v0/b/trellik-local.appspot.com/o?name=" + percent_encode(name);
    // Builds the head of an upload with no body, as it stands when screen_request() is asked. An
    // empty answer means the body may be read; a response means the upload is refused before that.
    auto head = [&](const std::string& token, const std::string& object) {
        HttpRequest request;
        request.method = "POST";
        request.target = "/v0/b/trellik-local.appspot.com/o?name=" + percent_encode(object);
        request.headers = {{"x-goog-upload-protocol", "multipart"}};
        if (!token.empty()) request.headers.emplace_back("authorization", "Firebase " + token);
        return screen_request(fx.services(), request);
    };
    EXPECT_FALSE(head(owner.id_token, name)) << "the owner's upload is read";
    EXPECT_EQ(head("", name)->status, 401);
    EXPECT_EQ(head(owner.id_token, background_object_name(fx.org_b(), yard, "aerial"))->status, 403);
    auto admin = fx.enter(fx.user("admin"), EcKey::generate());
    EXPECT_EQ(head(admin.id_token, name)->status, 403);

    // Two parts divided by the boundary "b": the JSON metadata, then the file. The declared type
    // goes into both. In the JSON a line break is escaped, in the part's own header it stands raw,
    // so the second case below tries both forms.
    auto upload = [&](const std::string& type, const std::string& bytes) {
        std::string body = "--b\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" +
                           json::serialize(json::object{{"name", name}, {"contentType", type}}) +
                           "\r\n--b\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n--b--";
        HttpRequest request;
        request.method = "POST";
        request.target = target;
        request.body = body;
        request.headers = {{"x-goog-upload-protocol", "multipart"},
                           {"content-type", "multipart/related; boundary=b"},
                           {"authorization", "Firebase " + owner.id_token}};
        return handle_request(fx.services(), request);
    };
    // The PNG signature and four other bytes. That it is accepted below shows that the check
    // compares the signature and does not decode the image.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
    EXPECT_EQ(upload("image/svg+xml", "<svg/>").status, 400);
    EXPECT_EQ(upload("image/png\r\nX-Injected: yes", png).status, 400);
    EXPECT_EQ(upload("image/jpeg", png).status, 400) << "the bytes are not a JPEG";
    ASSERT_EQ(upload("image/png", png).status, 200);
    auto media = fx.send("GET", "/v0/b/trellik-local.appspot.com/o/" + percent_encode(name) + "?alt=media",
                         "", owner.id_token, "Firebase");
    EXPECT_EQ(media.content_type, "image/png");
    EXPECT_EQ(media.body, png);
    bool sandboxed = false;
    for (const auto& [header, value] : media.headers) sandboxed |= header == "Content-Security-Policy";
    EXPECT_TRUE(sandboxed);
}

TEST(Store, FindsNamesWithoutCaseThroughTheIndexAsTheFallbackWould) {
    auto dir = std::filesystem::temp_directory_path() / ("trellik-store-" + random_id(8));
    std::filesystem::create_directories(dir);
    {
        auto store = open_sqlite_store((dir / "db").string());
        {
            // The write transaction ends with this inner block, before the reads below open
            // theirs; the outer block lets go of the store before its directory is removed.
            auto w = store->write();
            auto put = [&](const char* collection, const char* id, Map fields) {
                Document doc{collection, id, std::move(fields), 0, 0};
                w->put(doc);
            };
            // c1 and c2 differ in letter case alone and must both be found; c3 would match too,
            // but belongs to another organization and must not be.
            put("customers", "c1", Map{{"organizationId", "o"}, {"name", "Acme Ltd"}});
            put("customers", "c2", Map{{"organizationId", "o"}, {"name", "ACME LTD"}});
            put("customers", "c3", Map{{"organizationId", "other"}, {"name", "acme ltd"}});
            put("customers", "c4", Map{{"organizationId", "o"}, {"name", "Ünal"}});
            put("trailers", "t1", Map{{"organizationId", "o"}, {"unitNumber", "TR-7"}});
            put("yards", "y1", Map{{"organizationId", "o"}, {"name", "North"}});
            w->commit();
        }
        // `folded` has to be passed in lower case already; it is the stored text that gets folded
        // for the comparison.
        auto ids = [&](const char* collection, const char* field, const char* folded) {
            std::vector<std::string> out;
            for (auto& doc : store->read()->query_org_documents_where_folded(collection, "o", field, folded))
                out.push_back(doc.id);
            return out;
        };
        using Ids = std::vector<std::string>;
        EXPECT_EQ(ids("customers", "name", "acme ltd"), (Ids{"c1", "c2"}));
        // The folding leaves the "Ü" as it is, so a search must spell it as stored, and "ünal" on
        // the next line finds nothing.
        EXPECT_EQ(ids("customers", "name", "Ünal"), (Ids{"c4"})) << "only ASCII letters fold";
        EXPECT_EQ(ids("customers", "name", "ünal"), Ids{});
        EXPECT_EQ(ids("trailers", "unitNumber", "tr-7"), (Ids{"t1"}));
        EXPECT_EQ(ids("yards", "name", "north"), (Ids{"y1"})) << "unindexed: the fallback";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace trellik::test
