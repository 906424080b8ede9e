#!/usr/bin/env bash
# Builds the libraries the Windows build needs, for x86_64-w64-mingw32, from Debian's own source
# packages: Qt 6 base (Core, Gui, Widgets, Test and the Windows platform plugin, with Debian's host
# Qt as the host tools), PortAudio (WASAPI and WMME), OpenSSL, ICU, libcurl (Schannel), GoogleTest;
# the header-only Asio, nlohmann-json and CLI11 come from the Debian packages.
#
# The result is a prefix in a cache folder outside the repository, keyed by the source versions:
#   ${VELKOR_WIN_DEPS_CACHE:-/var/cache/velkor-win-deps}/<key>/prefix
# and the link ${VELKOR_WIN_DEPS_CACHE}/current points at it once every library is in. A second
# run with the same versions does nothing. Each library is stamped when installed, so a run that
# was stopped goes on where it stopped.
#
# Long: about 45-50 minutes on 2 idle cores, Qt most of it. Everything runs at the lowest CPU and
# disk priority, so that it can go on beside other work.
#   JOBS=N            parallel compiles (default: the number of cores)
#   VELKOR_WIN_DEPS_CACHE=DIR   where the cache goes
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
CACHE="${VELKOR_WIN_DEPS_CACHE:-/var/cache/velkor-win-deps}"
JOBS="${JOBS:-$(nproc)}"
TRIPLE=x86_64-w64-mingw32
# Bumped whenever a recipe below changes what it builds.
RECIPE=1
SOURCES=(googletest icu openssl curl portaudio19 qt6-base)

log() { echo "[deps $(date -u +%H:%M:%S)] $*"; }

# Lowest priority for this script and everything it starts.
renice -n 19 -p $$ >/dev/null 2>&1 || true
ionice -c3 -p $$ >/dev/null 2>&1 || true

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

TOOLS=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev
  autoconf automake libtool pkgconf dpkg-dev cmake ninja-build perl python3
  qt6-base-dev qt6-base-dev-tools libasio-dev nlohmann-json3-dev libcli11-dev
)
missing=()
for p in "${TOOLS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
apt_updated=0
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  apt_updated=1
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Source lines for the configured suites, unless some are there already.
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  log "adding deb-src lines for the configured suites"
  tmp="$(mktemp)"
  for s in /etc/apt/sources.list.d/*.sources; do
    [ -e "$s" ] || continue
    awk 'BEGIN{RS="";ORS="\n\n"} /(^|\n)Types:[^\n]*deb( |\n|$)/ {sub(/Types:[^\n]*/,"Types: deb-src"); print}' "$s"
  done >"$tmp"
  if [ -s "$tmp" ]; then
    $SUDO install -m 644 "$tmp" /etc/apt/sources.list.d/velkor-deb-src.sources
  fi
  if [ -e /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$tmp"
    if [ -s "$tmp" ]; then $SUDO install -m 644 "$tmp" /etc/apt/sources.list.d/velkor-deb-src.list; fi
  fi
  rm -f "$tmp"
  apt_updated=0
fi
if [ "$apt_updated" = 0 ] && [ -z "$(apt-cache showsrc qt6-base 2>/dev/null | head -1)" ]; then
  $SUDO apt-get update -qq
fi

# The versions on offer, newest first; the key names them all.
declare -A VERSIONS
for s in "${SOURCES[@]}"; do
  VERSIONS[$s]="$(apt-cache showsrc "$s" | sed -n 's/^Version: //p' | sort -u -r -V | tr '\n' ' ')"
  [ -n "${VERSIONS[$s]}" ] || { echo "no source package $s" >&2; exit 1; }
done
key="$( {
  echo "recipe $RECIPE"
  for s in "${SOURCES[@]}"; do echo "$s ${VERSIONS[$s]%% *}"; done
  for p in libasio-dev nlohmann-json3-dev libcli11-dev g++-mingw-w64-x86-64-posix qt6-base-dev; do
    echo "$p $(dpkg-query -W -f='${Version}' "$p")"
  done
} | sha256sum | cut -c1-16)"
ROOT="$CACHE/$key"
PREFIX="$ROOT/prefix"
WORK="$ROOT/work"
STAMPS="$PREFIX/share/velkor-stamps"

if [ -e "$STAMPS/complete" ]; then
  ln -sfn "$key" "$CACHE/current"
  log "up to date: $PREFIX"
  exit 0
fi
mkdir -p "$PREFIX" "$WORK" "$STAMPS"
log "building into $PREFIX (JOBS=$JOBS)"
{
  echo "recipe $RECIPE"
  for s in "${SOURCES[@]}"; do echo "$s ${VERSIONS[$s]}"; done
} >"$ROOT/versions.txt"

export MAKEFLAGS="-j$JOBS"

