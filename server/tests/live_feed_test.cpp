// The organization change log and the live feed, in-process: sequence
// numbers per organization (strictly increasing, kept across a restart, none
// for a transaction that rolls back), the feed's refusals, and streams
// attached to a recording sink: only their own organization's changes, an end
// on revocation, resume after a pruned window, a subscriber that never reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "admin/admin.hpp"
#include "auth/devices.hpp"
#include "fixture.hpp"
#include "live/live_endpoint.hpp"
#include "live/live_feed.hpp"
#include "tools/clock.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

// Collects the log rows of one organization whose numbers come after `after`; that number itself
// is left out, so 0 gives the log from its start. Each call opens a new read transaction and so
// sees what was committed in the meantime. The largest log read through here has 120 rows, well
// under the 1000 asked for.
std::vector<ChangeRow> rows_after(Store& store, const std::string& org, int64_t after) {
    std::vector<ChangeRow> rows;
    store.read()->changes_after(org, after, 1000, [&](ChangeRow&& row) { rows.push_back(std::move(row)); });
    return rows;
}

// Writes one document in a transaction of its own, so each call adds exactly one number to the
// organization's log. The tests below count on that: 30 calls move the head by 30.
void put(Store& store, const std::string& org, const std::string& collection, const std::string& id) {
    auto tx = store.write();
    Document doc{collection, id, {{"organizationId", Value(org)}}, 0, 0};
    tx->put(doc);
    tx->commit();
}

// Organization A ends with three rows: 1 for T1, 2 for the mixed transaction, 3 for the write
// after reopening. B ends with two: 1 for writing T9 and 2 for removing it.
TEST(ChangeLog, SequencePerOrganizationStrictlyIncreasesAndSurvivesARestart) {
    TestDatabase db;
    {
        // This store lives in the inner block, so it is closed before the database is opened again
        // below.
        auto store = db.open();
        // An organization without changes has head 0, which makes its first change number 1.
        EXPECT_EQ(store->read()->change_head("A"), 0);
        put(*store, "A", "trailers", "T1");
        put(*store, "B", "trailers", "T9");
        {
            // One transaction over two organizations and a file: one row each.
            auto tx = store->write();
            Document a{"customers", "C1", {{"organizationId", Value("A")}}, 0, 0};
            Document b{"customers", "C2", {{"organizationId", Value("A")}}, 0, 0};
            tx->put(a);
            tx->put(b);
            // The removal names no organization. Its row has to land in the log of B, which the
            // stored T9 belongs to, although the rest of this transaction is A's.
            tx->remove("trailers", "T9");
            StoredObject image;
            // A file is logged under the collection name "storage" with its full object name as
            // the id, as the expected row below shows.
            image.name = "organizations/A/yards/Y/background/aerial.png";
            image.org = "A";
            image.content_type = "image/png";
            tx->put_object(image);
            tx->commit();
        }
        {
            // Leaves its block without a commit and is rolled back. Had it used up a number, A's
            // rows would read 1, 2, 4 further down.
            auto rolled_back = store->write();
            Document c{"customers", "C3", {{"organizationId", Value("A")}}, 0, 0};
            rolled_back->put(c);
        }
        {
            // Nothing of an organization: no row.
            auto tx = store->write();
            tx->set_meta("k", "v");
            tx->commit();
        }
    }
    auto store = db.open();  // as after a restart
    // T1 exists already: writing it again is a change like any other and takes the next number, 3,
    // rather than starting over at 1.
    put(*store, "A", "trailers", "T1");
    auto a = rows_after(*store, "A", 0);
    ASSERT_EQ(a.size(), 3u);
    // Rows must be 1, 2, 3 in that order, so this catches a repeated number as well as a hole.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].seq, int64_t(i + 1));
    // Ids of one collection are grouped in one entry, C1 and C2 together. T9 is absent, as that
    // part of the transaction belongs to B.
    EXPECT_EQ(a[1].changes_json,
              R"([{"collection":"customers","ids":["C1","C2"]},)"
              R"({"collection":"storage","ids":["organizations/A/yards/Y/background/aerial.png"]}])");
    auto b = rows_after(*store, "B", 0);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].changes_json, R"([{"collection":"trailers","ids":["T9"]}])");
    EXPECT_EQ(store->read()->change_head("A"), 3);
    // The bound is exclusive: after 2 leaves row 3 alone.
    EXPECT_EQ(rows_after(*store, "A", 2).size(), 1u);
}

