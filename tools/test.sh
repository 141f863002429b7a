#!/bin/sh
# Installs what is missing, then configures, builds and runs every test,
# as many jobs at once as this machine's processors and memory allow.
set -eu
cd "$(dirname "$0")/.."
tools/install-build-deps.sh
# A count already in the environment is kept.
jobs=$(tools/jobs.sh)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$jobs}"
cmake --workflow --preset default
