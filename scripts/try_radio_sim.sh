#!/usr/bin/env bash
# Starts a simulated MeshCore mesh for trying the terminal without a radio:
#   radio A "Alice"  the operator's radio, WiFi/TCP on 127.0.0.1:5000 (and a pseudo-terminal)
#   radio B "Bob"    another station of the net, TCP on 127.0.0.1:5001
# both with the channel "CWNet" on slot 1, and control commands on TCP port 7000 (and on this
# terminal's standard input). Stop it with Ctrl-C or the command "quit".
#
# Options: --build DIR (default build); --ports A,B,CONTROL to use other TCP ports (when 5000,
# 5001 or 7000 are taken, say: --ports 6000,6001,7100); any further arguments go to
# velkor-radio-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
port_a=5000
port_b=5001
control=7000
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --ports)
      IFS=, read -r port_a port_b control <<<"$2"
      for p in "$port_a" "$port_b" "$control"; do
        if ! [[ "$p" =~ ^[0-9]+$ ]] || [ "$p" -lt 1 ] || [ "$p" -gt 65535 ]; then
          echo "--ports takes three port numbers (1-65535), A,B,CONTROL: not '$2'" >&2
          exit 2
        fi
      done
      shift 2 ;;
    *) break ;;
  esac
done
sim="$build/bin/velkor-radio-sim"
if [ ! -x "$sim" ]; then
  echo "no $sim: build first (scripts/run.sh builds into build/)" >&2
  exit 1
fi
cat <<TEXT
In the terminal choose Link "MeshCore WiFi", IP / COM "127.0.0.1:$port_a", Channel "CWNet" and
press CONNECT. Then, from another shell (or typed here):
  echo 'send B 1 CQ CQ DE BOB K' | nc -q1 127.0.0.1 $control     Bob's radio sends on CWNet
  echo 'inject CWNet W1AW QRZ?' | nc -q1 127.0.0.1 $control      an outside station is heard
  echo 'fault A drop' | nc -q1 127.0.0.1 $control                the radio hangs up (link lost)
  echo 'fault A mute on' | nc -q1 127.0.0.1 $control             the radio stops answering
  echo 'repeater R1 off' | nc -q1 127.0.0.1 $control             nobody sends your calls on
  echo 'fault A away on' | nc -q1 127.0.0.1 $control             the radio is out of reach (Reconnect)
  echo 'status' | nc -q1 127.0.0.1 $control                      radios, clients, faults
What the terminal sends shows in this window as "[A] rx tcp SEND_CHANNEL_TXT_MSG: ...".
TEXT
exec "$sim" --radio "A:Alice,tcp=$port_a,pty" --radio "B:Bob,tcp=$port_b" \
  --channel 'A:1:CWNet' --channel 'B:1:CWNet' --repeater R1,hash=a7 --control-port "$control" "$@"
