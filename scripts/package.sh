#!/usr/bin/env bash
# Builds the Debian package of an installed copy (Release, no tests or benchmarks) into
# build-pkg/ and checks it with lintian; exits non-zero when lintian reports an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
rm -f build-pkg/velkor_*.deb
cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_PACKAGED=ON -DVELKOR_INSTALLED=ON \
      -DVELKOR_TESTS=OFF -DVELKOR_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-pkg -j"$(nproc)"
desktop-file-validate build-pkg/packaging/*.desktop
appstreamcli validate --no-net build-pkg/packaging/*.metainfo.xml >/dev/null
(cd build-pkg && cpack -G DEB >/dev/null)
deb=$(ls build-pkg/velkor_*.deb)
lintian --fail-on error "$deb"
echo "[package] $deb: lintian found no error"
