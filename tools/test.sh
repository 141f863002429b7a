#!/bin/sh
# Installs what is missing, then configures, builds and runs every test.
set -eu
cd "$(dirname "$0")/.."
tools/install-build-deps.sh
cmake --workflow --preset default
