#!/usr/bin/env bash
# Runs the Windows build (scripts/windows/build.sh) under Wine, with a private Wine prefix that it
# creates and removes:
#   1. the test programs (ctest with Wine as the emulator; the window tests offscreen);
#   2. end to end: the Windows terminal, under Wine on a virtual X display, talks to the Linux
#      simulated radio over TCP ("MeshCore WiFi") and over a COM port that Wine maps to the
#      simulator's pseudo-terminal ("MeshCore USB"): a message each way on each link, then a
#      close request (WM_CLOSE) ends it with its settings saved.
# Exits non-zero when anything fails. Runs at the lowest CPU and disk priority.
#   --sim PATH   the Linux simulator (default build-asan/bin/velkor-radio-sim, built when missing)
#   --no-e2e     the test programs only
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/windows/env.sh

renice -n 19 -p $$ >/dev/null 2>&1 || true
ionice -c3 -p $$ >/dev/null 2>&1 || true

sim=build-asan/bin/velkor-radio-sim
e2e=1
while [ $# -gt 0 ]; do
    case "$1" in
        --sim) sim="$2"; shift 2 ;;
        --no-e2e) e2e=0; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

if ! win_deps_ready; then
    echo "[win-test] no Windows dependencies at $VELKOR_WIN_PREFIX: run scripts/windows/deps.sh first" >&2
    exit 2
fi
if [ ! -e "$VELKOR_WIN_BUILD/bin/velkor.exe" ]; then
    echo "[win-test] no Windows build in $VELKOR_WIN_BUILD: run scripts/windows/build.sh first" >&2
    exit 2
fi
for tool in xdotool Xvfb; do
    if ! command -v "$tool" >/dev/null; then
        echo "[win-test] installing $tool"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "$([ "$tool" = Xvfb ] && echo xvfb || echo "$tool")" >/dev/null
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/velkor-wintest.XXXXXX")"
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    wine_prefix_end
    rm -rf "$work"
}
trap cleanup EXIT
wine_prefix_start

failed=0
start=$(date +%s)

# ---- 1. the test programs ------------------------------------------------------------------
echo "[win-test] test programs under Wine"
if ! ctest --test-dir "$VELKOR_WIN_BUILD" --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 300; then
    failed=1
fi
echo "[win-test] test programs: $(( $(date +%s) - start )) s"

