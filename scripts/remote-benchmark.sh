#!/usr/bin/env bash
# Times vexil-dump over a network of a given latency: nginx and xrootd on
# 127.0.0.1, each behind tests/remote/delay-proxy.py, which holds every chunk
# for half the round trip in each direction. Rows: the shared chain event
# --all over http:// and root://, and a batch of EVENTS copies of it over
# http:// with -j 8; wall time, requests in nginx's log (for http://), and
# the client's writes and bytes through the proxy (its requests, for
# root:// too). Every document is checked against the local --all first.
# ROUND_TRIP_MS (default 25), EVENTS (default 200; 0 leaves the batch out),
# BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-release}"
round_trip_ms="${ROUND_TRIP_MS:-25}"
events="${EVENTS:-200}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXIL_BUILD_BENCHMARKS=ON -DVEXIL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vexil-dump >/dev/null
dump="$PWD/$build/tools/vexil-dump/vexil-dump"
chain="$PWD/../shared/rootfiles/chain-event-root-5.34.root"
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

# Under the caller's temporary folder, with every file of its servers.
work="$(mktemp -d "${TMPDIR:-/tmp}/vexil-remote-bench-XXXXXX")"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "remote-benchmark: nothing listens on port $1" >&2
  exit 1
}

mkdir -p "$work/data" "$work/nginx/temp" "$work/xrootd/admin" "$work/out"
cp "$chain" "$work/data/chain.root"
for i in $(seq -w 1 "$events"); do ln -s chain.root "$work/data/event-$i.root"; done

nginx_port="$(free_port)"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  log_format counted '\$request_method \$status \$bytes_sent';
  access_log $work/nginx/access.log counted;
  client_body_temp_path $work/nginx/temp;
  proxy_temp_path $work/nginx/temp;
  fastcgi_temp_path $work/nginx/temp;
  uwsgi_temp_path $work/nginx/temp;
  scgi_temp_path $work/nginx/temp;
  server { listen 127.0.0.1:$nginx_port; location /data/ { alias $work/data/; } }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" </dev/null >"$work/nginx/output.log" 2>&1 &
pids+=($!)

xrootd_port="$(free_port)"
# all.pidpath keeps its pid file in the folder too (else a folder named after the server under the system's temporary folder).
cat > "$work/xrootd/xrootd.cfg" <<CONF
all.export /data
oss.localroot $work
all.adminpath $work/xrootd/admin
all.pidpath $work/xrootd/admin
xrd.port $xrootd_port
xrd.network nodnr
xrd.allow host localhost
CONF
as_nobody=()
if [ "$(id -u)" = 0 ]; then chown nobody "$work/xrootd/admin"; as_nobody=(-R nobody); fi
/usr/bin/xrootd -c "$work/xrootd/xrootd.cfg" -l "$work/xrootd/admin/xrootd.log" -n bench "${as_nobody[@]}" \
  </dev/null >"$work/xrootd/output.log" 2>&1 &
pids+=($!)
wait_for_port "$nginx_port"
wait_for_port "$xrootd_port"

one_way_ms="$(/usr/bin/python3 -c "print($round_trip_ms / 2)")"
start_proxy() { # NAME UPSTREAM_PORT: sets proxy_port
  /usr/bin/python3 tests/remote/delay-proxy.py "$2" "$one_way_ms" "$work/$1.port" >"$work/$1.counts" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$work/$1.port" ] && break; sleep 0.05; done
  proxy_port="$(cat "$work/$1.port")"
}
stop_proxy() { # the last proxy started; its counts in $work/NAME.counts
  local pid="${pids[-1]}"
  kill "$pid"; wait "$pid" || true
  unset 'pids[-1]'
}
count() { awk -v what="$2" '$0 ~ "^" what " " { print $NF }' "$work/$1.counts"; }

"$dump" --all "$work/data/chain.root" -o "$work/local" >/dev/null 2>&1

row() { # NAME UPSTREAM_PORT URL_PREFIX JOBS FILES...
  local name="$1" upstream="$2" prefix="$3" jobs="$4"; shift 4
  local logged_before logged started ended urls=()
  start_proxy "$name" "$upstream"
  for f in "$@"; do urls+=("$prefix$proxy_port/$f"); done
  logged_before="$(wc -l <"$work/nginx/access.log" 2>/dev/null || echo 0)"
  rm -rf "$work/out/$name"
  started="$(date +%s.%N)"
  "$dump" --all "${urls[@]}" -o "$work/out/$name" -j "$jobs" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; exit 1; }
  ended="$(date +%s.%N)"
  stop_proxy
  logged=-
  [ "$prefix" = "root://127.0.0.1:" ] || logged=$(( $(wc -l <"$work/nginx/access.log") - logged_before ))
  # Each event's documents, the local ones byte for byte; not the folder's
  # record (summary.json names the input, here a URL).
  if [ $# = 1 ]; then diff -r -x summary.json "$work/local" "$work/out/$name" >/dev/null; else
    for f in "$@"; do diff -r -x summary.json "$work/local" "$work/out/$name/$(basename "$f" .root)" >/dev/null; done; fi
  printf '%-34s %9.2f %9s %13s %12s\n' "$name" "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')" "$logged" \
    "$(count "$name" "client-to-server chunks")" "$(count "$name" "server-to-client bytes")"
}

echo "round trip ${round_trip_ms} ms (${one_way_ms} ms each way)"
printf '%-34s %9s %9s %13s %12s\n' row "wall s" requests "client writes" "bytes read"
row "chain --all, http" "$nginx_port" "http://127.0.0.1:" 1 data/chain.root
row "chain --all, root" "$xrootd_port" "root://127.0.0.1:" 1 /data/chain.root
if [ "$events" -gt 0 ]; then
  batch=()
  for i in $(seq -w 1 "$events"); do batch+=("data/event-$i.root"); done
  row "$events events --all, http, -j 8" "$nginx_port" "http://127.0.0.1:" 8 "${batch[@]}"
fi
