// The live change feed: subscribers per organization, each streaming the
// organization's change log (store/change_log.hpp) from a sequence number.
// One thread serves every subscriber of this instance: a local commit wakes
// it for the organizations it changed, and while anyone listens it also polls
// the store every 200 ms for rows that other instances (or the command line)
// committed. Lines go to each subscriber's connection, whose queue is
// bounded: a subscriber that is catching up gets more rows only as its queue
// drains. Live subscribers share one read from the position of the slowest
// of them; each one catching up reads from its own position, so no stream
// waits behind another. A live subscriber whose queue passes the limit, or
// that falls too far behind the head, gets no more rows until it has read
// what is queued and is then told to reset (re-read everything) from the
// head; one that does not read at all is closed. Each subscriber's account, device and session are checked
// again every 2 s and at once after a change to `devices` or `users`, so a
// revocation ends the stream within a second.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/message.hpp"
#include "store/change_log.hpp"

namespace trellik {

struct Services;

struct LiveSettings {
    size_t max_subscribers = 1000;            // per instance; more are refused (503)
    size_t max_per_session = 4;               // streams of one device session; more are refused (429)
    size_t max_per_user = 8;                  // streams of one account, over all its sessions (429)
    size_t queue_limit = 256 * 1024;          // a live subscriber queued past this gets no more rows
    size_t low_water = 64 * 1024;             // a catching-up subscriber gets rows only below this
    size_t rows_per_read = 512;               // rows read at a time per organization
    int64_t max_lag_rows = 4096;              // a live subscriber further behind the head is reset
    std::chrono::milliseconds drain{30000};   // one that does not drain its queue in this long is closed
    std::chrono::milliseconds poll{200};      // the store is looked at this often while anyone listens
    std::chrono::milliseconds ping{15000};    // a ping after this long without a line
    std::chrono::milliseconds recheck{2000};  // account, device and session checked this often
};

// The feed's lines, one JSON object each with its newline.
std::string live_hello_line(int64_t seq);
std::string live_reset_line(int64_t seq);
std::string live_change_line(const ChangeRow& row);
std::string live_ping_line();
std::string live_end_line(std::string_view reason);

// Who listens, from a verified token and an open device session.
struct LiveListener {
    std::string org;
    std::string uid;
    std::string device_session;
    int64_t token_expires_s = 0;
};

class LiveFeed;

// One subscriber's stream: the body of its HTTP answer. It holds a slot of
// the subscriber cap from creation until it is gone.
class LiveStream final : public StreamBody, public std::enable_shared_from_this<LiveStream> {
  public:
    LiveStream(LiveFeed& feed, LiveListener listener, std::string first_lines, int64_t from_seq);
    ~LiveStream() override;
    void start(std::shared_ptr<StreamSink> sink) override;
    void cancel() override { cancelled_ = true; }

  private:
    friend class LiveFeed;
    LiveFeed& feed_;
    LiveListener listener_;
    std::string first_lines_;
    std::shared_ptr<StreamSink> sink_;
    std::atomic<bool> cancelled_{false};
    // Touched by the feed's thread only, once started.
    int64_t last_seq_;
    bool caught_up_ = false;
    bool behind_ = false;  // past the queue limit: rows resume with a reset once it drains
    std::chrono::steady_clock::time_point behind_since_;
    std::chrono::steady_clock::time_point last_sent_;
};

class LiveFeed {
  public:
    LiveFeed(Services& services, LiveSettings settings = {});
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    const LiveSettings& settings() const { return settings_; }
    void set_max_subscribers(size_t n) { settings_.max_subscribers = n; }
    void set_drain(std::chrono::milliseconds d) { settings_.drain = d; }
    // One device session may hold half of an account's streams (at least one).
    void set_max_per_user(size_t n) {
        settings_.max_per_user = n;
        settings_.max_per_session = std::max<size_t>(1, n / 2);
    }
    // The listener's share of its connection slots that streams may hold, so
    // that reads and callables always find a slot; the cap is the smaller.
    void set_connection_share(size_t n) { connection_share_ = n; }
    size_t max_subscribers() const { return std::min(settings_.max_subscribers, connection_share_.load()); }

    enum class Reservation { Granted, CallerAtLimit, Full };
    // A slot under the caps of the instance, the account and the device
    // session; the LiveStream made for the listener gives it back.
    Reservation reserve(const LiveListener& listener);
    void release(const LiveListener& listener);
    size_t subscribers() const { return slots_.load(); }

    // After a local commit: these organizations changed.
    void wake(const std::vector<std::string>& organizations);
    // Ends every stream with "shutdown" and refuses new ones.
    void stop();
    bool stopping() const { return stopping_.load(); }

  private:
    friend class LiveStream;
    void add(std::shared_ptr<LiveStream> stream);
    void run();
    void serve_organization(const std::string& org, std::vector<std::shared_ptr<LiveStream>>& streams,
                            bool check_all, std::chrono::steady_clock::time_point now);
    void send(LiveStream& stream, std::string line, std::chrono::steady_clock::time_point now);

    Services& services_;
    LiveSettings settings_;
    std::atomic<size_t> slots_{0};
    std::atomic<size_t> connection_share_{SIZE_MAX};
    std::mutex counts_mutex_;
    std::unordered_map<std::string, size_t> per_user_;     // guarded by counts_mutex_
    std::unordered_map<std::string, size_t> per_session_;  // guarded by counts_mutex_
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<LiveStream>> added_;  // guarded by mutex_
    std::set<std::string, std::less<>> woken_;        // guarded by mutex_
    bool quit_ = false;                               // guarded by mutex_
    std::thread thread_;                              // started with the first subscriber
};

}  // namespace trellik