# ---- 2. end to end -------------------------------------------------------------------------
e2e_pass=0
e2e_fail=0
if [ "$e2e" = 1 ]; then
    if [ ! -x "$sim" ]; then
        echo "[win-test] building the Linux simulator"
        cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKOR_SANITIZE=ON -DVELKOR_BENCH=OFF \
              -DVELKOR_UNITY=ON >/dev/null
        cmake --build build-asan -j"$(nproc)" --target velkor-radio-sim >/dev/null
    fi
    free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
    port_a="$(free_port)"; port_b="$(free_port)"; port_ctl="$(free_port)"
    pty_link="$work/radio-a.pty"
    "$sim" --radio "A:Alice,tcp=$port_a,pty-link=$pty_link" --radio "B:Bob,tcp=$port_b" \
        --channel 'A:1:CWNet' --channel 'B:1:CWNet' --control-port "$port_ctl" --no-stdin >"$work/sim.log" 2>&1 &
    pids+=($!)
    ctl() { printf '%s\n' "$*" | nc -q1 127.0.0.1 "$port_ctl" 2>/dev/null || true; }
    for _ in $(seq 150); do grep -q ready "$work/sim.log" && [ -e "$pty_link" ] && break; sleep 0.2; done

    # A virtual display for the Windows window.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -1 "$work/display")"
    unset QT_QPA_PLATFORM

    # COM7 of the Wine prefix is the simulator's pseudo-terminal (Wine's dosdevices links).
    ln -sfn "$(readlink -f "$pty_link")" "$WINEPREFIX/dosdevices/com7"

    # The portable folder: the program, its icon and its settings.
    app="$work/VELKOR"
    mkdir -p "$app"
    cp "$VELKOR_WIN_BUILD/bin/velkor.exe" "$VELKOR_WIN_BUILD/bin/VELKOR.ico" "$app/"

    # One exchange on one link: the terminal connects, hears Bob, sends a line that the radio
    # takes, and ends on a close request.
    exchange() {
        local name="$1" link="$2" addr="$3" ok=1 t0 n
        rm -f "$app/config.json" "$app/VELKOR.log"
        printf '{"callsign": "W1WIN", "link": "%s", "link_addr": "%s", "channel": "CWNet", "debug": true}' \
            "$link" "$addr" >"$app/config.json"
        local sim_lines; sim_lines=$(wc -l <"$work/sim.log")
        t0=$(date +%s%N)
        wine "$app/velkor.exe" >"$work/velkor-$name.out" 2>&1 &
        local wpid=$!
        pids+=("$wpid")
        # The window appears.
        local wid=""
        for _ in $(seq 300); do
            wid="$(xdotool search --name '^VELKOR' 2>/dev/null | head -1 || true)"
            [ -n "$wid" ] && break
            sleep 0.2
        done
        if [ -z "$wid" ]; then
            echo "[win-test] $name: no window"; ok=0
        else
            echo "[win-test] $name: window after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
        fi
        # Bob's lines reach the terminal once it is connected: sent until one is heard.
        n=0
        while [ "$ok" = 1 ]; do
            n=$((n + 1))
            ctl send B 1 "CQ DE BOB $name $n" >/dev/null
            sleep 1
            grep -q "CQ DE BOB $name" "$app/VELKOR.log" 2>/dev/null && break
            if [ "$n" -ge 60 ]; then echo "[win-test] $name: nothing heard from Bob"; ok=0; fi
        done
        # The terminal sends: typed into the send row, Return.
        if [ "$ok" = 1 ]; then
            xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus "$wid" || true
            xdotool type --delay 50 "TEST DE W1WIN $name"
            xdotool key Return
            for _ in $(seq 150); do
                tail -n +"$((sim_lines + 1))" "$work/sim.log" | grep -q "TEST DE W1WIN $name" && break
                sleep 0.2
            done
            if ! tail -n +"$((sim_lines + 1))" "$work/sim.log" | grep -q "TEST DE W1WIN $name"; then
                echo "[win-test] $name: the radio got nothing from the terminal"; ok=0
            fi
        fi
        # WM_CLOSE, as taskkill without /F sends it: the terminal saves and ends.
        wine taskkill /im velkor.exe >/dev/null 2>&1 || true
        local ended=0
        for _ in $(seq 150); do kill -0 "$wpid" 2>/dev/null || { ended=1; break; }; sleep 0.2; done
        if [ "$ended" = 0 ]; then
            echo "[win-test] $name: did not end on a close request"; ok=0
            wine taskkill /f /im velkor.exe >/dev/null 2>&1 || true
        fi
        wait "$wpid" 2>/dev/null || true
        if [ "$ok" = 1 ] && ! grep -q "\"link\": \"$link\"" "$app/config.json"; then
            echo "[win-test] $name: settings not saved"; ok=0
        fi
        if [ "$ok" = 1 ]; then
            echo "[win-test] $name: PASS"; e2e_pass=$((e2e_pass + 1))
        else
            echo "[win-test] $name: FAIL; the terminal's log:"; sed -n '1,80p' "$app/VELKOR.log" 2>/dev/null || true
            e2e_fail=$((e2e_fail + 1))
        fi
    }
    exchange tcp "MeshCore WiFi" "127.0.0.1:$port_a"
    exchange com "MeshCore USB" "COM7"
    ctl quit >/dev/null
    [ "$e2e_fail" = 0 ] || failed=1
fi

echo "[win-test] done in $(( $(date +%s) - start )) s"
if [ "$e2e" = 1 ]; then
    echo "e2e: $e2e_pass passed, $e2e_fail failed"
fi
exit "$failed"
