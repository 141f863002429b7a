#!/usr/bin/env bash
# Measures voq, curl and the floor client doing the same exchange against
# one nginx on 127.0.0.1, interleaved in one run (A B C, B C A, C A B, ...),
# and prints medians, min..max and the ratios voq/floor and voq/curl.
#
#     bash bench/run.sh
#
# RUNS (small reply, default 50), DELAY_RUNS (reply after 1 s, default 15)
# and DRAIN_RUNS (50 MB reply, default 30) set the runs per client.
# nginx runs from a private config and prefix in a temporary folder on
# free loopback ports; no system config is touched. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=${RUNS:-50}
delay_runs=${DELAY_RUNS:-15}
drain_runs=${DRAIN_RUNS:-30}
run_limit=60          # seconds any one client run may take
big_bytes=52428800    # the 50 MB reply (50 MiB)
command_words=(ask hello world)
form_body='cmd=ask&raw=1&data=hello+world'
small_text='voq bench: small reply'
delay_text='voq bench: reply after 1 s'

say() { printf '%s\n' "$*" >&2; }
fail() { say "bench: $*"; exit 1; }

# ---- What the machine lacks -------------------------------------------------
# Its progress goes to standard error, which leaves the table alone on standard output.
tools/install-build-deps.sh bench >&2
echo_module=/usr/lib/nginx/modules/ngx_http_echo_module.so
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# ---- The programs under test ------------------------------------------------
[ -f build/default/CMakeCache.txt ] || timeout 600 cmake --preset default >/dev/null
timeout 600 cmake --build build/default -j "$(tools/jobs.sh)" --target voq floor_client bench_measure >/dev/null
voq=$root/build/default/client/voq
floor=$root/build/default/bench/floor_client
measure=$root/build/default/bench/bench_measure

# ---- nginx in a temporary folder --------------------------------------------
work=$(mktemp -d /tmp/voq-bench.XXXXXX)
chmod 755 "$work"   # nginx's workers drop to an unprivileged user
stop_nginx() {
  [ -s "$work/nginx.pid" ] || return 0
  local pid
  pid=$(cat "$work/nginx.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$work/nginx.pid"
}
trap 'stop_nginx; rm -rf "$work"' EXIT

mkdir -p "$work/www" "$work/results"
(yes 'voq bench: fifty megabytes of reply, line after line, drained to the end' || true) |
  head -c "$big_bytes" >"$work/www/big.txt"
chmod 755 "$work/www"
chmod 644 "$work/www/big.txt"

# A port on 127.0.0.1 that nothing listens on now (nginx's bind decides).
pick_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Four servers: the small reply; the 50 MB static file (a POST to a static
# file gives 405, which error_page turns into the file); the reply after 1 s
# (the echo module's echo_sleep, a timer inside nginx: nothing is sent for
# 1 s, then the reply); and one that logs each request's raw bytes, to show
# that the three clients send the same request.
write_config() {
  cat >"$work/nginx.conf" <<EOF
load_module $echo_module;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  default_type text/plain;
  sendfile on;
  log_format raw_request escape=none '\$echo_client_request_headers\$request_body';
  server {
    listen 127.0.0.1:$small_port;
    location /router/ { return 200 "$small_text\n"; }
  }
  server {
    listen 127.0.0.1:$big_port;
    root $work/www;
    location /router/ { rewrite ^ /big.txt last; }
    location = /big.txt { error_page 405 =200 \$uri; }
  }
  server {
    listen 127.0.0.1:$delay_port;
    location /router/ { echo_sleep 1; echo "$delay_text"; }
  }
  server {
    listen 127.0.0.1:$capture_port;
    access_log $work/requests.log raw_request;
    location /router/ { echo_read_request_body; echo "captured"; }
  }
}
EOF
}

started=0
for _ in 1 2 3 4 5; do
  small_port=$(pick_port) && big_port=$(pick_port) && delay_port=$(pick_port) &&
    capture_port=$(pick_port) || fail "no free loopback port"
  [ "$(printf '%s\n' "$small_port" "$big_port" "$delay_port" "$capture_port" | sort -u | wc -l)" -eq 4 ] ||
    continue
  write_config
  if timeout 20 "$nginx_bin" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" 2>>"$work/error.log"; then
    for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
    started=1
    break
  fi
done
[ "$started" -eq 1 ] || { cat "$work/error.log" >&2; fail "nginx did not start"; }

declare -A port_of=([small]=$small_port [big]=$big_port [delay]=$delay_port [capture]=$capture_port)
for job in small big delay capture; do
  mkdir -p "$work/voq-$job"
  printf 'host=127.0.0.1\nport=%s\n' "${port_of[$job]}" >"$work/voq-$job/VOQ.INI"
done

# ---- The three clients, the same request ------------------------------------
# curl gets every header that voq sends, in voq's order (a header given with
# -H keeps its place; "Accept:" drops curl's own), and -q ignores ~/.curlrc.
client_command() {  # client job -> the command, one word per line
  local client=$1 job=$2 port=${port_of[$2]}
  case $client in
    voq) printf '%s\n' "$voq" "${command_words[@]}" ;;
    floor) printf '%s\n' "$floor" "$port" "${command_words[@]}" ;;
    curl)
      printf '%s\n' curl -q -sS --http1.0 \
        -H 'Host: 127.0.0.1' -A 'VOQ DOS CLI/1.0 (This should not exist)' -H 'Accept:' \
        -H 'Content-Type: application/x-www-form-urlencoded' \
        -H "Content-Length: ${#form_body}" -H 'Connection: close' \
        --data-binary "$form_body" "http://127.0.0.1:$port/router/?lang=en-GB" ;;
  esac
}

