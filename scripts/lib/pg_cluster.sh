# PostgreSQL clusters on 127.0.0.1, sourced by scripts/test and scripts/run.
#   pg_cluster_start <dir>   throwaway cluster for tests: initdb + start at a
#                            free port, exports PGHOST PGPORT PGUSER PGPASSWORD
#                            PGDATABASE
#   pg_cluster_stop          stops it and removes <dir>
#   pg_initdb <data> <pwfile> <log>
#                            creates a cluster, superuser postgres with the
#                            password in <pwfile>
#   pg_start <data> <port> <socket dir> <log> [options]
#   pg_stop <data>
#   pg_as_owner <command...> runs a command as the cluster's owner
#   pg_free_port             prints a free TCP port on 127.0.0.1
# As root the cluster runs as the postgres user (PostgreSQL refuses root).
# Authentication is scram-sha-256 with a random superuser password, so the
# tests exercise real password handling.

PG_BIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)"

pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

pg_initdb() {
  pg_as_owner "$PG_BIN/initdb" -D "$1" -U postgres --auth=scram-sha-256 \
    --pwfile="$2" -E UTF8 --locale=C.UTF-8 >"$3" 2>&1
}

pg_start() {
  pg_as_owner "$PG_BIN/pg_ctl" -D "$1" -l "$4" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -c port=$2 -c unix_socket_directories=$3${5:+ $5}" start >/dev/null
}

pg_stop() {
  pg_as_owner "$PG_BIN/pg_ctl" -D "$1" -m fast -w stop >/dev/null 2>&1 || true
}

pg_cluster_start() {
  local dir="$1"
  PG_CLUSTER_DIR="$dir"
  mkdir -p "$dir"
  local pw
  pw="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
  printf '%s\n' "$pw" > "$dir/pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres:postgres "$dir"; fi
  pg_initdb "$dir/data" "$dir/pwfile" "$dir/initdb.log" ||
    { cat "$dir/initdb.log" >&2; return 1; }
  local port
  port="$(pg_free_port)"
  pg_start "$dir/data" "$port" "$dir" "$dir/server.log" "-c max_connections=200 -c fsync=off" ||
    { cat "$dir/server.log" >&2; return 1; }
  export PGHOST=127.0.0.1 PGPORT="$port" PGUSER=postgres PGPASSWORD="$pw" PGDATABASE=postgres
  export QUORVEX_REQUIRE_PG=1
}

pg_cluster_stop() {
  if [ -n "${PG_CLUSTER_DIR:-}" ] && [ -d "$PG_CLUSTER_DIR/data" ]; then
    pg_stop "$PG_CLUSTER_DIR/data"
    rm -rf "$PG_CLUSTER_DIR"
  fi
}
