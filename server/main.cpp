// trellik-server: the command line. `serve` runs the backend; the other
// commands administer a data folder (organizations, users, devices, demo).
// Errors are one line on standard error and a non-zero exit status; `serve`
// writes them, like every line of its log, in the format --log-format sets.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "admin/admin.hpp"
#include "admin/backup.hpp"
#include "auth/devices.hpp"
#include "files/page_files.hpp"
#include "http/server.hpp"
#include "http/tls.hpp"
#include "live/live_feed.hpp"
#include "tools/clock.hpp"
#include "tools/log.hpp"

namespace {

using namespace trellik;

constexpr const char* kHelp = R"(trellik-server: the Trellik backend (sign-in, records, files, actions).

Usage:
  trellik-server serve [--listen HOST:PORT] [--data DIR] [--allow-origin ORIGIN]... [--project ID]
                       [--read-timeout SECONDS] [--max-connections N]
                       [--max-connections-per-address N] [--threads N]
                       [--database URL] [--tls-cert FILE --tls-key FILE]
                       [--log-format text|json] [--log-level error|warn|info|debug]
                       [--max-live-subscribers N] [--max-live-streams-per-user N]
                       [--page DIR --tablet-shell DIR] [--purge-interval SECONDS]
      Serve the four services on one origin. --listen defaults to 127.0.0.1:8790.
      --allow-origin adds an app origin allowed by CORS (trellik://app is always
      allowed), e.g. http://127.0.0.1:5173 for browser tests. Callables answer at
      /{project}/us-central1/{name}; the project id defaults to trellik-local.
      --read-timeout SECONDS (default 30) closes connections that send a request
      too slowly (a request head must arrive whole within it: 408);
      --max-connections N (default 512) caps open connections, of
      which one client address may hold --max-connections-per-address N
      (default a quarter); when all are taken, the connection idle (or still
      sending its request head) the longest is closed to make room;
      --threads N sets the worker threads (default, counting the cores it may
      run on: on SQLite 8, one per two cores beyond 16 cores, at most 16; on
      PostgreSQL four per core, 8 to 32).
      --max-live-subscribers N (default 1000) caps the streams of the live
      change feed (GET /live/v1/changes) open at once, and at most half of
      --max-connections; more are answered 503. One account may hold
      --max-live-streams-per-user N (default 8), one device session half of
      that; more are answered 429.
      --purge-interval SECONDS (default 600) is how often expired sign-in
      challenges, tokens, ended device sessions and change-feed rows past the
      feed's window are dropped.
      --tls-cert FILE and --tls-key FILE (PEM: the certificate chain, then its
      private key) serve HTTPS, TLS 1.2 and 1.3 only; files that are missing,
      unreadable, mismatched or expired stop the server at start.
      --page DIR (the page build, dist-native/) and --tablet-shell DIR (the
      tablet shell build, dist-tablet/) serve the page for tablets' browsers
      at /app/ on this origin; it needs --tls-cert and --tls-key (plain HTTP
      only on a loopback address), and the address tablets open must be
      allowed with --allow-origin, e.g. --allow-origin https://yard.example.com:8443.
      GET /healthz answers while the process runs, GET /readyz once the database
      answers too. Logs one line per request to standard error (method, path
      without the query, status, time taken) and one per error; --log-format
      json writes every line, errors included, as a JSON object with the time
      and the level (requests: the client address too). --log-level (default
      info) drops the lines below it: error, warn (the database unreachable),
      info (requests, start and stop), debug (the data folder and schema at
      start). The line naming the address it listens on goes to standard
      output, in the same format. On SIGTERM or
      SIGINT it stops accepting, closes idle connections and answers the
      requests in flight (for up to 20 seconds) before it exits.

  trellik-server org create [--data DIR] --name NAME
      Create an organization; prints its id alone on standard output.

