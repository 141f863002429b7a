#!/bin/sh
# Builds everything, starts the stand-in server on a free loopback port,
# points a temporary VOQ.INI at it and runs `voq ask hello world` there.
# The answer is the server's echo of the request that voq sent. Ends with
# voq's exit status; the server and the folder are gone afterwards.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/install-build-deps.sh
# As many compile jobs at once as the processors and memory allow.
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(tools/jobs.sh)}
export CMAKE_BUILD_PARALLEL_LEVEL
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null

work=$(mktemp -d)
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$root/build/default/tools/voq_echo_server" >"$work/port" &
server_pid=$!
tries=0
while [ ! -s "$work/port" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$server_pid" 2>/dev/null; then
        echo "run-demo: the stand-in server did not start" >&2
        exit 1
    fi
    sleep 0.1
done
port=$(head -n 1 "$work/port")
printf 'host=127.0.0.1\nport=%s\n' "$port" >"$work/VOQ.INI"

status=0
(cd "$work" && "$root/build/default/client/voq" ask hello world) || status=$?
exit "$status"