// A number must become visible only once the ones before it are. If 6 could be read before 5, a
// reader would go on from 6 and never see 5. Six writers on two stores try to provoke this while a
// reader follows along.
TEST(ChangeLog, TwoInstancesWritingAtOnceNeverShareANumberAndReadersSeeNoGap) {
    TestDatabase db;
    auto one = db.open(), two = db.open();  // two stores on one database, as two instances
    constexpr int kThreads = 3, kWrites = 20;
    // Tells the reader to stop. It is cleared after the writers are joined, so the reader runs for
    // as long as anything is being written.
    std::atomic<bool> writing{true};
    std::atomic<int> gaps{0};
    // A reader that follows the log as the feed does: each read continues at the next number.
    std::thread reader([&] {
        int64_t last = 0;
        while (writing) {
            for (const auto& row : rows_after(*one, "A", last)) {
                // Compares with the number just before, across reads as well as within one: after
                // 4, a 6 counts as a gap even if 5 shows up later.
                if (row.seq != last + 1) ++gaps;
                last = row.seq;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 2 * kThreads; ++t) {
        writers.emplace_back([&, t] {
            // Odd threads write through one store and even ones through the other, three each, so
            // the numbering cannot lean on a lock inside a single store.
            Store& store = t % 2 ? *two : *one;
            for (int i = 0; i < kWrites; ++i) {
                // The whole transaction sits inside the retried function, so a new attempt begins
                // with a new transaction. The thread and loop numbers make each id unique, such as
                // "3-17".
                with_retries(
                    [&] { put(store, "A", "trailers", std::to_string(t) + "-" + std::to_string(i)); });
            }
        });
    }
    for (auto& w : writers) w.join();
    // Has to come before joining the reader, whose loop would otherwise never end.
    writing = false;
    reader.join();
    EXPECT_EQ(gaps.load(), 0);
    auto rows = rows_after(*two, "A", 0);
    // 2 * 3 * 20 = 120 writes give 120 rows. Together with the check below, the numbers are
    // exactly 1 to 120, none shared and none lost.
    ASSERT_EQ(rows.size(), size_t(2 * kThreads * kWrites));
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].seq, int64_t(i + 1));
}

// Records what the feed sends; `stalled` makes it look like a client that
// never reads.
class RecordingSink final : public StreamSink {
  public:
    // Accepts whatever it is given, even while stalled. The feed therefore learns of a slow client
    // through queued() and not through a failed send.
    bool send(std::string data) override {
        std::lock_guard lock(mutex_);
        text_ += data;
        changed_.notify_all();
        return true;
    }
    // While stalled it claims a backlog of 1 << 30, that is 1,073,741,824, without holding
    // anything back. Otherwise it looks like a client that has read everything.
    size_t queued() const override { return stalled ? size_t(1) << 30 : 0; }
    // The last text and the end mark are set under one lock, so a test woken by the end finds the
    // last line in text() already.
    void finish(std::string last) override {
        std::lock_guard lock(mutex_);
        text_ += last;
        ended_ = "finished";
        changed_.notify_all();
    }
    // Ends without a last line. The different mark lets a test tell a cut connection from an
    // orderly end.
    void abort() override {
        std::lock_guard lock(mutex_);
        ended_ = "aborted";
        changed_.notify_all();
    }
    // Waits up to 5 s for `piece` in what was sent (or for the end, when empty).
    bool wait_for(const std::string& piece) {
        std::unique_lock lock(mutex_);
        // Searches everything sent so far, so a piece that arrived before the call is found at
        // once. The result is false when the time runs out.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            return piece.empty() ? !ended_.empty() : text_.find(piece) != std::string::npos;
        });
    }
    // Returns a copy made under the lock, as the feed may go on appending while the test looks at
    // it.
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::string ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // Atomic because a test flips it while a stream is running and may be asking for queued().
    std::atomic<bool> stalled{false};

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    // Empty while the stream is open, then "finished" or "aborted". Guarded by mutex_, like text_.
    std::string ended_;
};