  trellik-server org currency [--data DIR] --org ID --currency CODE
      Set the currency of the organization's detention amounts (an ISO 4217
      code such as USD, the default, or EUR); the reports show it.

  trellik-server user add [--data DIR] --org ID --email EMAIL --name NAME --role ROLE
      Add a user to an organization; the password is read from standard input
      (one line: at least 12 characters, not the e-mail address, not one of
      the most common passwords). ROLE is one of system_owner, admin, maker,
      switcher_driver, driver. Prints the new user id.

  trellik-server user list [--data DIR] --org ID
      List the organization's users: e-mail, role, active or disabled, last
      sign-in, name.

  trellik-server user role [--data DIR] --email EMAIL --role ROLE
  trellik-server user disable [--data DIR] --email EMAIL
  trellik-server user enable [--data DIR] --email EMAIL
      Change a user's role, or disable or enable the account. Disabling ends
      its sessions, device sessions and live streams at once; it can no
      longer sign in. The last active system owner of an organization can be
      neither demoted nor disabled.

  trellik-server user reset-password [--data DIR] --email EMAIL
      Give the user a new one-time password, printed once; their sessions end
      and they choose their own password at their next sign-in.

  trellik-server device list [--data DIR] --org ID
      List the organization's devices: key fingerprint, status, platform, name,
      requested by.

  trellik-server device approve [--data DIR] --org ID --fingerprint FP
  trellik-server device revoke  [--data DIR] --org ID --fingerprint FP
      Approve or revoke a device. FP is the key fingerprint as the device access
      screen shows it (groups of four hexadecimal digits); blanks and case do
      not matter.

  trellik-server demo [--data DIR] [--password-stdin]
      Seed the demo organization once: two yards, positions, customers,
      trailers, assignments, activity records and one user of every role.
      Prints the accounts with passwords generated now (or, with
      --password-stdin, one password read from standard input for all).
      The demo organization approves its system owner's first device request
      at once. Running it again changes nothing.

  trellik-server backup [--data DIR] --to FILE
      Write one file holding a consistent copy of the data folder: the
      database (taken while the server runs and keeps writing), its stored
      images and the signing key, with a checksum. FILE must not exist; it is
      written beside under a temporary name and appears only when complete
      (mode 0600: it holds the signing key and password hashes). Run it as
      the user the server runs as.

  trellik-server restore --data NEWDIR --from FILE
      Rebuild a data folder from a backup file. NEWDIR must be missing or
      empty; the file is checked whole (format, checksum, database) before
      NEWDIR appears, so a damaged, truncated or foreign file leaves nothing.
      Start the server on NEWDIR afterwards.

  trellik-server --help
  trellik-server --version

Every command takes --database postgresql://USER@HOST:PORT/NAME to use a
PostgreSQL database shared by several instances instead of the SQLite
database in the data folder; the server creates or migrates its tables at
start. Give the password in a libpq password file (PGPASSFILE or ~/.pgpass)
rather than in the URL, which other users of the machine can see. With
--database the data folder still holds the signing key: give every instance
the same key file.

--data is the data folder; default $XDG_DATA_HOME/trellik-server, else
~/.local/share/trellik-server. It holds the database and the server's signing
key (mode 0600), created on first use. The database records its schema
version: a database of an older release is upgraded when it is opened, in
one transaction, after a copy of it is written beside it
(trellik.db.schema-N.bak, N the old version); one of a newer release is
refused. backup and restore do not take --database: back a PostgreSQL
database up with pg_dump (see the README).
)";

// Thrown for a command line that cannot be carried out as given. main() catches it as a
// std::exception like any other failure, so the message must make sense alone, as one line, and
// the exit status is 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The result of parse(). An option name becomes a key only when a value is pushed for it, so a
// list found in the map has at least one element and back() is valid. Code that fills the map
// another way must keep that rule.
struct Args {
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> flags;

