/*
 * Sends organizations' changes to their open streams from a single background thread. A stream's
 * life runs from reserve, through its construction and start, which hands it to the feed with add,
 * to its destructor, which releases the slot. The thread's loop in run groups streams by
 * organization and calls serve_organization for each group, which reads the store once for the
 * streams that are up to date and separately for those still catching up. Other threads reach the
 * loop only through the added and woken sets and the quit flag, under mutex_, while the slot
 * counts have a lock of their own.
 */
#include "live/live_feed.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "auth/caller.hpp"
#include "services.hpp"
#include "tools/clock.hpp"
#include "tools/log.hpp"

namespace trellik {

std::string live_hello_line(int64_t seq) { return R"({"type":"hello","seq":)" + std::to_string(seq) + "}\n"; }
std::string live_reset_line(int64_t seq) { return R"({"type":"reset","seq":)" + std::to_string(seq) + "}\n"; }
// The row's changes_json goes in as it is, so it must already be valid JSON without a raw line
// break, or it would split the NDJSON line.
std::string live_change_line(const ChangeRow& row) {
    return R"({"type":"change","seq":)" + std::to_string(row.seq) + R"(,"changes":)" + row.changes_json +
           "}\n";
}
std::string live_ping_line() { return "{\"type\":\"ping\"}\n"; }
// The reason is not escaped, so it must be a plain word such as "shutdown" or "revoked".
std::string live_end_line(std::string_view reason) {
    return R"({"type":"end","reason":")" + std::string(reason) + "\"}\n";
}

namespace {

using Clock = std::chrono::steady_clock;

// The same checks as a company read, made again while the stream runs.
bool still_allowed(Tx& tx, const LiveListener& listener) {
    // A listener without a device session is refused before the store is asked.
    if (listener.device_session.empty()) return false;
    CallerRecords records = tx.caller_records(listener.uid, listener.device_session);
    if (!records.account || records.account->disabled || !records.profile) return false;
    auto fields = decode_fields(records.profile->fields_json);
    // An account moved to another organization loses the stream it opened for the old one.
    if (!fields || text_field(*fields, "organizationId") != listener.org) return false;
    return session_is_open(records, listener.uid, listener.org, now_us());
}

// Our own JSON: who may read what can change with these collections.
bool touches_access(const ChangeRow& row) {
    // This is a plain text search, so it depends on the JSON being written without a space after
    // the colon. A match only triggers a fresh access check; it does not end a stream by itself.
    return row.changes_json.find(R"("collection":"devices")") != std::string::npos ||
           row.changes_json.find(R"("collection":"users")") != std::string::npos;
}

}  // namespace

// Expects that reserve has already granted a slot for this same listener, since the destructor
// gives one back unconditionally.
LiveStream::LiveStream(LiveFeed& feed, LiveListener listener, std::string first_lines, int64_t from_seq)
    : feed_(feed),
      listener_(std::move(listener)),
      first_lines_(std::move(first_lines)),
      last_seq_(from_seq) {}

LiveStream::~LiveStream() { feed_.release(listener_); }

// The opening lines go out before add, because from then on the feed's thread may send too, and
// the hello must come first. The stream must be owned by a shared_ptr, as the feed takes a share
// of it.
void LiveStream::start(std::shared_ptr<StreamSink> sink) {
    sink_ = std::move(sink);
    sink_->send(std::move(first_lines_));
    last_sent_ = Clock::now();
    if (feed_.stopping()) return sink_->finish(live_end_line("shutdown"));
    feed_.add(shared_from_this());
}

LiveFeed::LiveFeed(Services& services, LiveSettings settings) : services_(services), settings_(settings) {}

// Joins the thread before the members it uses are destroyed. After stop the thread is no longer
// joinable, so running both is fine.
LiveFeed::~LiveFeed() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Checks the total and both per-caller limits and takes the slot under one lock, so two requests
// cannot both get the last one. While the feed is stopping it answers Full.
LiveFeed::Reservation LiveFeed::reserve(const LiveListener& listener) {
    std::lock_guard lock(counts_mutex_);
    if (stopping_ || slots_.load() >= max_subscribers()) return Reservation::Full;
    size_t& user = per_user_[listener.uid];
    size_t& session = per_session_[listener.device_session];
    if (user >= settings_.max_per_user || session >= settings_.max_per_session) {
        // Looking up a count creates it at zero, so a refusal removes such entries again;
        // otherwise refused callers would leave them behind.
        if (user == 0) per_user_.erase(listener.uid);
        if (session == 0) per_session_.erase(listener.device_session);
        return Reservation::CallerAtLimit;
    }
    ++user;
    ++session;
    ++slots_;
    return Reservation::Granted;
}

void LiveFeed::release(const LiveListener& listener) {
    std::lock_guard lock(counts_mutex_);
    // An entry is erased when its count reaches zero, which keeps the maps as small as the set of
    // listeners with open streams.
    auto drop = [](auto& counts, const std::string& key) {
        auto it = counts.find(key);
        if (it != counts.end() && --it->second == 0) counts.erase(it);
    };
    drop(per_user_, listener.uid);
    drop(per_session_, listener.device_session);
    --slots_;
}