// Opens streams through the HTTP route and lets them write to recording sinks. `streams` is
// declared after `fx` and so is destroyed first: the streams are gone before the services they run
// on.
class LiveFeedTest : public ::testing::Test {
  protected:
    // A good answer carries a stream that has not been started; a refusal carries none.
    HttpResponse open(const std::string& token, const std::string& query = "") {
        return fx.send("GET", "/live/v1/changes" + query, "", token);
    }
    // Starts the stream on a new sink and keeps it in `streams`, so it outlives the response it
    // came with. If the request was refused, the failure is recorded and the returned sink stays
    // empty.
    std::shared_ptr<RecordingSink> subscribe(const std::string& token, const std::string& query = "") {
        auto response = open(token, query);
        EXPECT_EQ(response.status, 200) << response.body;
        auto sink = std::make_shared<RecordingSink>();
        if (response.stream) response.stream->start(sink);
        streams.push_back(response.stream);
        return sink;
    }
    // Goes through the callable, so the customer and its audit record are written in one
    // transaction and share one sequence number.
    std::string add_customer(const std::string& token, const std::string& name) {
        auto added = fx.call("createCustomer", json::object{{"name", name}}, token);
        EXPECT_EQ(added.status, 200) << added.body;
        return std::string(body_json(added).at("result").at("customerId").as_string());
    }
    int64_t head(const std::string& org) { return fx.services().store->read()->change_head(org); }

    Fixture fx;
    std::vector<std::shared_ptr<StreamBody>> streams;
};

// 401 stands for no valid sign-in, 403 for a sign-in without a device session, 400 for a position
// that cannot be used and 503 for a full instance.
TEST_F(LiveFeedTest, RefusesRequestsItCannotServe) {
    EcKey key = EcKey::generate();
    auto owner = fx.enter(fx.user("system_owner"), key);
    std::string password_only = fx.sign_in(fx.user("admin").email);
    // The head itself is a valid place to resume from; the number after it has not been given out
    // yet. With a head of 5, "?after=6" is refused.
    std::string future = "?after=" + std::to_string(head(fx.org_a()) + 1);
    const struct {
        const char* what;
        std::string token;
        std::string query;
        int status;
        const char* message;
    } cases[] = {
        {"no token", "", "", 401, "Sign in to continue."},
        {"a garbage token", "not-a-token", "", 401, "Sign in to continue."},
        {"no device session", password_only, "", 403, "Device access could not be verified."},
        {"a sequence number that is not a number", owner.id_token, "?after=abc", 400, "decimal number"},
        {"a negative sequence number", owner.id_token, "?after=-1", 400, "decimal number"},
        {"a sequence number ahead of the organization", owner.id_token, future, 400,
         "The change sequence number is ahead of this organization's changes."},
    };
    for (const auto& c : cases) {
        auto response = open(c.token, c.query);
        EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
        EXPECT_FALSE(response.stream) << c.what;
        EXPECT_NE(response.body.find(c.message), std::string::npos) << c.what << ": " << response.body;
    }

    // With room for nobody, even a request that is otherwise fine is turned away. It comes last
    // because the limit stays at 0 for the rest of the test.
    fx.services().live->set_max_subscribers(0);
    auto busy = open(owner.id_token);
    EXPECT_EQ(busy.status, 503);
    EXPECT_NE(busy.body.find("UNAVAILABLE"), std::string::npos);
}

