#!/usr/bin/env bash
# Starts a simulated MeshCore mesh for trying the terminal without a radio:
#   radio A "Alice"  the operator's radio, WiFi/TCP on 127.0.0.1:5000 (and a pseudo-terminal)
#   radio B "Bob"    another station of the net, TCP on 127.0.0.1:5001
# both with the channel "CWNet" on slot 1, and control commands on TCP port 7000 (and on this
# terminal's standard input). Stop it with Ctrl-C or the command "quit".
#
# Options: --build DIR (default build), any further arguments go to velkor-radio-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ "${1:-}" = "--build" ]; then build="$2"; shift 2; fi
sim="$build/bin/velkor-radio-sim"
if [ ! -x "$sim" ]; then
  echo "no $sim: build first (scripts/run.sh builds into build/)" >&2
  exit 1
fi
cat <<'TEXT'
In the terminal choose Link "MeshCore WiFi", IP / COM "127.0.0.1:5000", Channel "CWNet" and
press CONNECT. Then, from another shell (or typed here):
  echo 'send B 1 CQ CQ DE BOB K' | nc -q1 127.0.0.1 7000     Bob's radio sends on CWNet
  echo 'inject CWNet W1AW QRZ?' | nc -q1 127.0.0.1 7000      an outside station is heard
  echo 'fault A drop' | nc -q1 127.0.0.1 7000                the radio hangs up (link lost)
  echo 'fault A mute on' | nc -q1 127.0.0.1 7000             the radio stops answering
  echo 'repeater R1 off' | nc -q1 127.0.0.1 7000             nobody sends your calls on
  echo 'fault A away on' | nc -q1 127.0.0.1 7000             the radio is out of reach (Reconnect)
  echo 'status' | nc -q1 127.0.0.1 7000                      radios, clients, faults
What the terminal sends shows in this window as "[A] rx tcp SEND_CHANNEL_TXT_MSG: ...".
TEXT
exec "$sim" --radio A:Alice,tcp=5000,pty --radio B:Bob,tcp=5001 \
  --channel 'A:1:CWNet' --channel 'B:1:CWNet' --repeater R1,hash=a7 --control-port 7000 "$@"
