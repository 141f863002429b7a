#!/usr/bin/env bash
# One whole run of the built voq under valgrind memcheck, against a one-shot
# server on 127.0.0.1 named by a dotted quad in VOQ.INI, with text piped in.
# Fails unless the run is right, memcheck finds no error and no leak, and
# the heap was never used at all.
#   tests/valgrind/run.sh [path to voq]   (default build/default/client/voq)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
voq="$(realpath "${1:-$root/build/default/client/voq}")"
[ -x "$voq" ] || { echo "no voq at $voq: build it first (cmake --workflow --preset default)"; exit 1; }

"$root/tools/install-build-deps.sh" valgrind

work="$(mktemp -d)"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Serves one connection: reads the request (head, then Content-Length bytes),
# keeps every byte of it as it came, answers and closes. Gives up quietly
# after 60 s.
cat >"$work/server.py" <<'PY'
import os, socket, sys
folder = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(60)
with open(folder + "/port.tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(folder + "/port.tmp", folder + "/port")
try:
    peer, _ = listener.accept()
except OSError:
    sys.exit(1)
peer.settimeout(60)
request = b""
while b"\r\n\r\n" not in request:
    chunk = peer.recv(65536)
    if not chunk:
        break
    request += chunk
head, _, body = request.partition(b"\r\n\r\n")
length = 0
for line in head.split(b"\r\n"):
    if line.lower().startswith(b"content-length:"):
        length = int(line.split(b":", 1)[1])
while len(body) < length:
    chunk = peer.recv(65536)
    if not chunk:
        break
    body += chunk
    request += chunk
with open(folder + "/request", "wb") as f:
    f.write(request)
peer.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst line\nsecond line")
peer.close()
PY
python3 "$work/server.py" "$work" &
server_pid=$!
for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.1; done
[ -f "$work/port" ] || { echo "the server did not start"; exit 1; }
port="$(cat "$work/port")"

mkdir "$work/run"
printf 'host=127.0.0.1\nport=%s\nlogin=me\n' "$port" >"$work/run/VOQ.INI"
status=0
(cd "$work/run" && printf 'piped text\n' |
    timeout 120 valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=all --errors-for-leak-kinds=all --track-fds=no \
        --log-file="$work/valgrind.log" "$voq" ask Hello --lang de >"$work/stdout") || status=$?
# The server is done once voq has ended, unless voq never reached it.
for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=""

failed=0
fail() { echo "valgrind check: $1"; failed=1; }
[ "$status" -eq 0 ] || fail "voq ended with status $status"
printf 'first line\r\nsecond line\r\n' | cmp -s - "$work/stdout" || fail "the output is not the reply's body"
expected_body='cmd=ask&raw=1&data=Hello&context=piped+text&login=me'
printf 'POST /router/?lang=de HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: VOQ DOS CLI/1.0 (This should not exist)\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "${#expected_body}" "$expected_body" >"$work/expected_request"
[ -f "$work/request" ] && cmp -s "$work/expected_request" "$work/request" ||
    fail "the server did not get the expected request"
grep -q 'ERROR SUMMARY: 0 errors' "$work/valgrind.log" || fail "memcheck found errors"
grep -q 'total heap usage: 0 allocs, 0 frees, 0 bytes allocated' "$work/valgrind.log" ||
    fail "the run used the heap"
grep -q 'definitely lost: [1-9]\|indirectly lost: [1-9]\|possibly lost: [1-9]\|still reachable: [1-9]' \
    "$work/valgrind.log" && fail "memcheck found a leak"
if [ "$failed" -ne 0 ]; then
    [ -f "$work/request" ] && { echo "request received:"; cat "$work/request"; echo; }
    cat "$work/valgrind.log"
    exit 1
fi
grep -E 'total heap usage|ERROR SUMMARY|no leaks' "$work/valgrind.log" | sed 's/^==[0-9]*== /valgrind: /'
echo "valgrind check: passed"
