#!/bin/sh
# An installed host on a real bus: starts BUS_ROUTER, runs HOST_COMMAND... --router ADDRESS, waits until
# the plug-in has registered with the router, checks that the host's start-up line tells the version
# (the router's own --version), sends SIGINT (Ctrl+C; Wine turns it into CTRL_C_EVENT for a Windows host)
# and waits for a clean stop: exit code 0 after the plug-in was stopped.
#
#   cmake/host-on-router.sh BUS_ROUTER HOST_COMMAND...
set -u
router=$1
shift
work=$(mktemp -d /tmp/host-on-router-XXXXXX)
router_pid=
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill -KILL "$host_pid" 2>/dev/null
  [ -n "$router_pid" ] && kill -TERM "$router_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "host-on-router: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; } >&2; done
  exit 1
}
# wait_for SECONDS COMMAND...: polls until COMMAND succeeds; false when SECONDS pass first.
wait_for() {
  deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# A Windows router under Wine ends its lines with a carriage return.
version=$("$router" --version | tr -d '\r' | cut -d' ' -f2)
[ -n "$version" ] || fail "$router --version tells no version"
LOG4_LEVEL=info "$router" --listen tcp://127.0.0.1:0 --address-file "$work/bus.address" >"$work/router.log" 2>&1 &
router_pid=$!
wait_for 10 test -s "$work/bus.address" || fail "bus-router did not start"
address=$(cat "$work/bus.address")
# The host's exit code lands in host.rc once it ends.
(
  "$@" --router "$address" >"$work/host.log" 2>&1 &
  echo $! >"$work/host.pid"
  wait $!
  echo $? >"$work/host.rc.tmp" && mv "$work/host.rc.tmp" "$work/host.rc"
) &
wait_for 10 test -s "$work/host.pid" || fail "the host did not start"
host_pid=$(cat "$work/host.pid")
wait_for 60 grep -q "Business_ProjectorApp registered" "$work/router.log" ||
  fail "the host's plug-in did not register with bus-router"
grep -q "projector-host $version " "$work/host.log" || fail "the host's start-up line lacks its version $version"
kill -INT "$host_pid"
wait_for 30 test -f "$work/host.rc" || fail "the host did not stop within 30 s of SIGINT"
host_pid=
rc=$(cat "$work/host.rc")
[ "$rc" -eq 0 ] || fail "the host ended with exit code $rc on SIGINT"
grep -q "plug-in Business_ProjectorApp stopped" "$work/host.log" || fail "the host did not stop its plug-in"
echo "host-on-router: $1 $version registered with bus-router and stopped cleanly on SIGINT"
