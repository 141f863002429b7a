#!/bin/sh
# Installs, with apt-get, what building and testing voq needs and this
# machine lacks; does nothing when everything is there. What the build and
# its tests need comes always; each group named comes as well:
#
#     tools/install-build-deps.sh [fuzz] [valgrind] [bench]
#
#   fuzz      clang, and the runtime that lets it link -fsanitize=fuzzer
#   valgrind  valgrind, and python3 for the memory check's one-shot server
#   bench     nginx with its echo module, curl and valgrind
#
# As root it installs them itself, otherwise through sudo; with neither it
# fails and names what is missing. No other script calls apt-get.
set -eu

fuzz=false
valgrind=false
bench=false
for group in "$@"; do
    case $group in
        fuzz) fuzz=true ;;
        valgrind) valgrind=true ;;
        bench) bench=true ;;
        *)
            echo "install-build-deps: no group '$group' (there are fuzz, valgrind and bench)" >&2
            exit 2
            ;;
    esac
done

missing=
# need COMMAND PACKAGE: the package, unless the command is there.
need() {
    command -v "$1" >/dev/null 2>&1 || missing="$missing $2"
}

need cmake cmake
need g++ g++
need make make
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
if $fuzz; then
    need clang++ clang
fi
if $valgrind || $bench; then
    need valgrind valgrind
fi
if $valgrind; then
    need python3 python3
fi
if $bench; then
    command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || missing="$missing nginx-light"
    [ -f /usr/lib/nginx/modules/ngx_http_echo_module.so ] || missing="$missing libnginx-mod-http-echo"
    need curl curl
fi

updated=false
# Installs what $missing names, then forgets it.
install_missing() {
    [ -n "$missing" ] || return 0
    if [ "$(id -u)" -eq 0 ]; then
        as_root=
    elif command -v sudo >/dev/null 2>&1; then
        as_root=sudo
    else
        echo "install-build-deps: missing:$missing; run this as root, or where sudo is, to install them" >&2
        exit 1
    fi
    echo "install-build-deps: installing$missing" >&2
    # Bounded, so that a stuck mirror fails the run instead of holding it.
    if ! $updated; then
        $as_root timeout 600 apt-get update
        updated=true
    fi
    # shellcheck disable=SC2086
    $as_root timeout 600 env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
    missing=
}

# Whether clang++ links a libFuzzer target with the sanitizers.
can_link_fuzzer() {
    probe=$(mktemp -d)
    printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
        'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
        >"$probe/probe.cpp"
    linked=0
    clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
        >/dev/null 2>&1 || linked=1
    rm -rf "$probe"
    return $linked
}

install_missing
# The runtime's package carries clang's major version, known only once
# clang is there.
if $fuzz && ! can_link_fuzzer; then
    missing=" libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
    install_missing
    if ! can_link_fuzzer; then
        echo "install-build-deps: clang++ still cannot link -fsanitize=fuzzer,address,undefined" >&2
        exit 1
    fi
fi