// With a session limit of n and an account limit of 2n, the first session takes n streams and is
// refused one more. The second takes n, and then a third session that holds none is refused, which
// can only come from the account's limit.
TEST_F(LiveFeedTest, OneSessionAndOneAccountHoldOnlyAFewStreams) {
    EcKey first_key = EcKey::generate(), second_key = EcKey::generate(), third_key = EcKey::generate();
    auto owner = fx.user("system_owner");
    auto first = fx.enter(owner, first_key);
    auto second = fx.enter(owner, second_key);
    auto third = fx.enter(owner, third_key);
    auto other = fx.enter(fx.user("admin"), EcKey::generate());
    const size_t per_session = fx.services().live->settings().max_per_session;
    const size_t per_user = fx.services().live->settings().max_per_user;
    // The steps below need this: two full sessions must bring the account exactly to its limit.
    ASSERT_EQ(per_user, 2 * per_session);
    // Answers held, streams never started: each holds its slot until dropped.
    std::vector<HttpResponse> held;
    // An ASSERT in here leaves this function and not the test, so the steps after a failed fill
    // still run.
    auto fill = [&](const std::string& token, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            held.push_back(open(token));
            ASSERT_EQ(held.back().status, 200) << i << ": " << held.back().body;
        }
    };
    auto expect_refused = [&](const std::string& token, const char* what) {
        auto over = open(token);
        EXPECT_EQ(over.status, 429) << what << ": " << over.body;
        EXPECT_FALSE(over.stream) << what;
        EXPECT_NE(over.body.find("RESOURCE_EXHAUSTED"), std::string::npos) << what;
        bool retry_after = false;
        // The header has to hold a number of seconds above zero; std::stoi throws if it holds no
        // number at all.
        for (const auto& [name, value] : over.headers)
            retry_after |= name == "Retry-After" && std::stoi(value) > 0;
        EXPECT_TRUE(retry_after) << what;
    };
    fill(first.id_token, per_session);
    expect_refused(first.id_token, "a session over its share");
    fill(second.id_token, per_session);
    expect_refused(third.id_token, "a fresh session of an account at its limit");
    // The response is a temporary, dropped at the end of the statement, so it takes up no slot in
    // the checks that follow.
    EXPECT_EQ(open(other.id_token).status, 200) << "another account is not held back";
    // The first entry belongs to the first session, which was filled first. Dropping it takes the
    // account from 2n to 2n - 1 and the session from n to n - 1, so one more stream fits both
    // limits.
    held.erase(held.begin());  // one of the first session's streams goes away
    EXPECT_EQ(open(first.id_token).status, 200) << "its slot is free again";
    held.clear();
    // The instance's cap is the smaller of its own and the connections' share.
    fx.services().live->set_connection_share(1);
    held.push_back(open(first.id_token));
    EXPECT_EQ(held.back().status, 200);
    // 503 and not 429: this account holds nothing itself, it is the instance that has no place
    // left.
    EXPECT_EQ(open(other.id_token).status, 503);
    fx.services().live->set_connection_share(SIZE_MAX);
}

TEST_F(LiveFeedTest, StreamsItsOwnOrganizationsChangesOnlyAndEndsOnRevocation) {
    EcKey key_a = EcKey::generate(), key_b = EcKey::generate(), key_admin = EcKey::generate();
    auto owner_a = fx.enter(fx.user("system_owner"), key_a);
    auto owner_b = fx.enter(fx.user("ownerB"), key_b);
    auto admin = fx.enter(fx.user("admin"), key_admin);
    // Taken before anyone subscribes, so the hello line must carry this number and the new
    // customer's change the next one.
    int64_t before = head(fx.org_a());
    auto a = subscribe(admin.id_token);
    auto b = subscribe(owner_b.id_token);
    // Both streams must have said hello before the write, otherwise the change could fall before
    // their start and never be sent as one.
    ASSERT_TRUE(a->wait_for(R"({"type":"hello","seq":)" + std::to_string(before) + "}\n"));
    ASSERT_TRUE(b->wait_for(R"({"type":"hello")"));

    std::string customer = add_customer(owner_a.id_token, "Live Grain");
    EXPECT_TRUE(a->wait_for(R"({"type":"change","seq":)" + std::to_string(before + 1) +
                            R"(,"changes":[{"collection":"auditLogs","ids":[")"))
        << a->text();
    EXPECT_NE(a->text().find(R"({"collection":"customers","ids":[")" + customer + "\"]}"), std::string::npos);
    // The feed names collections and ids; the customer's name must be fetched by a read of its
    // own, where permissions apply.
    EXPECT_EQ(a->text().find("Live Grain"), std::string::npos) << "no record content on the feed";

    // The admin's device is revoked: the stream ends with a last line.
    decide_device(fx.services(), fx.org_a(), key_fingerprint(admin.device_id), "revoked");
    EXPECT_TRUE(a->wait_for(""));
    EXPECT_NE(a->text().find(R"({"type":"end","reason":"revoked"})"), std::string::npos) << a->text();

    // Looked at after A has received its change and its end, so a line leaking to B has had time
    // to arrive.
    EXPECT_EQ(b->text().find("change"), std::string::npos) << b->text();
    EXPECT_TRUE(b->ended().empty());
}