    // For options the command cannot do without: throws when absent. When an option is repeated
    // the last value wins, so `--org a --org b` yields b.
    std::string get(const std::string& name) const {
        auto it = options.find(name);
        if (it == options.end()) throw UsageError("missing --" + name);
        return it->second.back();
    }
    // Like get(), the last value wins, but absence is nullopt, which lets a caller tell an option
    // that was left out from one given with an empty value.
    std::optional<std::string> find(const std::string& name) const {
        auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return it->second.back();
    }
    bool flag(const std::string& name) const {
        for (const auto& f : flags) {
            if (f == name) return true;
        }
        return false;
    }
};

// Reads argv from index `first` on: 2 after a one-word command, 3 after a two-word one such as
// `user add`. Names in `valued` take a value, either as `--name value` or `--name=value`; names in
// `boolean` take none. Whatever is in neither list is an error, so each command must list every
// option it looks up later.
Args parse(int argc, char** argv, int first, const std::vector<std::string>& valued,
           const std::vector<std::string>& boolean = {}) {
    Args args;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        // Positional arguments are refused, also between options.
        if (a.rfind("--", 0) != 0) throw UsageError("unexpected argument " + a);
        std::string name = a.substr(2), value;
        size_t eq = name.find('=');
        bool inline_value = eq != std::string::npos;
        if (inline_value) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        bool is_valued = std::find(valued.begin(), valued.end(), name) != valued.end();
        bool is_flag = std::find(boolean.begin(), boolean.end(), name) != boolean.end();
        // A boolean option written with a value, such as `--password-stdin=yes`, does not enter
        // here and ends at the unknown option error below.
        if (is_flag && !inline_value) {
            args.flags.push_back(name);
            continue;
        }
        if (!is_valued) throw UsageError("unknown option --" + name);
        if (!inline_value) {
            if (i + 1 >= argc) throw UsageError("--" + name + " needs a value");
            // Stepping i here keeps the loop from reading the value as an option of its own. The
            // next argument is taken whatever it looks like, even if it starts with two dashes.
            value = argv[++i];
        }
        // Appends rather than replaces, since --allow-origin may be repeated and serve() reads the
        // whole list.
        args.options[name].push_back(value);
    }
    return args;
}

// XDG_DATA_HOME comes first, then HOME; a variable that is set but empty counts as unset, as
// otherwise the result would be a path directly under the root. Nothing is created here, only the
// path is built.
std::string default_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/trellik-server";
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw UsageError("HOME is not set; give --data");
    return std::string(home) + "/.local/share/trellik-server";
}

// Turns the shared options --data and --database into a ServerConfig and opens the services on it.
// Only serve() passes origins and a project; the administration commands leave both at the
// defaults of ServerConfig. The caller owns the result, and the commands keep it in a local
// variable until their work is done.
std::unique_ptr<Services> open_services(const Args& args, std::vector<std::string> origins = {},
                                        std::optional<std::string> project = std::nullopt) {
    ServerConfig config;
    config.data_dir = args.find("data").value_or(default_data_dir());
    config.database = args.find("database").value_or("");
    // An empty value is treated like an absent option. Anything else must be a PostgreSQL URL, so
    // a file path given by mistake is refused here and not passed on as a database.
    if (!config.database.empty() && !is_postgres_url(config.database)) {
        throw UsageError("--database must be a postgresql:// URL");
    }
    // Added to the origins ServerConfig already holds, not put in their place.
    for (auto& o : origins) config.allowed_origins.push_back(std::move(o));
    if (project) {
        bool ok = !project->empty() && project->size() <= 64;
        // Once ok is false it stays false, so one bad character anywhere refuses the whole id:
        // `Yard-1` fails on its capital letter, `yard-1` passes. The id is part of the path
        // callables answer at, which is why the character set is this narrow.
        for (char c : *project) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
        if (!ok) throw UsageError("--project must be 1 to 64 characters of a-z, 0-9 and -");
        config.project_id = *project;
    }
    return Services::open(std::move(config));
}