// Cuts the thread's wait short after changes. With no thread running there is nobody to wake, and
// the names are not collected.
void LiveFeed::wake(const std::vector<std::string>& organizations) {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        for (const auto& org : organizations) woken_.insert(org);
    }
    wake_.notify_all();
}

void LiveFeed::add(std::shared_ptr<LiveStream> stream) {
    {
        std::lock_guard lock(mutex_);
        added_.push_back(std::move(stream));
        // The thread starts with the first stream, so a server without live listeners runs none.
        // Once quit_ is set, no new one is started.
        if (!thread_.joinable() && !quit_) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

// Sets stopping_ first, so that new reservations are refused and newly started streams end at
// once, then waits for the thread to send its last lines.
void LiveFeed::stop() {
    stopping_ = true;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LiveFeed::send(LiveStream& stream, std::string line, Clock::time_point now) {
    stream.sink_->send(std::move(line));
    stream.last_sent_ = now;
}

// The grouping and the times of the last access checks are local to this thread and need no lock.
// mutex_ is held only while waiting and while taking over what others queued.
void LiveFeed::run() {
    std::map<std::string, std::vector<std::shared_ptr<LiveStream>>, std::less<>> by_org;
    std::map<std::string, Clock::time_point, std::less<>> last_check;
    std::unique_lock lock(mutex_);
    while (!quit_) {
        auto ready = [&] { return quit_ || !added_.empty() || !woken_.empty(); };
        if (by_org.empty()) {
            wake_.wait(lock, ready);
        } else {
            // The timeout makes the loop look at the store even when nobody called wake. With no
            // streams, the wait above has no timeout.
            wake_.wait_for(lock, settings_.poll, ready);
        }
        if (quit_) break;
        auto added = std::move(added_);
        added_.clear();
        // The names are dropped unused: each round serves all the organizations with streams, so
        // being woken only makes the round come sooner.
        woken_.clear();
        // The store is read and lines are sent without the lock, so wake and add do not wait for a
        // round to finish.
        lock.unlock();
        for (auto& stream : added) {
            auto& org = stream->listener_.org;
            by_org[org].push_back(std::move(stream));
        }
        auto now = Clock::now();
        for (auto it = by_org.begin(); it != by_org.end();) {
            auto& [org, streams] = *it;
            auto checked = last_check.find(org);
            bool check_all = checked == last_check.end() || now - checked->second >= settings_.recheck;
            try {
                serve_organization(org, streams, check_all, now);
                // Recorded only when the pass succeeded, so a full check cut short by an exception
                // is due again in the next round.
                if (check_all) last_check[org] = now;
            } catch (const StoreUnavailable&) {
                // The database is away: streams stay open and catch up once it is back.
            } catch (const std::exception& e) {
                log::error(std::string("live feed failed: ") + e.what());
            }
            if (streams.empty()) {
                // Here `org` refers to the key inside by_org, so it must be used before that entry
                // is erased.
                last_check.erase(org);
                it = by_org.erase(it);
            } else {
                ++it;
            }
        }
        lock.lock();
    }
    // Either way out of the loop leaves the lock held. Streams that arrived since the last round
    // are picked up here, so they get the shutdown line as well.
    auto added = std::move(added_);
    lock.unlock();
    for (auto& stream : added) by_org[stream->listener_.org].push_back(std::move(stream));
    for (auto& [org, streams] : by_org) {
        for (auto& stream : streams) {
            if (!stream->cancelled_) stream->sink_->finish(live_end_line("shutdown"));
        }
    }
}

void LiveFeed::serve_organization(const std::string& org, std::vector<std::shared_ptr<LiveStream>>& streams,
                                  bool check_all, Clock::time_point now) {
    std::erase_if(streams, [](const auto& s) { return s->cancelled_.load(); });
    if (streams.empty()) return;
    auto tx = services_.store->read();
    int64_t head = tx->change_head(org);

    // Live streams share one read, from the slowest live position; each
    // stream catching up reads from its own position, and only while its
    // queue is short. A live stream too far behind is reset, not read for.
    auto far_behind = [&](const LiveStream& s) { return head - s.last_seq_ > settings_.max_lag_rows; };
    // INT64_MAX means that no live stream needs rows. With a head of 120 and live streams at 110
    // and 117, the shared read starts after 110, and the second stream skips the rows up to 117
    // further down.
    int64_t live_from = INT64_MAX;
    for (const auto& s : streams) {
        if (s->caught_up_ && !s->behind_ && s->last_seq_ < head && !far_behind(*s))
            live_from = std::min(live_from, s->last_seq_);
    }
    auto read_from = [&](int64_t from) {
        std::vector<ChangeRow> rows;
        tx->changes_after(org, from, settings_.rows_per_read,
                          [&](ChangeRow&& row) { rows.push_back(std::move(row)); });
        return rows;
    };
    std::vector<ChangeRow> live_rows;
    if (live_from != INT64_MAX) live_rows = read_from(live_from);
    // Each live row's line is made once for every stream that gets it.
    std::vector<std::string> live_lines;
    live_lines.reserve(live_rows.size());
    for (const auto& row : live_rows) live_lines.push_back(live_change_line(row));
    std::map<const LiveStream*, std::vector<ChangeRow>> own_rows;
    for (const auto& s : streams) {
        if (!s->caught_up_ && s->last_seq_ < head && s->sink_->queued() < settings_.low_water)
            own_rows.emplace(s.get(), read_from(s->last_seq_));
    }
    // The rows are searched before any of them is sent, so a change to users or devices leads to a
    // check of every stream here before that change goes out.
    bool check = check_all || std::any_of(live_rows.begin(), live_rows.end(), touches_access);
    for (const auto& [s, rows] : own_rows)
        check = check || std::any_of(rows.begin(), rows.end(), touches_access);

    // Who may no longer listen hears nothing more, not even the ids of what changed.
    std::vector<LiveStream*> gone;
    auto is_gone = [&](const LiveStream* s) { return std::find(gone.begin(), gone.end(), s) != gone.end(); };
    int64_t now_s = now_seconds();
    // Ended streams are only noted in `gone` and removed at the end, since the loops below still
    // walk the same vector. A stream that fails the access check is told "revoked" even if its
    // token has expired too.
    for (const auto& s : streams) {
        if (check && !still_allowed(*tx, s->listener_)) {
            s->sink_->finish(live_end_line("revoked"));
            gone.push_back(s.get());
        } else if (now_s >= s->listener_.token_expires_s) {
            s->sink_->finish(live_end_line("token-expired"));
            gone.push_back(s.get());
        }
    }

    // Moves the stream to the head and makes it live again, whatever state it was in. The client
    // has to load the current data itself, as the skipped rows are not sent.
    auto reset_to_head = [&](LiveStream& s) {
        send(s, live_reset_line(head), now);
        s.last_seq_ = head;
        s.caught_up_ = true;
        s.behind_ = false;
    };
    for (const auto& s : streams) {
        if (is_gone(s.get())) continue;
        if (s->behind_) {
            if (s->sink_->queued() < settings_.low_water) {
                reset_to_head(*s);  // it read what was queued; what it skipped it re-reads
            } else if (now - s->behind_since_ >= settings_.drain) {
                // It reads nothing: a last line would only wait behind the rest.
                s->sink_->abort();
                gone.push_back(s.get());
            }
            continue;
        }
        if (s->last_seq_ >= head) {
            s->caught_up_ = true;
            continue;
        }
        if (s->caught_up_ && far_behind(*s)) {
            reset_to_head(*s);
            continue;
        }
        const std::vector<ChangeRow>* rows = &live_rows;
        if (!s->caught_up_) {
            auto own = own_rows.find(s.get());
            if (own == own_rows.end()) continue;  // its queue is still long
            rows = &own->second;
        }
        auto next = std::upper_bound(rows->begin(), rows->end(), s->last_seq_,
                                     [](int64_t seq, const ChangeRow& row) { return seq < row.seq; });
        // A shared read returns a limited number of rows from the slowest position, so it can end
        // before a faster stream's place. That stream misses nothing and waits for a later round,
        // instead of being taken for one with a gap.
        if (next == rows->end() && !rows->empty() && rows->back().seq <= s->last_seq_)
            continue;  // past this read
        // Sequence numbers must follow one another without a hole. At position 40, a next row of
        // 41 is sent, but 42 means that 41 is gone. An empty read below the head counts as a gap
        // too.
        if (next == rows->end() || next->seq != s->last_seq_ + 1) {
            // What it missed is no longer kept: it re-reads everything from here.
            reset_to_head(*s);
            continue;
        }
        // The lines go to the connection in one piece.
        std::string lines;
        size_t queued_before = s->sink_->queued();
        for (; next != rows->end(); ++next) {
            if (rows == &live_rows) {
                lines += live_lines[size_t(next - rows->begin())];
            } else {
                lines += live_change_line(*next);
            }
            s->last_seq_ = next->seq;
            size_t queued = queued_before + lines.size();
            // The line that crosses the limit is still sent, and then the stream is marked as
            // behind. It gets no more changes until its queue is below low_water, when it is
            // reset, or until `drain` has passed, when it is aborted.
            if (s->caught_up_ && queued > settings_.queue_limit) {
                s->behind_ = true;
                s->behind_since_ = now;
                break;
            }
            // A stream catching up just pauses here and reads on from last_seq_ in a later round,
            // once its queue is short again.
            if (!s->caught_up_ && queued >= settings_.low_water) break;
        }
        if (!lines.empty()) send(*s, std::move(lines), now);
        if (!s->behind_ && s->last_seq_ >= head) s->caught_up_ = true;
    }

    for (const auto& s : streams) {
        // A stream that was sent something this round has last_sent_ equal to `now`, so only quiet
        // ones get a ping.
        if (!is_gone(s.get()) && now - s->last_sent_ >= settings_.ping) send(*s, live_ping_line(), now);
    }
    std::erase_if(streams, [&](const auto& s) { return is_gone(s.get()); });
}

}  // namespace trellik
