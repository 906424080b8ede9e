#!/usr/bin/env bash
# Builds the Debian package of an installed copy (Release, no tests or benchmarks) into
# build-pkg/ and checks it with lintian; exits non-zero when lintian reports an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
rm -f build-pkg/velkor_*.deb
# -O2, as distributions build their packages (CMake's Release default is -O3).
cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_PACKAGED=ON -DVELKOR_INSTALLED=ON \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DVELKOR_TESTS=OFF -DVELKOR_BENCH=OFF -DVELKOR_UNITY=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-pkg -j"$(nproc)"
desktop-file-validate build-pkg/packaging/*.desktop
appstreamcli validate --no-net build-pkg/packaging/*.metainfo.xml >/dev/null
(cd build-pkg && cpack -G DEB >/dev/null)
deb=$(ls build-pkg/velkor_*.deb)
lintian --fail-on error "$deb"
echo "[package] $deb: lintian found no error"
