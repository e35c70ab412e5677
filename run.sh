#!/usr/bin/env bash
# Sets up this machine (Debian packages, configure, build) and then runs
#   ./run.sh session   a host session against the simulated CQGCEL
#   ./run.sh test      the test suite
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake make g++ python3 python3-dev pybind11-dev python3-tz
          python3-python-telegram-bot python3-pytest python3-pytest-xdist)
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

install_missing
build
export PYTHONPATH="$PWD/standin${PYTHONPATH:+:$PYTHONPATH}"
case "${1:-}" in
    session) exec "$PYTHON" examples/host_session.py ;;
    test) shift; exec "$PYTHON" -m pytest -n "$(nproc)" "$@" ;;
    *) echo "usage: $0 session|test" >&2; exit 2 ;;
esac
