// Host configuration: the security policy header text, the validation of the
// build settings it is made from, and the start-up thread's stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host_config.h"
#include "large_stack_thread.h"
#include "security_policy.h"

namespace trellik {
namespace {

const BuildSettings kLocal{"http://127.0.0.1:8790", "trellik-local.firebaseapp.com", ""};

TEST(SecurityPolicy, RendersDirectivesInOrderWithHashesAppendedToScriptSrc) {
    HostConfig config = build_host_config(kLocal);
    std::vector<std::string> hashes{"'sha256-AAAA'", "'sha256-BBBB'"};
    EXPECT_EQ(render_content_security_policy(config.security_policy, hashes),
              "default-src 'self'; "
              "img-src 'self' data: blob:; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; "
              "connect-src 'self' trellik: https://*.googleapis.com https://*.cloudfunctions.net "
              "https://*.firebasestorage.app https://*.firebaseio.com http://127.0.0.1:8790; "
              "frame-src 'self' https://trellik-local.firebaseapp.com");
}

// An empty span must leave no trailing space after the last script-src source.
TEST(SecurityPolicy, WithoutHashesScriptSrcIsSelfOnly) {
    SecurityPolicy policy{{{"default-src", {"'self'"}}, {"script-src", {"'self'"}}}};
    EXPECT_EQ(render_content_security_policy(policy, {}), "default-src 'self'; script-src 'self'");
}

TEST(HostConfig, MainWindowAndIdentity) {
    HostConfig config = build_host_config(kLocal);
    EXPECT_EQ(config.identity.product_name, "Trellik");
    EXPECT_EQ(config.identity.version, "0.1.0");
    EXPECT_EQ(config.app_origin, "trellik://app");
    const WindowConfig& window = config.main_window;
    EXPECT_EQ(window.title, "Trellik");
    EXPECT_EQ(window.inner_width, 1280);
    EXPECT_EQ(window.inner_height, 900);
    // build_host_config does not set these three flags, so the values come from the member
    // defaults in WindowConfig.
    EXPECT_TRUE(window.resizable);
    EXPECT_FALSE(window.centered);
    EXPECT_FALSE(window.keyboard_zoom);
}

// Checks the values this test binary was compiled with, so a malformed build setting fails here as
// well as at program start.
TEST(HostConfig, CompiledSettingsAreValid) { EXPECT_NO_THROW(build_host_config(compiled_build_settings())); }

struct OriginCase {
    const char* origin;
    bool valid;
};

class BackendOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(BackendOrigin, IsAcceptedOnlyAsAPlainHttpOrigin) {
    const OriginCase& c = GetParam();
    BuildSettings settings{c.origin, kLocal.auth_domain, ""};
    if (c.valid) {
        EXPECT_NO_THROW(build_host_config(settings)) << c.origin;
    } else {
        EXPECT_THROW(build_host_config(settings), std::invalid_argument) << c.origin;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendOrigin,
    testing::Values(OriginCase{"http://127.0.0.1:8790", true}, OriginCase{"https://yard.example.com", true},
                    OriginCase{"http://localhost", true}, OriginCase{"http://[::1]:8790", true},
                    OriginCase{"https://api.example.com:65535", true}, OriginCase{"127.0.0.1:8790", false},
                    OriginCase{"ftp://example.com", false}, OriginCase{"http://", false},
                    OriginCase{"http://example.com/", false}, OriginCase{"http://example.com:0", false},
                    OriginCase{"http://example.com:65536", false}, OriginCase{"http://example.com:", false},
                    OriginCase{"http://example.com:80x", false},
                    // would add a directive or a source to the header
                    OriginCase{"http://a.com; script-src *", false}, OriginCase{"http://a.com *", false},
                    OriginCase{"http://a..com", false}, OriginCase{"http://[::1", false}));

TEST(HostConfig, WithoutABackendConnectSrcNamesNoneAndThePageGetsNone) {
    HostConfig config = build_host_config(BuildSettings{"", kLocal.auth_domain, ""});
    EXPECT_EQ(config.backend_origin, "");
    EXPECT_EQ(config.security_policy.directives[4].name, "connect-src");
    EXPECT_EQ(config.security_policy.directives[4].sources.back(), "https://*.firebaseio.com");
}

TEST(HostConfig, RejectsAuthDomainThatIsNotAHostName) {
    for (const char* domain :
         {"", "https://x.firebaseapp.com", "x.com; frame-src *", "x.com/path", ".x.com"}) {
        EXPECT_THROW(build_host_config(BuildSettings{kLocal.backend_origin, domain, ""}),
                     std::invalid_argument)
            << domain;
    }
}

TEST(LargeStackThread, RunsWorkOnAThreadWithTheRequestedStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    pthread_t caller = pthread_self();
    // The lambda writes the caller's locals without a lock. That works because run_on_large_stack
    // joins the thread before it returns, so the checks below see the finished values.
    bool started = run_on_large_stack(kConfigStackBytes, [&] {
        other_thread = !pthread_equal(caller, pthread_self());
        pthread_attr_t attr;
        // A failed ASSERT returns from the lambda alone, not from the test; stack then stays 0 and
        // the size check below fails too.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    EXPECT_TRUE(started);
    EXPECT_TRUE(other_thread);
    // At least, not exactly: the system may give the thread more than was asked for.
    EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);
}

TEST(LargeStackThread, ReportsAThreadThatCannotStartWithoutRunningTheWork) {
    bool ran = false;
    // One byte makes pthread_attr_setstacksize fail, so pthread_create is not reached and the
    // result stays false.
    EXPECT_FALSE(run_on_large_stack(1, [&] { ran = true; }));  // below the system's minimum stack
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace trellik
