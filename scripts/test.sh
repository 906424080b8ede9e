#!/usr/bin/env bash
# Installs what is missing, builds VELKOR with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Exits non-zero when any test fails.
# Pass -L unit to run only the fast pure-logic tests (any ctest arguments are passed through).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Built in batches: a build from scratch takes a fraction of the time.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKOR_SANITIZE=ON -DVELKOR_BENCH=OFF \
      -DVELKOR_UNITY=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
# Audio clients (ALSA's pulse plugin) keep their runtime files in a private folder that goes with
# the run, rather than leaving a /tmp/pulse-* folder behind.
runtime_dir=$(mktemp -d)
# PortAudio's JACK host starts a JACK client library, which makes its metadata database in
# /dev/shm whether or not a JACK server runs; one that was not there before the run goes with it.
jack_db="/dev/shm/jack_db-$(id -u)"
[ -e "$jack_db" ] && keep_jack_db=1 || keep_jack_db=0
cleanup() {
    rm -rf "$runtime_dir"
    if [ "$keep_jack_db" = 0 ]; then rm -rf "$jack_db"; fi
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$runtime_dir"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" "$@"
