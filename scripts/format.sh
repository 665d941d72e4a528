#!/usr/bin/env bash
# Formats the repository's own code: clang-format (.clang-format) for C++,
# Prettier (.prettierrc.json) for TypeScript, JavaScript and CSS. Takes the
# files Git knows about, committed or not (ignored files never).
# --check changes nothing: it lists every file that is not formatted and ends
# non-zero when there is one. --junit FILE writes that result as one test case.
# Usage: scripts/format.sh [--check [--junit FILE]]
set -euo pipefail
cd "$(dirname "$0")/.."

check=0 junit=''
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1 ;;
    --junit) junit=$2; shift ;;
    *) echo "format.sh: unknown option $1 (usage: scripts/format.sh [--check [--junit FILE]])" >&2; exit 2 ;;
  esac
  shift
done

tracked() { # pathspecs...; NUL-separated, files that still exist
  git ls-files -z --cached --others --exclude-standard -- "$@" |
    while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done
}
cxx=$(mktemp) web=$(mktemp) report=$(mktemp)
trap 'rm -f "$cxx" "$web" "$report"' EXIT
tracked '*.cpp' '*.hpp' '*.h' >"$cxx"
tracked '*.ts' '*.tsx' '*.mjs' '*.js' '*.css' >"$web"

if [ "$check" = 0 ]; then
  xargs -0 -r clang-format -i <"$cxx"
  xargs -0 -r npx prettier --log-level warn --write <"$web"
  echo "format: $(tr -cd '\0' <"$cxx" | wc -c) C++ and $(tr -cd '\0' <"$web" | wc -c) TypeScript/JavaScript/CSS files formatted"
  exit 0
fi

# clang-format names each file it would change in its warnings; keep just the names.
xargs -0 -r clang-format --dry-run --Werror 2>&1 <"$cxx" |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u >>"$report" || true
# Prettier lists each file that differs, one per line.
xargs -0 -r npx prettier --list-different <"$web" >>"$report" || true
count=$(($(tr -cd '\0' <"$cxx" | wc -c) + $(tr -cd '\0' <"$web" | wc -c)))
unformatted=$(grep -c . "$report" || true)

if [ -n "$junit" ]; then
  node scripts/junit-case.mjs "$junit" format "C++, TypeScript, JavaScript and CSS ($count files)" \
    "$([ "$unformatted" -gt 0 ] && echo "$unformatted file(s) not formatted; run scripts/format.sh")" "$report"
fi
if [ "$unformatted" -gt 0 ]; then
  cat "$report"
  echo "format: $unformatted file(s) not formatted; run scripts/format.sh (npm run format)" >&2
  exit 1
fi
echo "format: all $count files formatted"
