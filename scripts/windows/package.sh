#!/usr/bin/env bash
# Packages the Windows build (scripts/windows/build.sh) two ways, into build-win/packages/:
#   VELKOR-<version>-windows-x64.zip        a portable folder: VELKOR.exe, its DLLs, Qt's Windows
#                                           platform plugin and styles, the tools, README-Windows.txt
#   VELKOR-<version>-windows-x64-setup.exe  an NSIS installer (Start-menu entry, uninstaller)
# The installed program keeps its settings and log in %APPDATA%\VELKOR when its own folder (under
# Program Files) cannot be written. Then it checks the installer under Wine: a silent install, the
# files in place, a silent uninstall.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/windows/env.sh

renice -n 19 -p $$ >/dev/null 2>&1 || true
ionice -c3 -p $$ >/dev/null 2>&1 || true

if [ ! -e "$VELKOR_WIN_BUILD/bin/velkor.exe" ]; then
    echo "[win-package] no Windows build in $VELKOR_WIN_BUILD: run scripts/windows/build.sh first" >&2
    exit 2
fi
for p in nsis zip; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p" >/dev/null
    fi
done

version="$(sed -n 's/^project(velkor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
out="$VELKOR_WIN_BUILD/packages"
stage="$out/VELKOR"
rm -rf "$out"
mkdir -p "$stage/platforms" "$stage/styles"

bin="$VELKOR_WIN_BUILD/bin"
cp "$bin/velkor.exe" "$stage/VELKOR.exe"
cp "$bin/VELKOR.ico" "$stage/"
for tool in velkor-sync-tool velkor-wav; do
    [ -e "$bin/$tool.exe" ] && cp "$bin/$tool.exe" "$stage/"
done
cp "$VELKOR_WIN_PREFIX/plugins/platforms/qwindows.dll" "$stage/platforms/"
if [ -e "$VELKOR_WIN_PREFIX/plugins/styles/qwindowsvistastyle.dll" ]; then
    cp "$VELKOR_WIN_PREFIX/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
fi

# Every DLL the programs and plugins load that Windows itself does not ship, found in the
# dependency prefix and the MinGW runtime's folders, followed through their own imports.
dll_dirs=($(win_dll_dirs))
find_dll() {
    local d
    for d in "${dll_dirs[@]}"; do
        if [ -e "$d/$1" ]; then echo "$d/$1"; return 0; fi
    done
    return 1
}
queue=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll)
declare -A seen
while [ ${#queue[@]} -gt 0 ]; do
    f="${queue[0]}"
    queue=("${queue[@]:1}")
    while read -r dll; do
        key="${dll,,}"
        [ -n "${seen[$key]:-}" ] && continue
        seen[$key]=1
        if src="$(find_dll "$dll")"; then
            cp "$src" "$stage/"
            queue+=("$stage/$dll")
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/platforms/*.dll \
    "$stage"/styles/*.dll 2>/dev/null || true

cat >"$stage/README-Windows.txt" <<TEXT
VELKOR $version for Windows (64-bit)

A Morse-code (CW) net terminal for MeshCore LoRa radios.

Portable folder: unpack it anywhere you can write (C:\\VELKOR, or a folder in Documents) and run
VELKOR.exe. Settings (config.json) and the log (VELKOR.log) are kept beside it. Where the folder
cannot be written (under Program Files, say) they are kept in %APPDATA%\\VELKOR instead, and the
terminal says so once at start-up.

Links: "MeshCore WiFi" (the radio's IP address, port 5000 unless given as IP:PORT) and
"MeshCore USB" (the radio's COM port, such as COM5). This build has no Bluetooth LE.

Sound: the sidetone and messages play through WASAPI or MME (PortAudio); where no stream can be
opened, messages play through the system's PlaySound.

Tools: velkor-sync-tool.exe (the sync module's developer command line) and velkor-wav.exe (text
to a Morse WAV file); run them from a command prompt with --help.
TEXT
sed -i 's/$/\r/' "$stage/README-Windows.txt"

zip_name="VELKOR-$version-windows-x64.zip"
(cd "$out" && zip -qr9 "$zip_name" VELKOR)

# The installer: NSIS's 64-bit stub (a 32-bit one would not run on a 64-bit-only Wine).
setup_name="VELKOR-$version-windows-x64-setup.exe"
nsi="$out/velkor.nsi"
cat >"$nsi" <<NSI
Unicode true
Target amd64-unicode
Name "VELKOR $version"
OutFile "$setup_name"
InstallDir "\$PROGRAMFILES64\\VELKOR"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
Icon "VELKOR\\VELKOR.ico"
UninstallIcon "VELKOR\\VELKOR.ico"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "VELKOR"
  SetOutPath "\$INSTDIR"
  File /r "VELKOR\\*.*"
  WriteUninstaller "\$INSTDIR\\Uninstall.exe"
  CreateDirectory "\$SMPROGRAMS\\VELKOR"
  CreateShortcut "\$SMPROGRAMS\\VELKOR\\VELKOR.lnk" "\$INSTDIR\\VELKOR.exe" "" "\$INSTDIR\\VELKOR.ico"
  CreateShortcut "\$SMPROGRAMS\\VELKOR\\Uninstall VELKOR.lnk" "\$INSTDIR\\Uninstall.exe"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VELKOR" "DisplayName" "VELKOR $version"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VELKOR" "DisplayVersion" "$version"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VELKOR" "DisplayIcon" "\$INSTDIR\\VELKOR.ico"
  WriteRegStr HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VELKOR" "UninstallString" '"\$INSTDIR\\Uninstall.exe"'
  WriteRegDWORD HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VELKOR" "NoModify" 1
  WriteRegDWORD HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VELKOR" "NoRepair" 1
SectionEnd

Section "Uninstall"
  RMDir /r "\$INSTDIR"
  RMDir /r "\$SMPROGRAMS\\VELKOR"
  DeleteRegKey HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VELKOR"
SectionEnd
NSI
(cd "$out" && makensis -V2 velkor.nsi >/dev/null)

# The installer under Wine: installs silently, the program and the Start-menu entry are there,
# and the uninstaller takes them away again.
trap wine_prefix_end EXIT
wine_prefix_start
installed="$WINEPREFIX/drive_c/Program Files/VELKOR"
wine "$out/$setup_name" /S >/dev/null 2>&1
for _ in $(seq 100); do [ -e "$installed/Uninstall.exe" ] && break; sleep 0.2; done
check_failed=0
for f in VELKOR.exe platforms/qwindows.dll Uninstall.exe; do
    if [ ! -e "$installed/$f" ]; then echo "[win-package] installer: $f missing"; check_failed=1; fi
done
if ! find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'VELKOR.lnk' | grep -q .; then
    echo "[win-package] installer: no Start-menu entry"; check_failed=1
fi
# NSIS's uninstaller copies itself to the temporary folder and runs from there: wait for it.
wine "$installed/Uninstall.exe" /S >/dev/null 2>&1 || true
for _ in $(seq 100); do [ -e "$installed/VELKOR.exe" ] || break; sleep 0.2; done
if [ -e "$installed/VELKOR.exe" ]; then echo "[win-package] uninstaller left VELKOR.exe"; check_failed=1; fi
[ "$check_failed" = 0 ] || exit 1

echo "[win-package] $out/$zip_name: $(stat -c %s "$out/$zip_name") bytes"
echo "[win-package] $out/$setup_name: $(stat -c %s "$out/$setup_name") bytes"
echo "[win-package] installs and uninstalls silently under Wine"
