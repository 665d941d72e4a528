#!/usr/bin/env bash
# A private PostgreSQL 15 for tests and benchmarks: a cluster in a temporary
# folder, owned by an unprivileged user (nobody when run as root), listening
# only on 127.0.0.1 at a free port, with its socket inside the cluster folder
# and a random password. STATE is a folder of ours that records where the
# cluster is; STATE/url holds the connection URL for trellik-server.
#
#   scripts/postgres.sh start STATE [--durable]   create (first time) and start
#   scripts/postgres.sh stop STATE                stop and remove the cluster
#   scripts/postgres.sh restart STATE [--crash]   stop (--crash: immediately) and start again
#   scripts/postgres.sh down STATE                stop, keeping the cluster
#   scripts/postgres.sh up STATE                  start a stopped cluster
#
# Test clusters run with fsync off (they are thrown away; a crash of the
# server process still loses nothing); --durable keeps PostgreSQL's defaults,
# for benchmarks.
set -euo pipefail

command=${1:-}
state=${2:-}
if [ -z "$command" ] || [ -z "$state" ]; then
  echo "usage: $0 start|stop|restart|down|up STATE [--durable|--crash]" >&2
  exit 2
fi
shift 2
bin=$(ls -d /usr/lib/postgresql/15/bin 2>/dev/null || true)
if [ -z "$bin" ]; then
  echo "postgres: PostgreSQL 15 is not installed (Debian package postgresql)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}

cluster() { cat "$state/cluster"; }

start_cluster() {
  local data
  data=$(cluster)
  local port
  for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    if as_owner "$bin/pg_ctl" -D "$data/db" -l "$data/log" -w -t 60 \
      -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$data" start >/dev/null; then
      echo "$port" >"$state/port"
      echo "postgresql://trellik:$(cat "$state/password")@127.0.0.1:$port/trellik" >"$state/url"
      return 0
    fi
    # A port taken by someone else: the log says so; try another.
    grep -q "could not bind\|Address already in use" "$data/log" 2>/dev/null || break
  done
  echo "postgres: the cluster in $data did not start; its log:" >&2
  tail -n 20 "$data/log" >&2 || true
  return 1
}

start_on_port() { # the port the cluster had, for a restart under load
  local data port
  data=$(cluster)
  port=$(cat "$state/port")
  as_owner "$bin/pg_ctl" -D "$data/db" -l "$data/log" -w -t 60 \
    -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$data" start >/dev/null
}

case "$command" in
  start)
    durable=0
    [ "${1:-}" = "--durable" ] && durable=1
    mkdir -p "$state"
    if [ -f "$state/cluster" ] && [ -d "$(cluster)/db" ]; then
      start_on_port
      exit 0
    fi
    data=$(mktemp -d /tmp/trellik-postgres.XXXXXX)
    chmod 700 "$data"
    [ "$(id -u)" -eq 0 ] && chown nobody: "$data"
    echo "$data" >"$state/cluster"
    (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' '-_' >"$state/password")
    cp "$state/password" "$data/pwfile"
    [ "$(id -u)" -eq 0 ] && chown nobody: "$data/pwfile"
    as_owner "$bin/initdb" -N -D "$data/db" -U trellik --pwfile="$data/pwfile" --auth=scram-sha-256 \
      -E UTF8 --locale=C.UTF-8 >"$data/initdb.log" 2>&1 || {
      echo "postgres: initdb failed:" >&2
      cat "$data/initdb.log" >&2
      exit 1
    }
    rm -f "$data/pwfile"
    {
      echo "max_connections = 200"
      echo "shared_buffers = 64MB"
      if [ "$durable" -eq 0 ]; then
        echo "fsync = off"
        echo "full_page_writes = off"
      fi
    } >>"$data/db/postgresql.conf"
    start_cluster
    PGPASSWORD=$(cat "$state/password") "$bin/psql" -q -h 127.0.0.1 -p "$(cat "$state/port")" \
      -U trellik -d postgres -c "CREATE DATABASE trellik" >/dev/null
    ;;
  stop)
    [ -f "$state/cluster" ] || exit 0
    data=$(cluster)
    as_owner "$bin/pg_ctl" -D "$data/db" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$data"
    rm -f "$state/cluster" "$state/url" "$state/port" "$state/password"
    ;;
  down)
    as_owner "$bin/pg_ctl" -D "$(cluster)/db" -m fast -w stop >/dev/null
    ;;
  up)
    start_on_port
    ;;
  restart)
    mode=fast
    [ "${1:-}" = "--crash" ] && mode=immediate
    as_owner "$bin/pg_ctl" -D "$(cluster)/db" -m "$mode" -w stop >/dev/null
    start_on_port
    ;;
  *)
    echo "postgres: unknown command $command" >&2
    exit 2
    ;;
esac
