#!/usr/bin/env bash
# Installs everything Trellik needs to build, run and test on Debian 12:
# Debian packages with apt-get, page and test packages with npm (exact
# versions from package-lock.json). Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # C++ toolchain and build
  g++ cmake ninja-build pkg-config git
  # desktop program
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev libssl-dev
  # backend
  libboost1.81-dev libboost-json1.81-dev libsqlite3-dev libsodium-dev libpq-dev
  # shared deployments and their tests: a private PostgreSQL 15 cluster (scripts/postgres.sh)
  postgresql
  # tests: unit tests, a display server for the window tests, WebDriver, a browser
  libgtest-dev libgmock-dev xvfb xauth dbus-x11 webkit2gtk-driver chromium
  # tests: the installed program's window found and typed into (xwininfo, xprop, xmodmap)
  x11-utils x11-xserver-utils
  # tests: the window helper presses keys in dialogs (XTest)
  libxtst-dev
  # tests: certificates for the TLS tests
  openssl
  # tests: the printed report's first page as a picture
  poppler-utils
  # tests: the C++ linter (scripts/clang-tidy.sh) and formatter (scripts/format.sh)
  clang-tidy clang-format
  # benchmarks
  libbenchmark-dev
  # the Debian packages (scripts/package.sh: dpkg-deb, dpkg-shlibdeps)
  dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: run this command as root (or install them with apt-get) and try again" >&2
    exit 1
  fi
  echo "setup: installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Node.js 20.19 or newer builds the page (Vite 8).
if ! command -v node >/dev/null 2>&1; then
  echo "setup: Node.js is missing; install Node.js 20.19 or newer (Debian package nodejs) and try again" >&2
  exit 1
fi
node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)' || {
  echo "setup: Node.js $(node --version) is too old; Trellik's page build needs 20.19 or newer" >&2
  exit 1
}

# npm packages, reinstalled only when the lock file changed.
stamp=node_modules/.trellik-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
