#!/usr/bin/env bash
# Sets the project up (packages, npm, build), starts the embedded backend with its data under run/, and
# opens the application against it. Without a display the application is served on loopback instead
# and its address printed. Stop with Ctrl+C.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUORVEL_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" "$build"

run_dir=$root/run
mkdir -p "$run_dir"
backend_port=${QUORVEL_BACKEND_PORT:-54321}
backend_url=http://127.0.0.1:$backend_port
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

key_file=$run_dir/backend/anon.key
if [ -x "$build/backend/quorvel-backend" ]; then
    mkdir -p "$run_dir/backend"
    rm -f "$key_file"
    # Reset links in the backend's mails lead to the loopback application.
    "$build/backend/quorvel-backend" --listen "127.0.0.1:$backend_port" --data "$run_dir/backend" \
        --site-url "http://127.0.0.1:${QUORVEL_PORT:-8080}" \
        >"$run_dir/backend.out" 2>"$run_dir/backend.log" &
    pids+=($!)
    for _ in $(seq 1 100); do
        grep -q "listening on" "$run_dir/backend.out" 2>/dev/null && break
        kill -0 "${pids[0]}" 2>/dev/null || { cat "$run_dir/backend.log"; echo "run: the backend did not start"; exit 1; }
        sleep 0.1
    done
    echo "run: backend $(cat "$run_dir/backend.out") (data in $run_dir/backend, log in $run_dir/backend.log)"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/host/quorvel" ]; then
    QUORVEL_BACKEND_URL=$backend_url QUORVEL_ANON_KEY_FILE=$key_file QUORVEL_DATA_DIR=$run_dir/device \
        "$build/host/quorvel"
else
    echo "run: no display; serving the application on loopback (open the address below in a browser)"
    args=(--listen "127.0.0.1:${QUORVEL_PORT:-8080}" --backend "$backend_url" --data "$run_dir/web")
    [ -f "$key_file" ] && args+=(--anon-key-file "$key_file")
    "$build/web/quorvel-web" "${args[@]}" &
    pids+=($!)
    wait "${pids[-1]}"
fi