TEST_F(LiveFeedTest, EndsWhenTheIdTokenExpires) {
    EcKey key = EcKey::generate();
    auto owner = fx.enter(fx.user("system_owner"), key);
    auto feed = subscribe(owner.id_token);
    ASSERT_TRUE(feed->wait_for("hello"));
    // 3601 seconds in microseconds, one second over an hour. The product, 3,601,000,000, does not
    // fit in 32 bits, hence the LL.
    advance_clock(3601LL * 1000000);
    EXPECT_TRUE(feed->wait_for(""));
    EXPECT_NE(feed->text().find(R"({"type":"end","reason":"token-expired"})"), std::string::npos)
        << feed->text();
}

TEST_F(LiveFeedTest, ResumesFromASequenceNumberOrResetsWhenItIsNoLongerKept) {
    EcKey key = EcKey::generate();
    auto owner = fx.enter(fx.user("system_owner"), key);
    int64_t start = head(fx.org_a());
    add_customer(owner.id_token, "First");
    add_customer(owner.id_token, "Second");

    auto resumed = subscribe(owner.id_token, "?after=" + std::to_string(start));
    // The comma matters: a change line has more fields after its number, while the hello line
    // closes with a brace. Without it the hello, which carries the same number, would match too
    // early.
    EXPECT_TRUE(resumed->wait_for(R"("seq":)" + std::to_string(start + 2) + ","));
    std::string text = resumed->text();
    // Hello is the first thing sent and carries the present head, not the place the client asked
    // to resume from.
    EXPECT_EQ(text.find(R"({"type":"hello","seq":)" + std::to_string(start + 2) + "}\n"), 0u) << text;
    EXPECT_NE(text.find(R"("seq":)" + std::to_string(start + 1) + ","), std::string::npos) << text;
    EXPECT_EQ(text.find("reset"), std::string::npos);

    // A day later the rows are gone: the client re-reads everything.
    auto tx = fx.services().store->write();
    // The purge is handed a time one second past the kept window; the clock itself stays put, so
    // newly issued tokens work as usual.
    tx->purge_expired(now_us() + kChangesKeptMicros + 1000000);
    tx->commit();
    // That purge ended the device session too; a new one is opened.
    std::string reopened = fx.open_session(fx.sign_in(fx.user("system_owner").email), owner.device_id, key);
    auto reset = subscribe(reopened, "?after=" + std::to_string(start));
    // Hello and reset must follow each other directly and both carry the head, which is where the
    // client goes on after reading everything again.
    std::string expected = R"({"type":"hello","seq":)" + std::to_string(start + 2) + "}\n" +
                           R"({"type":"reset","seq":)" + std::to_string(start + 2) + "}\n";
    EXPECT_TRUE(reset->wait_for(expected)) << reset->text();
    // The head must be kept apart from the rows: worked out from what is left in the log, it would
    // have dropped and numbers would be given out twice.
    EXPECT_EQ(head(fx.org_a()), start + 2) << "the head outlives its rows";
}

// The change lines in `text`, by sequence number.
std::vector<int64_t> change_seqs(const std::string& text) {
    std::vector<int64_t> out;
    const std::string key = R"({"type":"change","seq":)";
    // Hello and reset lines have another type and are passed over. The order of the text is kept,
    // so a repeated or misplaced line shows up in the comparison.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        out.push_back(std::stoll(text.substr(at + key.size())));
    return out;
}

