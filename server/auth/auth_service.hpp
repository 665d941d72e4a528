// The sign-in service: the identity toolkit and secure token endpoints of
// the auth SDK (password and custom-token sign-in, account lookup, token
// refresh). Answers carry every field the SDK needs; errors use its shape
// ({"error":{"message":CODE}}) so the page sees the usual auth/… codes.
#pragma once

#include <string_view>

#include "http/message.hpp"
#include "services.hpp"

namespace trellik {

// path is the request path without query.
HttpResponse handle_auth(Services& services, const HttpRequest& request, std::string_view path);

// Password sign-ins and the callables that hash passwords, which the
// listener runs on services.hashing, and the answer when that pool's queue
// is full.
bool needs_hashing_pool(const HttpRequest& request);
HttpResponse sign_in_busy(const HttpRequest& request);

// Mints an ID token and a stored refresh token for `uid` (used by sign-in).
struct SignInTokens {
    std::string id_token;
    std::string refresh_token;
};
SignInTokens open_sign_in(Services& services, Tx& tx, std::string_view uid, std::string_view email,
                          std::string_view device_session, std::string_view provider);

}  // namespace trellik
