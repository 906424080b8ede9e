# Sourced by the Windows scripts: where the dependencies are, and a private Wine prefix for the
# programs that run during the build and the tests.
#   VELKOR_WIN_DEPS_CACHE  the cache of scripts/windows/deps.sh (default /var/cache/velkor-win-deps)
#   VELKOR_WIN_PREFIX      the dependency prefix itself (default: the cache's current one)
#   VELKOR_WIN_BUILD       the build folder (default build-win)

VELKOR_WIN_DEPS_CACHE="${VELKOR_WIN_DEPS_CACHE:-/var/cache/velkor-win-deps}"
export VELKOR_WIN_PREFIX="${VELKOR_WIN_PREFIX:-$VELKOR_WIN_DEPS_CACHE/current/prefix}"
VELKOR_WIN_BUILD="${VELKOR_WIN_BUILD:-build-win}"
WIN_TRIPLE=x86_64-w64-mingw32

# True when deps.sh has finished a prefix.
win_deps_ready() {
    [ -e "$VELKOR_WIN_PREFIX/share/velkor-stamps/complete" ]
}

# The folders Windows searches for the DLLs: the libraries, Qt's plugins, the MinGW runtime.
win_dll_dirs() {
    local gcc_dir
    gcc_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
    echo "$VELKOR_WIN_PREFIX/bin" "$gcc_dir" "/usr/$WIN_TRIPLE/lib"
}

# Z:\... form of a path on this machine, as Wine shows it.
win_path() {
    echo "Z:$(echo "$1" | tr / '\\')"
}

# Creates a private Wine prefix, removed by wine_prefix_end (call it from an EXIT trap).
wine_prefix_start() {
    WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/velkor-wine.XXXXXX")"
    export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    local dirs="" d
    for d in $(win_dll_dirs); do dirs="${dirs:+$dirs;}$(win_path "$d")"; done
    export WINEPATH="$dirs"
    export QT_PLUGIN_PATH="$(win_path "$VELKOR_WIN_PREFIX/plugins")"
    timeout 300 wineboot --init >/dev/null 2>&1 || true
}

wine_prefix_end() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        WINEPREFIX="$WINEPREFIX" timeout 60 wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
    fi
}
