#!/bin/sh
# Prints how many build or test jobs this machine can run at once: one per
# online processor, but no more than the GiB of memory available, since one
# compile job (a sanitizer build's included) can take about 1 GiB. At least 1.
set -eu

cpus=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)
case $cpus in
    '' | *[!0-9]*) cpus=1 ;;
esac

# MemAvailable is in KiB; a kernel without it sets no memory bound.
memory=$(awk '$1 == "MemAvailable:" { print int($2 / 1048576); exit }' /proc/meminfo 2>/dev/null || true)
case $memory in
    '' | *[!0-9]*) memory=$cpus ;;
esac

jobs=$cpus
[ "$memory" -ge "$jobs" ] || jobs=$memory
[ "$jobs" -ge 1 ] || jobs=1
echo "$jobs"
