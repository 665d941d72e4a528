// Everything a request handler needs, built once at start-up: settings, the
// store, the token signer, the sign-in limiter and the hashing pool. Shared by all threads;
// each member is safe for concurrent use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "auth/accounts.hpp"
#include "auth/hashing_pool.hpp"
#include "auth/sign_in_limiter.hpp"
#include "auth/tokens.hpp"
#include "store/store.hpp"

namespace trellik {

struct ServerConfig {
    std::string data_dir;
    // Empty: the SQLite database in the data folder. Otherwise a postgresql://
    // URL of a database shared by every instance.
    std::string database;
    std::string project_id = "trellik-local";
    std::vector<std::string> allowed_origins{"trellik://app"};
    size_t json_body_limit = 1 << 20;
    // Images must stay below 10 MiB; the limit leaves room for the multipart frame.
    size_t image_limit = 10 << 20;
    size_t upload_body_limit = (10 << 20) + (64 << 10);
    int64_t device_session_seconds = int64_t{12} * 3600;
    int64_t challenge_seconds = 120;
    // Live change feed subscribers at once on this instance; more get 503.
    size_t live_max_subscribers = 1000;
};

class CallRegistry;
class LiveFeed;
class PageFiles;

struct Services {
    ServerConfig config;
    std::unique_ptr<Store> store;
    std::unique_ptr<Tokens> tokens;
    SignInLimiter limiter;
    // Password checks of sign-ins run here, off the I/O threads.
    std::unique_ptr<HashingPool> hashing;
    std::unique_ptr<CallRegistry> calls;
    // The live change feed; woken by the store's commits.
    std::unique_ptr<LiveFeed> live;
    // The page for tablets under /app/ (serve --page); null when not served.
    std::shared_ptr<const PageFiles> page;

    // Opens (creating if needed) the data folder, its database and its key.
    static std::unique_ptr<Services> open(ServerConfig config);
    ~Services();
};

}  // namespace trellik
