#!/usr/bin/env bash
# Installs what is missing, builds VELKOR and starts the terminal (offline loopback by default).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Built in batches, as scripts/test.sh builds: a build from scratch takes a fraction of the time.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_TESTS=OFF -DVELKOR_BENCH=OFF \
      -DVELKOR_UNITY=ON >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/bin/velkor ]; then
  exec build/bin/velkor "$@"
fi
echo "Built everything into build/bin/; the terminal window is not part of this build yet."