# Runs one client once on one job; appends "wall_us cpu_us rss_kib status".
run_client() {  # client job output
  local client=$1 job=$2 output=$3 line
  local -a command
  mapfile -t command < <(client_command "$client" "$job")
  line=$(cd "$work/voq-$job" && "$measure" "$run_limit" "$output" "${command[@]}") ||
    fail "$client on the $job reply failed: $line"
  echo "$line" >>"$work/results/$job.$client"
}

# ---- Each client really gets the reply --------------------------------------
expected_request() {
  printf 'POST /router/?lang=en-GB HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: VOQ DOS CLI/1.0 (This should not exist)\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s\n' \
    "${#form_body}" "$form_body"
}
expected_request >"$work/request.expected"
printf '%s\r\n\r\n' "$small_text" >"$work/small.text"
printf '%s\n' "$small_text" >"$work/small.curl"
printf '%s\r\n\r\n' "$delay_text" >"$work/delay.text"
printf '%s\n' "$delay_text" >"$work/delay.curl"

check_output() {  # client job output
  local client=$1 job=$2 output=$3 want
  if [ "$client" = curl ]; then want=$work/$job.curl; else want=$work/$job.text; fi
  cmp -s "$output" "$want" || fail "$client gave another $job reply than expected: $(head -c 200 "$output")"
}

for client in voq curl floor; do
  : >"$work/requests.log"
  run_client "$client" capture "$work/out"
  cmp -s "$work/requests.log" "$work/request.expected" ||
    fail "$client sent another request: $(cat -A "$work/requests.log")"
  for job in small delay; do
    run_client "$client" "$job" "$work/out"
    check_output "$client" "$job" "$work/out"
  done
  run_client "$client" big "$work/big.$client"
done
cmp -s "$work/big.curl" "$work/www/big.txt" || fail "curl did not get the whole 50 MB reply"
cmp -s "$work/big.voq" "$work/big.floor" || fail "voq and the floor client printed other bytes of the 50 MB reply"
kept=$(tr -d '\r' <"$work/big.floor" | head -c -1 | wc -c)
[ "$kept" -gt 32000 ] && tr -d '\r' <"$work/big.floor" | head -c -1 | cmp -s - <(head -c "$kept" "$work/www/big.txt") ||
  fail "the floor client's 50 MB output is not the start of the file"
rm -f "$work/big."* "$work/results/"*
say "bench: requests identical, replies checked; measuring"