TEST_F(LiveFeedTest, SubscribersFarBehindCatchUpPageByPageWithNothingMissed) {
    EcKey key = EcKey::generate();
    auto owner = fx.enter(fx.user("system_owner"), key);
    // The feed is used directly here, without the HTTP route, so the listener's user and device
    // session have to be taken from the token by hand.
    auto claims = fx.services().tokens->verify_id_token(owner.id_token, now_seconds());
    ASSERT_TRUE(claims);
    int64_t start = head(fx.org_a());
    for (int i = 0; i < 30; ++i) put(*fx.services().store, fx.org_a(), "trailers", "T" + std::to_string(i));
    int64_t end = head(fx.org_a());
    ASSERT_EQ(end, start + 30);
    // A feed of its own that reads 4 rows at a time (and hears the store
    // only by polling), so catching up takes many reads and subscribers at
    // different places share them.
    LiveSettings small;
    // At 4 rows a read, the 30 rows behind take 8 reads: seven full ones for 28 and a last one for
    // 2.
    small.rows_per_read = 4;
    // Declared before the streams that refer to it, so it is destroyed after them.
    LiveFeed feed(fx.services(), small);
    std::vector<std::shared_ptr<RecordingSink>> sinks;
    std::vector<std::shared_ptr<LiveStream>> live;
    // These four are owed 30, 13, 1 and 0 rows.
    for (int64_t from : {start, start + 17, start + 29, end}) {
        LiveListener listener{fx.org_a(), claims->uid, claims->device_session, INT64_MAX};
        ASSERT_EQ(feed.reserve(listener), LiveFeed::Reservation::Granted);
        live.push_back(std::make_shared<LiveStream>(feed, listener, live_hello_line(end), from));
        sinks.push_back(std::make_shared<RecordingSink>());
        live.back()->start(sinks.back());
    }
    // Must list the same places in the same order as the loop above, since sinks are matched to
    // them by index.
    const int64_t froms[] = {start, start + 17, start + 29, end};
    for (size_t i = 0; i < sinks.size(); ++i) {
        if (froms[i] < end) {
            ASSERT_TRUE(sinks[i]->wait_for(R"("seq":)" + std::to_string(end) + ",")) << i;
        }
        std::vector<int64_t> expected;
        // For the one at start + 17 this is start + 18 up to start + 30, 13 numbers. Equality
        // rules out a missing, repeated or misplaced line.
        for (int64_t seq = froms[i] + 1; seq <= end; ++seq) expected.push_back(seq);
        EXPECT_EQ(change_seqs(sinks[i]->text()), expected) << i;
    }
    // Once caught up, all four have to follow new changes, including the one that had nothing to
    // catch up on.
    put(*fx.services().store, fx.org_a(), "trailers", "late");
    for (auto& sink : sinks) EXPECT_TRUE(sink->wait_for(R"("seq":)" + std::to_string(end + 1) + ","));
}

// A subscriber far behind reads from its own place: one opened at the head
// gets the newest change at once, not after the other has caught up.
TEST_F(LiveFeedTest, ASubscriberFarBehindHoldsNoOtherBack) {
    EcKey key = EcKey::generate();
    auto owner = fx.enter(fx.user("system_owner"), key);
    auto claims = fx.services().tokens->verify_id_token(owner.id_token, now_seconds());
    ASSERT_TRUE(claims);
    int64_t start = head(fx.org_a());
    for (int i = 0; i < 30; ++i) put(*fx.services().store, fx.org_a(), "trailers", "T" + std::to_string(i));
    int64_t end = head(fx.org_a());
    put(*fx.services().store, fx.org_a(), "trailers", "late");
    LiveSettings small;
    small.rows_per_read = 4;  // the one behind needs many reads
    LiveFeed feed(fx.services(), small);
    std::vector<std::shared_ptr<RecordingSink>> sinks;
    std::vector<std::shared_ptr<LiveStream>> live;
    // The first is owed 31 rows, eight reads of at most 4; the second is owed just the late one.
    for (int64_t from : {start, end}) {
        LiveListener listener{fx.org_a(), claims->uid, claims->device_session, INT64_MAX};
        ASSERT_EQ(feed.reserve(listener), LiveFeed::Reservation::Granted);
        live.push_back(std::make_shared<LiveStream>(feed, listener, live_hello_line(end), from));
        sinks.push_back(std::make_shared<RecordingSink>());
        live.back()->start(sinks.back());
    }
    ASSERT_TRUE(sinks[1]->wait_for(R"("seq":)" + std::to_string(end + 1) + ","));
    // Checked straight after the other got its line: the one behind must still be short of `end`
    // at this moment, or the two were served in step.
    EXPECT_EQ(sinks[0]->text().find(R"("seq":)" + std::to_string(end) + ","), std::string::npos)
        << "the one at the head waited for the one behind";
    EXPECT_TRUE(sinks[0]->wait_for(R"("seq":)" + std::to_string(end + 1) + ","));
    std::vector<int64_t> expected;
    for (int64_t seq = start + 1; seq <= end + 1; ++seq) expected.push_back(seq);
    EXPECT_EQ(change_seqs(sinks[0]->text()), expected);
}

