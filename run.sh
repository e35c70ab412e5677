#!/usr/bin/env bash
# Sets up this machine (Debian packages, configure, build) and then runs
#   ./run.sh session   a host session against the simulated CQGCEL
#   ./run.sh test      the test suite
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake make g++ python3 python3-dev pybind11-dev python3-tz
          python3-python-telegram-bot python3-pytest python3-pytest-xdist
          python3-pytest-timeout)
PYTHON=/usr/bin/python3

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j "$(nproc)" >/dev/null
}

# The whole suite again, against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. That build puts its modules into a copy of the
# stand-in tree of its own, so the two builds never overwrite each other.
sanitized_tests() {
    local dir="$PWD/build-sanitize"
    mkdir -p "$dir"
    tar -c --exclude='*.so' --exclude=__pycache__ standin | tar -x -C "$dir"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON \
          -DOSTREL_HOST_DIR="$dir/standin/ostrel_trader" >/dev/null
    cmake --build "$dir" -j "$(nproc)" >/dev/null
    echo "== the test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
    env LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
        PYTHONMALLOC=malloc \
        ASAN_OPTIONS=detect_leaks=1:malloc_context_size=2:abort_on_error=0:exitcode=86 \
        LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87 \
        OSTREL_SANITIZED=1 OSTREL_STANDIN="$dir/standin" OSTREL_BUILD="$dir" PYTHONPATH="$dir/standin" \
        "$PYTHON" -m pytest -n "$(nproc)" "$@"
}

install_missing
build
case "${1:-}" in
    session) PYTHONPATH="$PWD/standin" exec "$PYTHON" examples/host_session.py ;;
    test)
        shift
        echo "== the test suite"
        PYTHONPATH="$PWD/standin" "$PYTHON" -m pytest -n "$(nproc)" "$@"
        sanitized_tests "$@"
        ;;
    *) echo "usage: $0 session|test" >&2; exit 2 ;;
esac
