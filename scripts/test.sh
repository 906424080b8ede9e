#!/usr/bin/env bash
# Installs what is missing, builds VELKOR with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Exits non-zero when any test fails.
# Pass -L unit to run only the fast pure-logic tests (any ctest arguments are passed through).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKOR_SANITIZE=ON -DVELKOR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
# Audio clients (ALSA's pulse plugin) keep their runtime files in a private folder that goes with
# the run, rather than leaving a /tmp/pulse-* folder behind.
runtime_dir=$(mktemp -d)
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR="$runtime_dir"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" "$@"
