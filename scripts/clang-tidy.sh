#!/usr/bin/env bash
# clang-tidy with the repository's .clang-tidy over the C++ of src/ and server/,
# from the compile commands of the test build (scripts/build.sh test). Checks
# the files changed since the merge base with main, and the sources that
# include a changed header; the whole tree on main itself, where there is no
# main to compare with (a fresh clone), when .clang-tidy or a CMake file
# changed, or with --all. Ends non-zero on any warning.
# Usage: scripts/clang-tidy.sh [--all] [--junit FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

all=0 junit=''
while [ $# -gt 0 ]; do
  case $1 in
    --all) all=1 ;;
    --junit) junit=$2; shift ;;
    *) echo "clang-tidy.sh: unknown option $1 (usage: scripts/clang-tidy.sh [--all] [--junit FILE])" >&2; exit 2 ;;
  esac
  shift
done

build=${TRELLIK_BUILD_DIR:-$root/build/test}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "clang-tidy.sh: no $build/compile_commands.json; configure the test build first (cmake --preset test)" >&2
  exit 2
fi

# The compile commands of our own sources, without the precompiled header:
# GCC's .gch files mean nothing to clang, so the header is read as text.
db="$build/clang-tidy"
mkdir -p "$db"
node -e '
  const [from, to, root] = process.argv.slice(1);
  const fs = require("node:fs");
  const own = new RegExp(`^${root.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/(src|server)/`);
  const entries = JSON.parse(fs.readFileSync(from, "utf8"))
    .filter((e) => own.test(e.file))
    .map((e) => ({ ...e, command: e.command.replace(/ -Winvalid-pch| -include \S*cmake_pch\.hxx/g, "") }));
  fs.writeFileSync(to, JSON.stringify(entries, null, 1));
  console.log([...new Set(entries.map((e) => e.file))].join("\n"));
' "$build/compile_commands.json" "$db/compile_commands.json" "$root" > "$db/sources.txt"

# Which sources to check.
base=''
if [ "$all" = 0 ] && [ "$(git rev-parse --abbrev-ref HEAD 2>/dev/null)" != main ]; then
  base=$(git merge-base HEAD main 2>/dev/null || true)
fi
if [ -n "$base" ]; then
  changed=$( { git diff --name-only "$base" --; git ls-files --others --exclude-standard; } | sort -u)
  if grep -qE '(^|/)(\.clang-tidy|CMakeLists\.txt|CMakePresets\.json)$' <<<"$changed"; then base=''; fi
fi
if [ -z "$base" ]; then
  cp "$db/sources.txt" "$db/files.txt"
  scope="the whole tree"
else
  : > "$db/files.txt"
  while IFS= read -r path; do
    [ -f "$path" ] || continue
    case $path in
      src/*.cpp | server/*.cpp) grep -qxF "$root/$path" "$db/sources.txt" && echo "$root/$path" >> "$db/files.txt" ;;
      src/*.hpp | src/*.h | server/*.hpp | server/*.h)
        # The sources that name the header in an #include.
        xargs grep -lE "#include [<\"]([^\">]*/)?$(basename "$path")[\">]" < "$db/sources.txt" >> "$db/files.txt" || true ;;
    esac
  done <<<"$changed"
  sort -u -o "$db/files.txt" "$db/files.txt"
  scope="the changes since $(git rev-parse --short "$base") (main)"
fi

count=$(grep -c . "$db/files.txt" || true)
jobs=${TRELLIK_JOBS:-$(nproc)}
echo "clang-tidy: $count source file(s), $scope, $jobs at a time"

findings="$db/findings.txt"
: > "$findings"
if [ "$count" -gt 0 ]; then
  # One clang-tidy per file; "N warnings generated" counts what the
  # configuration leaves out (system headers) and is dropped.
  xargs -P "$jobs" -n 1 -d '\n' clang-tidy -p "$db" --quiet --use-color=false < "$db/files.txt" > "$db/output.txt" 2>&1 || true
  # Keeps the findings located in our own files (and any failure to run). A
  # path-sensitive check reports inside a library header when the path began
  # in our code; those found there (Boost.Asio's type-erased executors) are
  # the library's, and dropped.
  node -e '
    const [output, findings, root] = process.argv.slice(1);
    const fs = require("node:fs");
    const kept = [];
    let keep = false;
    for (const line of fs.readFileSync(output, "utf8").split("\n")) {
      if (/^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$/.test(line)) continue;
      const head = /^(\/[^:]+):\d+:\d+: (warning|error): /.exec(line);
      if (head) keep = head[1].startsWith(`${root}/src/`) || head[1].startsWith(`${root}/server/`);
      else if (/^Error while processing|^error: /.test(line)) keep = true;
      if (keep) kept.push(line);
    }
    fs.writeFileSync(findings, kept.length ? kept.join("\n") + "\n" : "");
  ' "$db/output.txt" "$findings" "$root"
fi

problems=$(grep -cE '^(/[^:]+:[0-9]+:[0-9]+: (warning|error): |Error while processing|error: )' "$findings" || true)
if [ -n "$junit" ]; then
  node scripts/junit-case.mjs "$junit" clang-tidy "src/ and server/ ($count files)" \
    "$([ "$problems" -gt 0 ] && echo "$problems finding(s)")" "$findings"
fi
if [ "$problems" -gt 0 ]; then
  cat "$findings"
  echo "clang-tidy: $problems finding(s)" >&2
  exit 1
fi
echo "clang-tidy: no findings"
