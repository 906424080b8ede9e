#!/usr/bin/env bash
# Cross-compiles the terminal, the tools and the tests for 64-bit Windows with MinGW-w64, against
# the libraries that scripts/windows/deps.sh built (the preset windows-mingw, folder build-win).
# Runs at the lowest CPU and disk priority.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/windows/env.sh

renice -n 19 -p $$ >/dev/null 2>&1 || true
ionice -c3 -p $$ >/dev/null 2>&1 || true

if ! win_deps_ready; then
    echo "[win-build] no Windows dependencies at $VELKOR_WIN_PREFIX: run scripts/windows/deps.sh first" >&2
    exit 2
fi

# The icon is drawn at build time by a Windows program: it runs under Wine, offscreen.
trap wine_prefix_end EXIT
wine_prefix_start
export QT_QPA_PLATFORM=offscreen

start=$(date +%s)
if [ ! -e "$VELKOR_WIN_BUILD/build.ninja" ]; then
    cmake --preset windows-mingw -B "$VELKOR_WIN_BUILD" >/dev/null
fi
cmake --build "$VELKOR_WIN_BUILD" -j"${JOBS:-$(nproc)}"
echo "[win-build] built in $(( $(date +%s) - start )) s: $VELKOR_WIN_BUILD"
