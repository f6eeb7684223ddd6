#!/usr/bin/env bash
# voxmold on a local cluster as an installation runs it: scripts/cluster with
# every node run by an ordinary user (nobody), so that no root-only socket
# option can hide a fault, in a network and a mount namespace of the test's
# own, in which the master is named "stage", a name that resolves to
# 127.0.1.1 (what Debian's installer writes for the machine's own name) while
# the slaves' datagrams come from 127.0.0.1. Checks:
#   - the slaves join the master named "stage";
#   - while the nodes idle, no receive queue of the master's sockets grows
#     (/proc/net/udp, /proc/net/tcp), so nothing piles up over hours;
#   - Escape ends every node with status 0, each writes scene.iv, no System V
#     object of theirs remains, and their logs stay small.
# Usage: voxmold_cluster_user.sh <voxmold> <tcp|udp> [idle seconds]
set -euo pipefail
voxmold=$1 transport=${2:-udp} idle=${3:-12}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# The nodes run as user nobody, who must reach the checkout and the build: a
# checkout under a directory only its owner may enter (mktemp -d) cannot be
# tested this way, and the test says so and is skipped.
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$root/scripts/cluster" 2>/dev/null ||
  ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$1" 2>/dev/null; then
  echo "SKIP: user nobody cannot reach $root or $1 (a directory above it is closed to others)"
  exit 77
fi
source "$here/../support/voxmold_cluster_session.sh"
if [ -z "${VOXMOLD_CLUSTER_NETNS:-}" ]; then
  export VOXMOLD_CLUSTER_NETNS=1
  exec unshare -n -m --propagation private "$0" "$@"
fi
ip link set lo up
port=7400

work=$(mktemp -d /tmp/voxmold-cluster-user.XXXXXX)
etc=$(mktemp -d /tmp/voxmold-cluster-hosts.XXXXXX)
cluster=""
cleanup() {
  [ -n "$cluster" ] && kill -TERM $cluster 2>/dev/null && sleep 1
  [ -n "$cluster" ] && kill -KILL $cluster 2>/dev/null
  rm -rf "$work" "$etc"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"; cat "$work/cluster.out"
  echo "FAIL: $*" >&2
  for n in 0 1 2; do
    echo "--- node $n stderr ($(stat -c %s "$work/node$n/err" 2>/dev/null) bytes)"
    head -n 30 "$work/node$n/err"; echo ...; tail -n 15 "$work/node$n/err"
  done
  exit 1
}

printf '127.0.0.1 localhost\n127.0.1.1 stage\n' >"$etc/hosts"
mount --bind "$etc/hosts" /etc/hosts
[ "$(getent hosts stage | awk '{ print $1 }')" = 127.0.1.1 ] || fail "stage does not resolve to 127.0.1.1"
chown 65534:65534 "$work"

cluster_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
cluster_start "$transport" -- -p $port -m stage
for n in 1 2; do
  grep -q "VURE Distribution: node $n of 3 joined the master (127.0.1.1:" "$work/node$n/err" ||
    fail "node $n did not join the master named stage"
done
pids=$(cluster_pids)
for pid in $pids; do
  [ "$(stat -c %u /proc/$pid)" = 65534 ] || fail "node process $pid does not run as nobody"
done

# The receive queue (bytes) of the master's socket of each channel -4 .. -1,
# as "channel bytes" lines; a TCP master has one connection per slave there.
queues() {
  local table=/proc/net/udp
  [ "$transport" = tcp ] && table=/proc/net/tcp
  for slot in 0 1 2 3; do
    local hex
    hex=$(printf '%04X' $((port + slot)))
    awk -v hex="$hex" -v channel=$((slot - 4)) '
      function value(h,   i, v) {
        v = 0
        for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789ABCDEF", toupper(substr(h, i, 1))) - 1
        return v
      }
      NR > 1 { split($2, local_end, ":"); split($5, q, ":")
               if (local_end[2] == hex) { bytes = value(q[2]); if (bytes > most) most = bytes } }
      END { print channel, most + 0 }' "$table"
  done
}
sleep 2
queues >"$work/queues.first"
most=0
for _ in $(seq 1 "$idle"); do
  sleep 1
  kill -0 $cluster 2>/dev/null || fail "the cluster ended while idle"
  while read -r channel bytes; do
    [ "$bytes" -gt "$most" ] && most=$bytes
    [ "$bytes" -lt 65536 ] || fail "the master's channel $channel socket holds $bytes bytes while idle"
  done < <(queues)
done
queues >"$work/queues.last"
while read -r channel first && read -r _ last <&3; do
  [ "$channel" = -1 ] && continue # read every frame: its queue comes and goes
  [ "$last" -le $((first + 4096)) ] ||
    fail "the master's channel $channel queue grew from $first to $last bytes in $idle s of idling"
done <"$work/queues.first" 3<"$work/queues.last"

cluster_escape 3
cluster_wait_end
cluster_check_ended_well "$pids"
for n in 0 1 2; do
  size=$(stat -c %s "$work/node$n/err")
  [ "$size" -lt 1000000 ] || fail "node $n's log grew to $size bytes"
done
echo "the $transport cluster of user nobody, master named stage (127.0.1.1), idled $idle s" \
  "(largest queue on the master's channels $most bytes) and ended with status 0"