// Reads standard input to its end, not just one line, so at a terminal the input has to be closed
// before the command goes on. The input is used up by this, so a command can call it only once.
std::string read_password() {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    size_t eol = text.find('\n');
    if (eol != std::string::npos) {
        // Trailing line ends are accepted, but any other character after the first newline, a
        // blank included, is an error. Without this check a password spread over two lines would
        // be silently cut to its first.
        if (text.find_first_not_of("\r\n", eol) != std::string::npos) {
            throw UsageError("standard input must hold the password on one line");
        }
        text.erase(eol);
    }
    // Handles input with Windows line ends: `abc\r\n` is first cut at the newline to `abc\r` and
    // then loses the carriage return. Blanks are kept, as they may belong to the password.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) throw UsageError("no password on standard input");
    return text;
}

// Checks the options and loads the certificate and page files first, and opens the data folder
// only after that, so a mistake in any of these ends the command before the database is touched.
// run() must have called configure_log() before, because the log settings are read back here.
int serve(int argc, char** argv) {
    // log-format and log-level are listed although their values are not used from args:
    // configure_log() has read them already, and without the entries parse() would refuse them as
    // unknown.
    Args args = parse(
        argc, argv, 2,
        {"listen", "data", "database", "allow-origin", "project", "read-timeout", "max-connections",
         "max-connections-per-address", "threads", "tls-cert", "tls-key", "log-format", "log-level",
         "max-live-subscribers", "max-live-streams-per-user", "page", "tablet-shell", "purge-interval"});
    ListenOptions listen;
    // Reads a whole number within low and high, both included. The fallback is returned without a
    // range check, so it has to be a usable value itself. Both return statements must give int, or
    // the lambda's return type could not be deduced.
    auto number = [&](const char* name, int fallback, int low, int high) {
        auto text = args.find(name);
        if (!text) return fallback;
        char* end = nullptr;
        long value = std::strtol(text->c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so `12x` leaves end at the x and is
        // refused. An empty text would pass as 0 where low is 0, hence the separate test. A number
        // too large for long comes back as the largest long, which lies above every limit used
        // here.
        if (text->empty() || *end != '\0' || value < low || value > high) {
            throw UsageError(std::string("--") + name + " must be a whole number from " +
                             std::to_string(low) + " to " + std::to_string(high));
        }
        return int(value);
    };
    listen.read_timeout_seconds = number("read-timeout", 30, 1, 3600);
    // Never below 60 seconds: a read timeout of 30 gives 60, one of 300 gives 300.
    listen.idle_timeout_seconds = std::max(listen.read_timeout_seconds, 60);
    listen.max_connections = size_t(number("max-connections", 512, 1, 100000));
    // Needs max_connections from the line above, both for the default and as the upper limit. With
    // 512 connections the default is 128; with 3 the quarter rounds down to 0 and is raised to 1,
    // so that an address can connect at all.
    listen.max_connections_per_address =
        size_t(number("max-connections-per-address", int(std::max<size_t>(1, listen.max_connections / 4)), 1,
                      int(listen.max_connections)));
    // 0 stands for the default number of threads, which is not worked out here; giving 0
    // explicitly means the same.
    listen.threads = number("threads", 0, 0, 256);
    listen.purge_interval_seconds = number("purge-interval", 600, 1, 86400);
    size_t live_subscribers = size_t(number("max-live-subscribers", 1000, 0, 100000));
    size_t live_per_user = size_t(number("max-live-streams-per-user", 8, 1, 100000));
    // Taken from the log itself and not from args, so that request lines and all other lines agree
    // on format and level.
    listen.log_json = log::format() == log::Format::json;
    listen.log_requests = log::enabled(log::Level::info);
    // Fills in host and port, which the loopback test below and the line announcing the address
    // depend on. An IPv6 host is kept without its brackets.
    if (!parse_listen_address(args.find("listen").value_or("127.0.0.1:8790"), listen.host, listen.port)) {
        throw UsageError("--listen must be HOST:PORT, e.g. 127.0.0.1:8790");
    }
    auto cert = args.find("tls-cert"), key = args.find("tls-key");
    if (cert.has_value() != key.has_value()) throw UsageError("--tls-cert and --tls-key go together");
    // Checked before anything else starts, so bad files never leave a half-started server.
    if (cert) listen.tls = make_tls_context(*cert, *key);
    auto page = args.find("page"), shell = args.find("tablet-shell");
    if (page.has_value() != shell.has_value()) throw UsageError("--page and --tablet-shell go together");
    // Compares text only and looks no name up: another host name counts as not loopback even if it
    // resolves to such an address.
    bool loopback = listen.host == "localhost" || listen.host == "::1" || listen.host.rfind("127.", 0) == 0;
    if (page && !listen.tls && !loopback) {
        throw UsageError(
            "--page needs --tls-cert and --tls-key: tablets reach the page over HTTPS only "
            "(plain HTTP only on a loopback address)");
    }
    std::shared_ptr<const PageFiles> page_files;
    // One test is enough, as page and shell are known to be given together by now. The last
    // argument tells the loader whether the page will be served over HTTPS.
    if (page) page_files = PageFiles::load(*page, *shell, listen.tls != nullptr);
    std::vector<std::string> origins;
    // Reads the list directly because find() would return only the last origin.
    if (auto it = args.options.find("allow-origin"); it != args.options.end()) origins = it->second;
    auto services = open_services(args, origins, args.find("project"));
    // The live settings are plain fields without a lock, so they are set before run_server()
    // starts any thread that reads them. A limit of 0 is allowed and makes max_subscribers()
    // return 0.
    services->live->set_max_subscribers(live_subscribers);
    // Also sets the limit per device session to half, at least one: 8 gives 4, and 1 gives 1.
    services->live->set_max_per_user(live_per_user);
    services->page = std::move(page_files);
    run_server(*services, listen, [&](uint16_t port) {
        // Brackets keep the colons of an IPv6 address apart from the port: host ::1 with port 8790
        // is shown as [::1]:8790.
        std::string host = listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host;
        std::string line =
            log::line(log::Level::info, std::string("listening on ") + (listen.tls ? "https" : "http") +
                                            "://" + host + ":" + std::to_string(port));
        std::printf("%s\n", line.c_str());
        // Standard output is buffered in full when it goes to a pipe or a file; without the flush,
        // a program waiting for this line would not see it while the server runs.
        std::fflush(stdout);
    });
    log::info("stopped");
    return 0;
}

// The log's level and format, set before anything else so that every line of
// `serve`, a failure at start included, has the chosen format.
void configure_log(int argc, char** argv) {
    std::string format = "text", level = "info";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Understands the same two spellings as parse(), and a later option overrides an earlier
        // one there as here. Everything else is passed over without an error, since parse() checks
        // the complete command line afterwards; that includes an option at the very end that lacks
        // its value.
        for (auto [name, target] : {std::pair{"--log-format", &format}, std::pair{"--log-level", &level}}) {
            std::string prefix = std::string(name) + "=";
            if (a == name && i + 1 < argc) *target = argv[i + 1];
            if (a.rfind(prefix, 0) == 0) *target = a.substr(prefix.size());
        }
    }
    // Both values are checked before log::configure(), so after a bad one the log keeps the
    // settings it had and main() reports the error with those.
    if (format != "text" && format != "json") throw UsageError("--log-format must be text or json");
    auto parsed = log::parse_level(level);
    if (!parsed) throw UsageError("--log-level must be error, warn, info or debug");
    log::configure(*parsed, format == "json" ? log::Format::json : log::Format::text);
}

