// The dispatcher of the program's own native commands: the shell hands it
// every page call addressed to the program, and it answers with a success
// text, an error text, or "not handled" for names it does not know (the shell
// then rejects the call with its own "not found" text).
//
// Commands:
//   enrollment_public_key      arguments ignored; the device public key PEM
//   sign_enrollment_challenge  {"message": string}; the enrollment signature
//
// Names are compared exactly and case-sensitively. Arguments are decoded
// before a command runs: a missing or mistyped `message` is refused without
// touching the key store, so it never creates a key.
#pragma once

#include <string>
#include <string_view>

#include "device_key/key_store.h"

namespace trellik {

struct CommandAnswer {
    enum class Kind { ok, error, not_found };
    Kind kind;
    std::string text;
};

// command: exact, case-sensitive name; args_json: the argument object as JSON text.
CommandAnswer dispatch_command(std::string_view command, std::string_view args_json);
// Same, with an injected key store (tests).
CommandAnswer dispatch_command(std::string_view command, std::string_view args_json,
                               device_key::KeyStore& store);

}  // namespace trellik