# Downloads and unpacks a source package (Debian's patches applied) into $WORK/<name>-src, taking
# the newest version that the archive really serves.
fetch() {
  local name="$1" dir="$WORK/$1-src" v
  if [ -d "$dir" ]; then return 0; fi
  rm -rf "$WORK/$name-dl" && mkdir -p "$WORK/$name-dl"
  for v in ${VERSIONS[$name]}; do
    if (cd "$WORK/$name-dl" && apt-get source -qq "$name=$v" >/dev/null 2>&1); then
      local top
      top="$(find "$WORK/$name-dl" -mindepth 1 -maxdepth 1 -type d | head -1)"
      mv "$top" "$dir"
      echo "$v" >"$dir/.velkor-version"
      rm -rf "$WORK/$name-dl"
      log "$name $v unpacked"
      return 0
    fi
    log "$name $v: not served, trying an older one"
    rm -rf "${WORK:?}/$name-dl"/*
  done
  echo "no version of $name could be downloaded" >&2
  return 1
}

done_stamp() { [ -e "$STAMPS/$1" ]; }
stamp() { cat "$WORK/$1-src/.velkor-version" >"$STAMPS/$1"; rm -rf "${WORK:?}/$1-build" "${WORK:?}/$1-native"; }

TOOLCHAIN="$HERE/mingw-w64.cmake"
CMAKE_CROSS=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVELKOR_WIN_PREFIX="$PREFIX"
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release)

headers() {
  done_stamp headers && return 0
  log "headers: Asio, nlohmann-json, CLI11"
  mkdir -p "$PREFIX/include" "$PREFIX/share/cmake"
  cp -a /usr/include/asio.hpp /usr/include/asio "$PREFIX/include/"
  cp -a /usr/include/nlohmann /usr/include/CLI "$PREFIX/include/"
  cp -a /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11 "$PREFIX/share/cmake/"
  # zlib ready-built for MinGW, beside the rest, so that one prefix holds every library.
  dpkg-query -W -f='${Version}\n' libasio-dev nlohmann-json3-dev libcli11-dev >"$STAMPS/headers"
}

googletest() {
  done_stamp googletest && return 0
  fetch googletest
  log "googletest: building"
  local b="$WORK/googletest-build"
  cmake -S "$WORK/googletest-src" -B "$b" "${CMAKE_CROSS[@]}" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF -DCMAKE_CXX_FLAGS="-D_WIN32_WINNT=0x0A00" >/dev/null
  cmake --build "$b" -j"$JOBS" >/dev/null
  cmake --install "$b" >/dev/null
  stamp googletest
}

icu() {
  done_stamp icu && return 0
  fetch icu
  local src="$WORK/icu-src/source"
  # ICU builds its data with its own tools: a build for this machine first (as Debian's rules do).
  if [ ! -e "$WORK/icu-native/.done" ]; then
    log "icu: native build for the data tools"
    rm -rf "$WORK/icu-native" && mkdir -p "$WORK/icu-native"
    (cd "$WORK/icu-native" && "$src/configure" --disable-tests --disable-samples \
      --disable-extras >/dev/null && make -j"$JOBS" >/dev/null)
    touch "$WORK/icu-native/.done"
  fi
  log "icu: cross build"
  rm -rf "$WORK/icu-build" && mkdir -p "$WORK/icu-build"
  (cd "$WORK/icu-build" && "$src/configure" --host=$TRIPLE --prefix="$PREFIX" \
    --with-cross-build="$WORK/icu-native" --enable-shared --disable-static \
    --disable-tests --disable-samples --disable-extras \
    CFLAGS="-O2" CXXFLAGS="-O2 -std=c++17" >/dev/null &&
    make -j"$JOBS" >/dev/null && make install >/dev/null)
  stamp icu
}

openssl() {
  done_stamp openssl && return 0
  fetch openssl
  log "openssl: building (static)"
  rm -rf "$WORK/openssl-build" && cp -a "$WORK/openssl-src" "$WORK/openssl-build"
  (cd "$WORK/openssl-build" && ./Configure mingw64 --cross-compile-prefix=$TRIPLE- \
    --prefix="$PREFIX" --libdir=lib no-shared no-tests >/dev/null &&
    make -j"$JOBS" build_sw >/dev/null && make install_sw >/dev/null)
  stamp openssl
}

curl() {
  done_stamp curl && return 0
  fetch curl
  local src="$WORK/curl-src"
  # Debian's last patches rename the library for its GnuTLS and NSS flavours: take them back.
  if [ ! -e "$src/.velkor-flavour-reverted" ]; then
    local p
    for p in 99_nss.patch 90_gnutls.patch; do
      if [ -e "$src/debian/patches/$p" ]; then
        (cd "$src" && patch -R -p1 -s <"debian/patches/$p")
      fi
    done
    touch "$src/.velkor-flavour-reverted"
  fi
  log "curl: building (Schannel)"
  (cd "$src" && autoreconf -fi >/dev/null 2>&1)
  rm -rf "$WORK/curl-build" && mkdir -p "$WORK/curl-build"
  (cd "$WORK/curl-build" && "$src/configure" --host=$TRIPLE --prefix="$PREFIX" \
    --enable-shared --disable-static --with-schannel --without-openssl --without-gnutls \
    --with-zlib=/usr/$TRIPLE --without-libpsl --without-brotli --without-zstd --without-libidn2 \
    --without-librtmp --without-libssh2 --without-nghttp2 --without-ngtcp2 --without-nghttp3 \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
    --disable-manual --disable-docs >/dev/null &&
    make -j"$JOBS" -C lib >/dev/null && make -C lib install >/dev/null &&
    make -C include install >/dev/null && make install-pkgconfigDATA >/dev/null)
  stamp curl
}

portaudio19() {
  done_stamp portaudio19 && return 0
  fetch portaudio19
  local src="$WORK/portaudio19-src"
  if [ ! -e "$src/.velkor-mingw" ]; then
    # Its WASAPI host takes the real SDK headers only under MSVC and otherwise its own outdated
    # copies, which MinGW-w64 10 no longer matches: take MinGW-w64's headers instead.
    local w="$src/src/hostapi/wasapi/pa_win_wasapi.c"
    sed -i 's/#if defined(_MSC_VER) && (_MSC_VER >= 1400)/#if (defined(_MSC_VER) \&\& (_MSC_VER >= 1400)) || defined(__MINGW64_VERSION_MAJOR)/' "$w"
    sed -i 's/#include <Avrt.h>/#include <avrt.h>/; s/#include <Audioclient.h>/#include <audioclient.h>/' "$w"
    # In MinGW-w64 10 functiondiscoverykeys.h shares its include guard with the _devpkey header.
    sed -i 's/#include <functiondiscoverykeys.h>/#include <functiondiscoverykeys_devpkey.h>/' "$w"
    sed -i 's|-I\$(top_srcdir)/src/hostapi/wasapi/mingw-include||; s|-I\\\$(top_srcdir)/src/hostapi/wasapi/mingw-include||' "$src/configure.in"
    # libtool writes the import library over the DLL unless the C++ compiler is known.
    grep -q '^AC_PROG_CXX$' "$src/configure.in" || sed -i 's/^AC_PROG_CC$/AC_PROG_CC\nAC_PROG_CXX/' "$src/configure.in"
    (cd "$src" && autoreconf -i -f >/dev/null 2>&1)
    touch "$src/.velkor-mingw"
  fi
  log "portaudio: building (WASAPI, WMME)"
  rm -rf "$WORK/portaudio19-build" && mkdir -p "$WORK/portaudio19-build"
  (cd "$WORK/portaudio19-build" && "$src/configure" --host=$TRIPLE --prefix="$PREFIX" \
    --with-winapi=wmme,wasapi --enable-shared --disable-static >/dev/null &&
    make -j"$JOBS" >/dev/null && make install >/dev/null)
  [ -e "$PREFIX/bin/libportaudio-2.dll" ] || ls "$PREFIX"/bin/*portaudio*.dll >/dev/null
  stamp portaudio19
}

qt6-base() {
  done_stamp qt6-base && return 0
  fetch qt6-base
  log "qt6-base: configuring"
  local b="$WORK/qt6-base-build"
  mkdir -p "$b"
  if [ ! -e "$b/build.ninja" ]; then
    (cd "$b" && "$WORK/qt6-base-src/configure" -prefix "$PREFIX" \
      -xplatform win32-g++ -device-option CROSS_COMPILE=$TRIPLE- -qt-host-path /usr \
      -release -shared -nomake examples -nomake tests \
      -no-opengl -no-dbus -no-icu -no-feature-sql -no-feature-network -no-feature-printsupport \
      -no-feature-concurrent -no-feature-xml -no-feature-tabletevent -no-feature-direct2d \
      -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
      -- -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVELKOR_WIN_PREFIX="$PREFIX" \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$WORK/qt6-base-configure.log" 2>&1) ||
      { tail -40 "$WORK/qt6-base-configure.log" >&2; return 1; }
  fi
  log "qt6-base: building (the long part)"
  cmake --build "$b" -j"$JOBS" >"$WORK/qt6-base-build.log" 2>&1 ||
    { tail -40 "$WORK/qt6-base-build.log" >&2; return 1; }
  cmake --install "$b" >/dev/null
  stamp qt6-base
}

# Libraries named on the command line are built alone (two runs may share the cores, each with
# its own list); the prefix is complete once every one is stamped.
ALL=(headers "${SOURCES[@]}")
if [ $# -gt 0 ]; then WANTED=("$@"); else WANTED=("${ALL[@]}"); fi
start=$(date +%s)
for t in "${WANTED[@]}"; do
  case " ${ALL[*]} " in *" $t "*) ;; *) echo "unknown library: $t" >&2; exit 2 ;; esac
  t0=$(date +%s)
  "$t"
  log "$t: ready ($(( ($(date +%s) - t0) / 60 )) min)"
done
for t in "${ALL[@]}"; do
  if ! done_stamp "$t"; then
    log "this run's part done in $(( ($(date +%s) - start) / 60 )) min; still missing: $t"
    exit 0
  fi
done
touch "$STAMPS/complete"
ln -sfn "$key" "$CACHE/current"
rm -rf "$WORK"
log "done in $(( ($(date +%s) - start) / 60 )) min: $PREFIX"