// Picks the command by its first one or two words and returns the exit status; failures leave as
// exceptions for main() to report. Each branch parses its own options, so an option of one command
// is unknown to another unless both list it.
int run(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    std::string sub = argc > 2 ? argv[2] : "";
    if (command.empty() || command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        // The help is printed either way, but a call without any command counts as an error with
        // status 2, which sets it apart from the 1 that main() returns for exceptions.
        return command.empty() ? 2 : 0;
    }
    if (command == "--version" || command == "version") {
        std::printf("trellik-server %s\n", TRELLIK_VERSION);
        return 0;
    }
    if (command == "serve") {
        configure_log(argc, argv);
        return serve(argc, argv);
    }
    if (command == "backup") {
        Args args = parse(argc, argv, 2, {"data", "database", "to"});
        // --database is accepted by parse() only to be answered with this hint, which helps more
        // than an unknown option error would. restore does the same.
        if (args.find("database")) throw UsageError(kPostgresBackupHint);
        BackupSummary summary = write_backup(args.find("data").value_or(default_data_dir()), args.get("to"));
        std::printf("%s\n", summary.text.c_str());
        return 0;
    }
    if (command == "restore") {
        Args args = parse(argc, argv, 2, {"data", "database", "from"});
        if (args.find("database")) throw UsageError(kPostgresBackupHint);
        // Unlike the other commands, restore has no default folder: get() makes --data mandatory,
        // so leaving it out cannot direct a restore at the usual data folder.
        RestoreSummary summary = restore_backup(args.get("from"), args.get("data"));
        std::printf("%s\n", summary.text.c_str());
        return 0;
    }
    if (command == "org" && sub == "create") {
        Args args = parse(argc, argv, 3, {"data", "database", "name"});
        auto services = open_services(args);
        std::string org = with_retries([&] { return create_organization(*services, args.get("name")); });
        std::printf("%s\n", org.c_str());
        return 0;
    }
    if (command == "org" && sub == "currency") {
        Args args = parse(argc, argv, 3, {"data", "database", "org", "currency"});
        auto services = open_services(args);
        with_retries([&] {
            set_organization_currency(*services, args.get("org"), args.get("currency"));
            // Only gives the lambda a result; the exit status comes from the return after the
            // call.
            return 0;
        });
        return 0;
    }
    if (command == "user" && sub == "add") {
        // The options and the password are read before the services are opened, so a missing
        // option or an empty input ends the command without opening the data folder. The password
        // is also read outside the lambda, because a repeated run of it would find standard input
        // used up.
        Args args = parse(argc, argv, 3, {"data", "database", "org", "email", "name", "role"});
        std::string org = args.get("org"), email = args.get("email"), name = args.get("name"),
                    role = args.get("role");
        std::string password = read_password();
        auto services = open_services(args);
        std::string uid = with_retries([&] { return add_user(*services, org, email, name, role, password); });
        std::printf("%s\n", uid.c_str());
        return 0;
    }
    if (command == "user" && (sub == "disable" || sub == "enable")) {
        Args args = parse(argc, argv, 3, {"data", "database", "email"});
        auto services = open_services(args);
        std::string uid = with_retries([&] {
            return sub == "disable" ? disable_user(*services, args.get("email"))
                                    : enable_user(*services, args.get("email"));
        });
        // Forms the past tense from the subcommand: `disable` and `enable` print as `disabled` and
        // `enabled`. A further subcommand in this branch would have to fit that pattern.
        std::printf("%s %sd\n", uid.c_str(), sub.c_str());
        return 0;
    }
    if (command == "user" && sub == "role") {
        Args args = parse(argc, argv, 3, {"data", "database", "email", "role"});
        auto services = open_services(args);
        // False means that the user had this role already; that is reported in other words but is
        // still a success.
        bool changed =
            with_retries([&] { return change_user_role(*services, args.get("email"), args.get("role")); });
        std::printf("%s %s %s\n", args.get("email").c_str(), changed ? "is now" : "already is",
                    args.get("role").c_str());
        return 0;
    }
    if (command == "user" && sub == "reset-password") {
        Args args = parse(argc, argv, 3, {"data", "database", "email"});
        auto services = open_services(args);
        std::string password =
            with_retries([&] { return reset_user_password(*services, args.get("email")); });
        std::printf("One-time password (shown only now): %s\n", password.c_str());
        return 0;
    }
    if (command == "user" && sub == "list") {
        Args args = parse(argc, argv, 3, {"data", "database", "org"});
        auto services = open_services(args);
        auto rows = list_users(*services, args.get("org"));
        if (rows.empty()) std::printf("No users.\n");
        for (const auto& u : rows) {
            // A time of 0 means that the user has not signed in yet. Otherwise the text is cut to
            // 16 characters, the width of its column below.
            std::string last =
                u.last_sign_in_us > 0 ? format_time_us(u.last_sign_in_us).substr(0, 16) : "never";
            // The widths fit the longest values, 15 for `switcher_driver` and 8 for `disabled`. A
            // longer e-mail address is not cut but pushes the rest of its line to the right.
            std::printf("%-32s  %-15s  %-8s  %-16s  %s%s\n", u.email.c_str(), u.role.c_str(),
                        u.active ? "active" : "disabled", last.c_str(), u.name.c_str(),
                        u.one_time_password ? "  (one-time password)" : "");
        }
        return 0;
    }
    if (command == "device" && sub == "list") {
        Args args = parse(argc, argv, 3, {"data", "database", "org"});
        auto services = open_services(args);
        auto devices = list_devices(*services, args.get("org"));
        if (devices.empty()) std::printf("No devices.\n");
        for (const auto& d : devices) {
            std::printf("%s  %-8s  %-7s  %s  (requested by %s)\n", key_fingerprint(d.device_id).c_str(),
                        d.status.c_str(), d.platform.c_str(), d.name.c_str(), d.requested_by.c_str());
        }
        return 0;
    }
    if (command == "device" && (sub == "approve" || sub == "revoke")) {
        Args args = parse(argc, argv, 3, {"data", "database", "org", "fingerprint"});
        auto services = open_services(args);
        auto device = with_retries([&] {
            // The subcommand is translated into the status to be set, and the line printed
            // afterwards shows the status of the returned device, not the requested one.
            return decide_device(*services, args.get("org"), args.get("fingerprint"),
                                 sub == "approve" ? "approved" : "revoked");
        });
        std::printf("%s  %s  %s\n", key_fingerprint(device.device_id).c_str(), device.status.c_str(),
                    device.name.c_str());
        return 0;
    }
    if (command == "demo") {
        Args args = parse(argc, argv, 2, {"data", "database"}, {"password-stdin"});
        std::optional<std::string> password;
        // Left empty without the flag, in which case each account is printed with its own
        // password; with it, the one password is used for all accounts and is not repeated in the
        // output.
        if (args.flag("password-stdin")) password = read_password();
        auto services = open_services(args);
        DemoResult demo = with_retries([&] { return seed_demo(*services, password); });
        // A second run ends here with status 0, so scripts may call the command repeatedly.
        if (!demo.created) {
            std::printf("The demo organization already exists (id %s); nothing was changed.\n",
                        demo.org.c_str());
            return 0;
        }
        std::printf("Demo organization created: %s (Larkfield Freight)\n", demo.org.c_str());
        std::printf("Sign in on the device access screen with one of these accounts%s:\n",
                    password ? "" : " (passwords are shown only now)");
        for (const auto& a : demo.accounts) {
            std::printf("  %-16s %-32s %s\n", a.role.c_str(), a.email.c_str(),
                        password ? "(the password you gave)" : a.password.c_str());
        }
        std::printf(
            "The system owner's first device request is approved at once; approve other devices\n"
            "on the device access screen or with `trellik-server device approve`.\n");
        return 0;
    }
    // Reached when no branch above returned, also for a known first word with a wrong or missing
    // second one: `org delete` is reported as `unknown command: org delete (see --help)`.
    throw UsageError("unknown command: " + command + (sub.empty() ? "" : " " + sub) + " (see --help)");
}

}  // namespace

int main(int argc, char** argv) {
    // Decided before run() starts, so that the handler below knows it wherever the exception came
    // from. Errors of serve go through the log to keep its format; the other commands write plain
    // text to standard error.
    bool serving = argc > 1 && std::string(argv[1]) == "serve";
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        if (serving) {
            trellik::log::error(e.what());
        } else {
            std::fprintf(stderr, "trellik-server: %s\n", e.what());
        }
        return 1;
    }
}
