// Which URIs count as the app origin and which navigations are followed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_origin.h"

namespace trellik::shell {
namespace {

// Feeds lists of URIs to two predicates: is_app_uri, which must tell the exact app origin from
// lookalikes, and is_navigation_allowed, which also takes the list of frame origins. The loops
// stream the URI into the failure message, so a bad entry is named and the rest still run.
TEST(AppOrigin, AcceptsOnlyTheExactOrigin) {
    for (const char* uri : {"trellik://app", "trellik://app/", "trellik://app/index.html",
                            "trellik://app/assets/x.js?v=1", "trellik://app#top", "trellik://app?x"}) {
        EXPECT_TRUE(is_app_uri(uri)) << uri;
    }
    // A plain prefix match would wrongly accept the apps, app:1 and app@evil entries; after the
    // host only the end, a slash, a query or a fragment may follow.
    for (const char* uri : {"", "trellik://", "trellik://apps/", "trellik://app.example.com/",
                            "trellik://app:1/", "trellik://app@evil/", "trellik://other/", "http://app/",
                            "https://trellik://app/", "about:blank", "data:text/html,trellik://app/"}) {
        EXPECT_FALSE(is_app_uri(uri)) << uri;
    }
}

TEST(AppOrigin, FollowsNavigationsOnlyToTheAppOrFramePolicyOrigins) {
    std::vector<std::string> frames{"https://trellik-local.firebaseapp.com"};
    for (const char* uri : {"trellik://app/reports", "about:blank", "about:srcdoc", "blob:trellik://app/5d1c",
                            "https://trellik-local.firebaseapp.com/__/auth/iframe?x=1"}) {
        EXPECT_TRUE(is_navigation_allowed(uri, frames)) << uri;
    }
    // Among these are near misses: the frame host with another domain appended, the same host over
    // http, and blob URIs whose inner origin is not the app's.
    for (const char* uri :
         {"https://example.com/", "http://127.0.0.1:8790/", "file:///etc/passwd", "data:text/html,<p>x</p>",
          "javascript:alert(1)", "about:config", "https://trellik-local.firebaseapp.com.evil.com/",
          "http://trellik-local.firebaseapp.com/", "blob:https://example.com/5d1c",
          "blob:trellik://app.evil/5d1c"}) {
        EXPECT_FALSE(is_navigation_allowed(uri, frames)) << uri;
    }
}

}  // namespace
}  // namespace trellik::shell
