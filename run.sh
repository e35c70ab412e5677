#!/usr/bin/env bash
# Sets up this machine (Debian packages, configure, build) and then runs
#   ./run.sh session   a host session against the simulated CQGCEL
#   ./run.sh test      the test suite
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake make g++ python3 python3-dev python3-tz python3-python-telegram-bot python3-pytest
          python3-pytest-xdist python3-pytest-timeout clang-format)
PYTHON=/usr/bin/python3
JOBS=$(nproc)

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

# build <dir> [cmake options]: configures and builds into <dir>; the modules
# land in its staging tree, <dir>/stage.
build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DPython3_EXECUTABLE="$PYTHON" "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS" >/dev/null
}

check_format() {
    echo "== formatting (.clang-format)"
    git ls-files -- '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
}

tests() {
    local dir=$1
    shift
    OSTREL_STANDIN="$dir/stage" OSTREL_BUILD="$dir" PYTHONPATH="$dir/stage" \
        "$PYTHON" -m pytest -n "$JOBS" "$@"
}

# The whole suite again, against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of its own.
sanitized_tests() {
    local dir="$PWD/build-sanitize"
    build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON
    echo "== the test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
    (
        export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
            PYTHONMALLOC=malloc \
            ASAN_OPTIONS=detect_leaks=1:malloc_context_size=2:abort_on_error=0:exitcode=86 \
            LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0" \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87 \
            OSTREL_SANITIZED=1
        tests "$dir" "$@"
    )
}

install_missing
build "$PWD/build" -DCMAKE_BUILD_TYPE=Release
case "${1:-}" in
    session) PYTHONPATH="$PWD/build/stage" exec "$PYTHON" examples/host_session.py ;;
    test)
        shift
        check_format
        echo "== the test suite"
        tests "$PWD/build" "$@"
        sanitized_tests "$@"
        ;;
    *) echo "usage: $0 session|test" >&2; exit 2 ;;
esac
