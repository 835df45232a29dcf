#!/usr/bin/env bash
# Runs scripts/install-deps.sh against stand-ins for dpkg-query, apt-get, id and sudo, as root, as
# a user with sudo and as one without, and with apt-get failing: it installs through sudo only
# when it must, says what to do when it cannot, and shows apt's output only when apt fails.
# usage: scripts/check-install-deps.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL ($1): $2"; failures=$((failures + 1)); }

# The commands the script may use, and nothing else: a sudo only where the case has one.
mkdir "$work/bin"
for tool in mktemp tail rm cat grep; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
[ "$3" = g++ ] && printf 'install ok installed'  # one package present, the others missing
exit 0
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >> "$CALLS"
for i in 1 2 3 4 5 6 7 8 9 10; do echo "Unpacking package $i ..."; done
[ "$APT_FAILS" = yes ] && [ "$1" = install ] && { echo "E: Unable to locate package"; exit 100; }
exit 0
STUB
cat > "$work/bin/id" <<'STUB'
#!/bin/sh
echo "$UID_OF_CASE"
STUB
cat > "$work/sudo" <<'STUB'
#!/bin/sh
echo "sudo $1" >> "$CALLS"
exec "$@"
STUB
# The stubs by name: a chmod through the links above would change the system's own tools.
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/id" "$work/sudo"

# run_case NAME UID SUDO(yes|no) APT_FAILS(yes|no) STATUS LINES CALLS_PATTERN [STDERR_PATTERN]
run_case() {
  local name=$1 uid=$2 sudo=$3 fails=$4 status=$5 lines=$6 calls=$7 message=${8:-}
  rm -f "$work/calls"
  [ "$sudo" = yes ] && cp "$work/sudo" "$work/bin/sudo" || rm -f "$work/bin/sudo"
  local got=0
  env -i PATH="$work/bin" CALLS="$work/calls" UID_OF_CASE="$uid" APT_FAILS="$fails" TMPDIR="$work" \
    "$BASH" "$here/scripts/install-deps.sh" > "$work/out" 2> "$work/err" || got=$?
  [ "$got" -eq "$status" ] || fail "$name" "status $got, not $status: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "$name" "wrote to standard output: $(cat "$work/out")"
  local count
  count=$(wc -l < "$work/err")
  [ "$count" -le "$lines" ] || fail "$name" "$count lines on standard error, more than $lines: $(cat "$work/err")"
  grep -Eq "$calls" "$work/calls" 2>/dev/null || [ -z "$calls" ] ||
    fail "$name" "the calls were not /$calls/: $(cat "$work/calls" 2>/dev/null)"
  [ -z "$message" ] || grep -Eq "$message" "$work/err" || fail "$name" "standard error lacks /$message/: $(cat "$work/err")"
  [ "$uid" -ne 0 ] || ! grep -q "^sudo" "$work/calls" 2>/dev/null || fail "$name" "sudo ran as root"
  if [ "$name" != aptFails ]; then
    ! ls "$work"/vozeraz-install-* > /dev/null 2>&1 || fail "$name" "left its log behind"
  fi
}

run_case root 0 no no 0 1 "^apt-get update"
run_case userWithSudo 1000 yes no 0 1 "^sudo apt-get"
run_case userWithoutSudo 1000 no no 1 2 "" "install them as root: apt-get install .*libpulse-dev"
run_case aptFails 0 no yes 1 45 "^apt-get install" "Unable to locate package"
[ "$failures" -eq 0 ] && echo "install-deps: every case passed"
exit "$failures"
