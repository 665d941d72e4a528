// GET /live/v1/changes?after=<seq>: the organization's change feed as a
// stream of NDJSON lines (live/live_feed.hpp). The same checks as a company
// read come first; a refusal is an ordinary answer in the SDK's error shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "services.hpp"

namespace trellik {

inline constexpr std::string_view kLiveChangesPath = "/live/v1/changes";

// The `after` parameter: absent (nullopt in `value`), a decimal number, or
// malformed (false).
struct AfterParam {
    bool ok = true;
    std::optional<int64_t> value;
};
AfterParam parse_after(std::string_view query);

HttpResponse handle_live_changes(Services& services, const HttpRequest& request);

}  // namespace trellik
