# Throwaway PostgreSQL 15 cluster for tests, sourced by scripts/test.
#   pg_cluster_start <dir>   initdb + start on 127.0.0.1 at a free port,
#                            exports PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE
#   pg_cluster_stop          stops it and removes <dir>
# As root the cluster runs as the postgres user (PostgreSQL refuses root).
# Authentication is scram-sha-256 with a random superuser password, so the
# tests exercise real password handling.

PG_BIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)"

_pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

_pg_free_port() {
  /usr/bin/python3 - <<'PY'
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

pg_cluster_start() {
  local dir="$1"
  PG_CLUSTER_DIR="$dir"
  mkdir -p "$dir"
  local pw
  pw="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
  printf '%s\n' "$pw" > "$dir/pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres:postgres "$dir"; fi
  _pg_as_owner "$PG_BIN/initdb" -D "$dir/data" -U postgres --auth=scram-sha-256 \
    --pwfile="$dir/pwfile" -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; return 1; }
  local port
  port="$(_pg_free_port)"
  _pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c max_connections=200 -c fsync=off" start >/dev/null ||
    { cat "$dir/server.log" >&2; return 1; }
  export PGHOST=127.0.0.1 PGPORT="$port" PGUSER=postgres PGPASSWORD="$pw" PGDATABASE=postgres
  export QUORVEX_REQUIRE_PG=1
}

pg_cluster_stop() {
  if [ -n "${PG_CLUSTER_DIR:-}" ] && [ -d "$PG_CLUSTER_DIR/data" ]; then
    _pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_CLUSTER_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$PG_CLUSTER_DIR"
  fi
}