TEST_F(LiveFeedTest, ASubscriberThatNeverReadsIsClosedAndOthersCarryOn) {
    EcKey key = EcKey::generate(), other = EcKey::generate();
    auto owner = fx.enter(fx.user("system_owner"), key);
    auto admin = fx.enter(fx.user("admin"), other);
    auto stalled = subscribe(owner.id_token);
    auto reading = subscribe(admin.id_token);
    ASSERT_TRUE(stalled->wait_for("hello"));
    ASSERT_TRUE(reading->wait_for("hello"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both caught up
    // Shortens the time a client that does not read is given, so that the close falls well within
    // the 5 seconds wait_for allows.
    fx.services().live->set_drain(std::chrono::milliseconds(200));
    stalled->stalled = true;
    add_customer(owner.id_token, "Backlog");
    EXPECT_TRUE(stalled->wait_for(""));
    // Cut off without a last line, which a client that never reads would not get anyway.
    EXPECT_EQ(stalled->ended(), "aborted");
    EXPECT_TRUE(reading->wait_for(R"("collection":"customers")"));
    EXPECT_TRUE(reading->ended().empty());
}

// A client slower than the organization gets no more change lines once its
// queue is full; when it has read what was queued it is told to reset from
// the head (what it skipped it re-reads), and goes on from there.
TEST_F(LiveFeedTest, ASubscriberThatFallsBehindIsToldToResetOnceItHasReadItsQueue) {
    EcKey key = EcKey::generate();
    auto owner = fx.enter(fx.user("system_owner"), key);
    auto slow = subscribe(owner.id_token);
    ASSERT_TRUE(slow->wait_for("hello"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // caught up
    slow->stalled = true;
    add_customer(owner.id_token, "Backlog");
    // This change is still handed over although the queue already reads as full. Waiting for it
    // makes sure that the next change is the one held back.
    ASSERT_TRUE(slow->wait_for(R"("seq":)" + std::to_string(head(fx.org_a())) + ","));
    add_customer(owner.id_token, "Skipped");
    int64_t skipped = head(fx.org_a());
    slow->stalled = false;  // it has read its queue
    std::string reset = R"({"type":"reset","seq":)" + std::to_string(skipped) + "}\n";
    EXPECT_TRUE(slow->wait_for(reset)) << slow->text();
    // Again the comma tells a change line from the reset line, which carries the same number
    // followed by a brace.
    EXPECT_EQ(slow->text().find(R"("seq":)" + std::to_string(skipped) + ","), std::string::npos)
        << "no change line behind a full queue";
    add_customer(owner.id_token, "After");
    EXPECT_TRUE(slow->wait_for(R"("seq":)" + std::to_string(skipped + 1) + ",")) << slow->text();
    EXPECT_TRUE(slow->ended().empty());
}

// An absent parameter is fine and gives no value, while "after=" with nothing behind it is
// refused. So are signs, exponents, hex and escapes, and so is 9999999999999999999, which is above
// the int64_t maximum of 9223372036854775807.
TEST(LiveFeedParams, AfterIsADecimalNumberOrAbsent) {
    const struct {
        const char* query;
        bool ok;
        std::optional<int64_t> value;
    } cases[] = {
        {"", true, std::nullopt},        {"after=0", true, 0},       {"after=42&x=1", true, 42},
        {"after=", false, std::nullopt}, {"after=1e3", false, {}},   {"after=+1", false, {}},
        {"after=0x10", false, {}},       {"after=1%200", false, {}}, {"after=9999999999999999999", false, {}},
    };
    for (const auto& c : cases) {
        auto after = parse_after(c.query);
        EXPECT_EQ(after.ok, c.ok) << c.query;
        EXPECT_EQ(after.value, c.value) << c.query;
    }
}

}  // namespace
}  // namespace trellik::test
