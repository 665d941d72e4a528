#!/usr/bin/env bash
# Builds the two Debian packages from a release build:
#   dist/trellik_<version>_amd64.deb         the desktop program
#   dist/trellik-server_<version>_amd64.deb  the backend and its service, with
#                                            the page for tablets' browsers
# The version is the one of the top CMakeLists.txt. Library dependencies are
# read from what the binaries link (dpkg-shlibdeps).
# Usage: scripts/package.sh [--version X.Y.Z] [--out DIR]
#   --version  the packages' version instead of the project's (the program
#              still reports its own); the package tests build an older one
#   --out      where the packages go (default dist/)
# TRELLIK_PACKAGE_SKIP_BUILD=1 packages build/release as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

project_version=$(sed -n 's/^project(trellik VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
version=$project_version
out=$root/dist
while (($#)); do
  case $1 in
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "package: unknown argument $1 (see the top of scripts/package.sh)" >&2; exit 2 ;;
  esac
done
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+([~+][0-9A-Za-z.]+)?$ ]] || {
  echo "package: version '$version' is not X.Y.Z" >&2; exit 2; }
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (Debian package dpkg-dev; run scripts/setup.sh as root)" >&2; exit 1; }
done

build=$root/build/release
if [ "${TRELLIK_PACKAGE_SKIP_BUILD:-0}" != 1 ]; then
  echo "package: building the release"
  bash scripts/build.sh release
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022
mkdir -p "$out"

# A man page from the --help text, as it stands.
man_page() { # program, summary, help text file
  local upper
  upper=$(echo "$1" | tr a-z A-Z)
  printf '.TH %s 1 "" "%s %s" "User Commands"\n.SH NAME\n%s \\- %s\n.SH DESCRIPTION\n.nf\n' \
    "$upper" "$1" "$project_version" "$1" "$2"
  sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/" "$3"
  printf '.fi\n'
}

# Stages a component, strips it and writes the DEBIAN folder; then builds.
package() { # name, component, summary, description
  local name=$1 component=$2 stage=$work/$1
  # Programs in /usr/bin, the rest in /usr/share; settings and units have the system's own places.
  DESTDIR=$stage cmake --install "$build" --prefix /usr --component "$component" --strip >/dev/null
  mkdir -p "$stage/DEBIAN" "$stage/usr/share/doc/$name"
  cat >"$stage/usr/share/doc/$name/copyright" <<EOF
Trellik $project_version
Copyright the Trellik developers. All rights reserved.
EOF
  # Dependencies of every ELF file staged, from the libraries it links.
  local elves=() f
  while IFS= read -r -d '' f; do
    if head -c 4 "$f" | grep -q $'\x7fELF'; then elves+=("$f"); fi
  done < <(find "$stage" -type f -print0)
  mkdir -p "$work/shlibs-$name/debian"
  printf 'Source: trellik\n\nPackage: %s\nArchitecture: amd64\n' "$name" >"$work/shlibs-$name/debian/control"
  local depends
  depends=$(cd "$work/shlibs-$name" && dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies for $name" >&2; exit 1; }
  [ -z "${5:-}" ] || depends="$depends, $5"
  local conffiles
  conffiles=$(cd "$stage" && find etc -type f 2>/dev/null | sed 's|^|/|' | sort)
  [ -z "$conffiles" ] || echo "$conffiles" >"$stage/DEBIAN/conffiles"
  cat >"$stage/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: amd64
Maintainer: Trellik developers <trellik@example.com>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: misc
Priority: optional
Description: $3
$(echo "$4" | fold -s -w 78 | sed 's/^/ /; s/ *$//')
EOF
  if [ -d "packaging/$name" ]; then
    for script in preinst postinst prerm postrm; do
      [ -f "packaging/$name/$script" ] && install -m 0755 "packaging/$name/$script" "$stage/DEBIAN/$script"
    done
  fi
  find "$stage" -type d -exec chmod 0755 {} +
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/${name}_${version}_amd64.deb" >/dev/null
  echo "package: $out/${name}_${version}_amd64.deb"
}

"$build/bin/trellik-server" --help >"$work/server-help.txt"
mkdir -p "$work/trellik-server/usr/share/man/man1"
man_page trellik-server "the Trellik backend" "$work/server-help.txt" |
  gzip -9n >"$work/trellik-server/usr/share/man/man1/trellik-server.1.gz"

# The page for tablets' browsers, served by trellik-server with --page and
# --tablet-shell (commented example in /etc/trellik-server/server.env).
for built in dist-native/index.html dist-tablet/tablet-shell.js; do
  [ -f "$built" ] || { echo "package: $built is missing (npm run build)" >&2; exit 1; }
done
mkdir -p "$work/trellik-server/usr/share/trellik-server"
cp -R dist-native "$work/trellik-server/usr/share/trellik-server/page"
cp -R dist-tablet "$work/trellik-server/usr/share/trellik-server/tablet-shell"
find "$work/trellik-server/usr/share/trellik-server" -type f -exec chmod 0644 {} +

package trellik desktop "Trellik: truck-trailer yard management" \
  "The Trellik desktop program: a live map of each yard with every trailer on its spot, trailer moves and status changes, the activity log and company reports. Set the company's server in /etc/trellik/trellik.conf."
package trellik-server server "Trellik backend server" \
  "trellik-server: sign-in, records, files and actions for the Trellik desktop programs of a company, on an embedded database or a shared PostgreSQL database. Runs as the service trellik-server.service (user trellik, data in /var/lib/trellik-server, settings in /etc/trellik-server). It can also serve the page to the tablets' browsers (/usr/share/trellik-server)." \
  "adduser, init-system-helpers"