# ---- Interleaved runs ---------------------------------------------------------
orders=("voq curl floor" "curl floor voq" "floor voq curl")
measure_job() {  # job runs check?
  local job=$1 count=$2 check=$3 round client output
  for ((round = 0; round < count; round++)); do
    for client in ${orders[round % 3]}; do
      if [ "$check" = yes ]; then output=$work/out; else output=/dev/null; fi
      run_client "$client" "$job" "$output"
      if [ "$check" = yes ]; then check_output "$client" "$job" "$output"; fi
    done
  done
}
measure_job small "$runs" yes
measure_job big "$drain_runs" no
measure_job delay "$delay_runs" yes

# ---- Heap use of one voq run (dotted-quad host) -------------------------------
(cd "$work/voq-small" && timeout 120 valgrind --error-exitcode=3 "$voq" "${command_words[@]}" \
  </dev/null >"$work/out" 2>"$work/valgrind.log") || fail "valgrind run failed: $(tail -5 "$work/valgrind.log")"
check_output voq small "$work/out"
heap=$(sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$work/valgrind.log" | tr -d , | tail -n 1)
[ -n "$heap" ] || fail "no heap summary from valgrind: $(tail -5 "$work/valgrind.log")"

# ---- The table ----------------------------------------------------------------
# stats job client column scale -> "median min max"
stats() {
  awk -v c="$3" -v s="$4" '{ print $c / s }' "$work/results/$1.$2" | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                            printf "%g %g %g\n", m, v[1], v[NR] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
judge() {  # name ratio "operator limit" -> "name operator limit: met" (or MISSED)
  [ -n "$3" ] || return 0
  awk -v n="$1" -v r="$2" -v o="${3% *}" -v l="${3#* }" \
    'BEGIN { ok = (o == "<=") ? (r <= l) : (r < l); printf "%s %s %s: %s", n, o, l, ok ? "met" : "MISSED" }'
}
cell() {  # format median min max
  printf "$1 ($1..$1)" "$2" "$3" "$4"
}

printf '\n%-26s %-24s %-24s %-24s %9s %9s  %s\n' figure voq curl floor voq/floor voq/curl target
row() {  # label job column scale format floor_target curl_target
  local label=$1 job=$2 column=$3 scale=$4 format=$5
  local -a v c f
  read -r -a v <<<"$(stats "$job" voq "$column" "$scale")"
  read -r -a c <<<"$(stats "$job" curl "$column" "$scale")"
  read -r -a f <<<"$(stats "$job" floor "$column" "$scale")"
  local to_floor to_curl targets
  to_floor=$(ratio "${v[0]}" "${f[0]}")
  to_curl=$(ratio "${v[0]}" "${c[0]}")
  targets="$(judge voq/floor "$to_floor" "$6")${6:+${7:+; }}$(judge voq/curl "$to_curl" "$7")"
  printf '%-26s %-24s %-24s %-24s %9s %9s  %s\n' "$label" "$(cell "$format" "${v[@]}")" \
    "$(cell "$format" "${c[@]}")" "$(cell "$format" "${f[@]}")" "$to_floor" "$to_curl" "$targets"
}
row "wall, small reply (ms)" small 1 1000 %.2f "<= 1.2" "< 0.3"
row "CPU, small reply (ms)" small 2 1000 %.2f "" ""
row "peak RSS, small (KiB)" small 3 1 %.0f "<= 1.2" ""
row "CPU, reply after 1 s (ms)" delay 2 1000 %.2f "<= 1.3" ""
row "wall, reply after 1 s (ms)" delay 1 1000 %.1f "" ""
row "peak RSS, 1 s (KiB)" delay 3 1 %.0f "<= 1.2" ""
row "CPU, 50 MB drain (ms)" big 2 1000 %.1f "<= 1.5" "< 1"
row "wall, 50 MB drain (ms)" big 1 1000 %.1f "" ""
row "peak RSS, 50 MB (KiB)" big 3 1 %.0f "<= 1.2" ""
printf '%-26s %s  target 0: %s\n' "voq heap (valgrind)" "$heap allocs" "$([ "$heap" -eq 0 ] && echo met || echo MISSED)"
printf '\nruns per client: small %s, 50 MB %s, after 1 s %s; nginx %s; %s\n' "$runs" "$drain_runs" \
  "$delay_runs" "$("$nginx_bin" -v 2>&1 | sed 's/.*\///')" "$(curl --version | head -1 | cut -d' ' -f1-2)"
