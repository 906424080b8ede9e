#!/usr/bin/env bash
# Fails when a tracked C++ source drifts from .clang-format (run `clang-format -i` on it to mend).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "[format] every C++ source follows .clang-format"
