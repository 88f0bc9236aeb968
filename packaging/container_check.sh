#!/usr/bin/env bash
# Boots a Debian 12 container whose PID 1 is systemd (systemd-nspawn, a network of its
# own), installs the package there with dpkg -i and runs the units as an administrator
# would: relmark.service, the watchdog, an orderly stop, switching to relmark.socket and
# back, socket activation, a port held at start, an edited reply file, removal. Each
# case prints what it took. Needs root, debootstrap, systemd-nspawn, unshare and nsenter;
# without them, or when the container does not boot or its loopback does not answer, it
# says why and ends with 77 (a skip, to ./test.sh).
#
#   packaging/container_check.sh [BUILD_DIR [DEB]]   (default: build, the package
#                                                     packaging/check.sh built there)
#
# The Debian tree is made once with debootstrap from the mirror the machine's apt
# sources name, kept in $RELMARK_CONTAINER_DIR (default /var/tmp/relmark-container) and
# reused while it is whole; every run boots a fresh copy and removes it again.

# The checks are functions that `check` calls by name.
# shellcheck disable=SC2317
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$source_dir/build}")
deb=${2:-}
state=${RELMARK_CONTAINER_DIR:-/var/tmp/relmark-container}
suite=bookworm
# What the cases use besides the package: ss (iproute2), pgrep (procps), nc to hold a port.
tree_packages=systemd,systemd-sysv,dbus,iproute2,procps,netcat-openbsd
tree=$state/$suite
check_suite=container
# shellcheck source=packaging/check_lib.sh
source "$source_dir/packaging/check_lib.sh"
copy=
runner_pid=
nspawn_pid=
leader=
cgroups=()

now_ms() { date +%s%3N; }
# Seconds since the given now_ms, as 1.234.
since() { local ms=$(($(now_ms) - $1)); printf '%d.%03d' $((ms / 1000)) $((ms % 1000)); }

# Polls a command for at most the given seconds.
wait_until() {
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  while (($(now_ms) < deadline)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# ---- the end, whatever happened: power off, remove the copy and the cgroups nspawn left
cleanup() {
  trap '' INT TERM
  if [ -n "$leader" ] && [ -e "/proc/$leader" ]; then
    timeout 5 nsenter -t "$leader" -m -u -i -n -p -- systemctl poweroff >/dev/null 2>&1
  fi
  if [ -n "$runner_pid" ]; then
    local deadline=$((SECONDS + 20))
    while [ -e "/proc/$runner_pid" ] && ((SECONDS < deadline)); do sleep 0.1; done
    # Not powered off in time: its PID 1 takes every process of the container with it
    # (nspawn's end alone would leave them running).
    if [ -e "/proc/$runner_pid" ]; then
      [ -n "$leader" ] && kill -KILL "$leader" 2>/dev/null
      sleep 1
      kill -KILL "$runner_pid" 2>/dev/null
      [ -n "$nspawn_pid" ] && kill -KILL "$nspawn_pid" 2>/dev/null
    fi
    wait "$runner_pid" 2>/dev/null
  fi
  # The container's processes are gone with its PID 1; its cgroups stay, empty.
  local cgroup
  for cgroup in "${cgroups[@]}"; do
    [ -d "$cgroup" ] && find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null
  done
  [ -n "$copy" ] && rm -rf "$copy"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- can a container boot here?
[ "$(id -u)" -eq 0 ] || skip_all "needs root"
for tool in debootstrap systemd-nspawn unshare nsenter; do
  command -v "$tool" >/dev/null || skip_all "$tool is not installed (apt-get install debootstrap systemd-container util-linux)"
done
# relmark-activated.service runs in a user namespace of its own (PrivateUsers=yes).
[ "$(cat /proc/sys/user/max_user_namespaces 2>/dev/null || echo 0)" -gt 0 ] || skip_all "no user namespaces"
if [ -z "$deb" ]; then
  version=$(sed -n 's/^RELMARK_VERSION:INTERNAL=//p' "$build_dir/CMakeCache.txt" 2>/dev/null)
  deb=$build_dir/relmark_${version}_$(dpkg --print-architecture).deb
fi
if ! [ -f "$deb" ]; then
  fail "the package $deb exists (packaging/check.sh $build_dir builds it)"
  finish
fi
deb=$(realpath "$deb")

# The mirror the machine's apt sources name, not a security or updates one.
mirror() {
  {
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' /etc/apt/sources.list.d/*.sources 2>/dev/null
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
  } | grep -v -e security -e updates | head -n 1
}

# ---- the tree, made once; a marker written last says it is whole
marker=$tree/.relmark-tree
if [ "$(cat "$marker" 2>/dev/null)" != "$tree_packages" ]; then
  url=$(mirror)
  [ -n "$url" ] || skip_all "no Debian mirror in /etc/apt/sources.list or /etc/apt/sources.list.d"
  echo "== making the $suite tree in $tree (once)"
  started=$(now_ms)
  mkdir -p "$state"
  rm -rf "$tree" "$tree.new"
  if ! debootstrap --variant=minbase --include="$tree_packages" "$suite" "$tree.new" "$url" >"$state/debootstrap.log" 2>&1; then
    tail -n 5 "$state/debootstrap.log"
    rm -rf "$tree.new"
    skip_all "debootstrap failed (its log: $state/debootstrap.log)"
  fi
  mv "$tree.new" "$tree"
  echo "$tree_packages" >"$marker"
  echo "   tree made in $(since "$started") s"
fi

# ---- boot a fresh copy
echo "== booting a copy of $tree"
started=$(now_ms)
copy=$(mktemp -d "$state/run.XXXXXX")
# A mktemp directory is 0700; as the container's root dbus could not read its own files.
chmod 0755 "$copy"
cp -a "$tree/." "$copy/"
# nspawn leaves its cgroups (payload, supervisor) below ours, empty: the ones that are
# not there before the boot are removed at the end.
for hierarchy in systemd unified; do
  base=$(awk -F: -v h="$hierarchy" '(h == "systemd" && $2 == "name=systemd") || (h == "unified" && $1 == "0") { print $3 }' /proc/$$/cgroup)
  for part in payload supervisor; do
    path=/sys/fs/cgroup/$hierarchy${base%/}/$part
    [ -d "/sys/fs/cgroup/$hierarchy" ] && ! [ -d "$path" ] && cgroups+=("$path")
  done
done
# Its own mount namespace with a tmpfs on /run, as nspawn wants; --register=no and
# --keep-unit since no system bus may be there to register with. A reboot inside ends
# nspawn with 133, and the container is booted again from the same tree.
unshare --mount bash -c 'mount --make-rprivate / && mount -t tmpfs tmpfs /run &&
  while systemd-nspawn -q --private-network -b --register=no --keep-unit -D "$1" --bind-ro="$2":/root/relmark.deb
    [ "$?" = 133 ]; do :; done' \
  boot "$copy" "$deb" </dev/null >"$copy.console" 2>&1 &
runner_pid=$!
# The first child of a process.
child_of() {
  local children
  children=$(cat "/proc/$1/task/$1/children" 2>/dev/null)
  echo "${children%% *}"
}
booted() {
  [ -e "/proc/$runner_pid" ] || return 1
  nspawn_pid=$(child_of "$runner_pid")
  [ -n "$nspawn_pid" ] || return 1
  leader=$(child_of "$nspawn_pid")
  [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ]
}
if ! wait_until 30 booted; then
  tail -n 20 "$copy.console"
  skip_all "systemd-nspawn could not boot the container"
fi
in_ct() { timeout 60 nsenter -t "$leader" -m -u -i -n -p -- "$@"; }
# Until its manager answers on its private socket, systemctl fails at once.
up() {
  state_now=$(in_ct timeout 10 systemctl is-system-running --wait 2>/dev/null)
  [ "$state_now" = running ] || [ "$state_now" = degraded ]
}
if ! wait_until 60 up; then
  tail -n 20 "$copy.console"
  skip_all "the container did not come up (systemctl is-system-running: ${state_now:-no answer})"
fi
echo "   booted in $(since "$started") s ($state_now)"
rm -f "$copy.console"

# Every case talks to the container over its loopback, which nspawn brings up only where
# it may configure the container's network (CAP_NET_ADMIN: not in a container itself
# given the host's network). A listener inside, and a connect to it.
loopback_problem() {
  in_ct bash -c '
    address=$1
    timeout 10 nc -l "$address" 7 </dev/null >/dev/null 2>&1 &
    for _ in $(seq 50); do
      if problem=$( (exec 3<>"/dev/tcp/$address/7") 2>&1); then exit 0; fi
      sleep 0.1
    done
    echo "$problem" | sed -n "\$s/.*: //p"
    exit 1' loopback "$1"
}
for address in 127.0.0.1 ::1; do
  if ! problem=$(loopback_problem "$address"); then
    skip_all "the container's loopback does not answer: a connect to a listener on $address inside gave \"${problem:-no answer}\" (its network could not be set up here, as in a container without CAP_NET_ADMIN)"
  fi
done
echo "   its loopback answers on 127.0.0.1 and ::1"

# ---- what the cases use inside
expected_sample=$'6191, 23 : USERID : UNIX : relmark\r\n\r\n\r\n\r\n\r\n'
# The answer to the request from HOST:113 inside the container, as it came.
# (`answer_seconds`: how long it may take, 15 s unless set.)
answer() {
  in_ct bash -c 'exec 3<>"/dev/tcp/$1/113" || exit 1; printf "%b" "$2" >&3; timeout "$3" cat <&3' \
    answer "$1" "$2" "${answer_seconds:-15}"
}
answers() {
  local got
  got=$(answer "$1" "$2"; echo .)
  [ "${got%.}" = "$3" ] && return 0
  echo "   from $1 expected $(printf '%q' "$3"), got $(printf '%q' "${got%.}")"
  return 1
}
answers_both() { answers 127.0.0.1 '6191, 23\r\n' "$1" && answers ::1 '6191, 23\r\n' "$1"; }
quiet_answers_both() { answers_both "$1" >/dev/null; }
property() { in_ct systemctl show -P "$2" "$1"; }
is_active() { [ "$(in_ct systemctl is-active "$1")" = active ]; }
is_inactive() { [ "$(in_ct systemctl is-active "$1")" = inactive ]; }
nothing_runs() { ! in_ct pgrep -x relmark >/dev/null; }
listens_113() { [ -n "$(in_ct ss -Hltn 'sport = :113')" ]; }
# Every task of the unit's main process: no id 0, no capability in any set (or, with a
# mask, at most those).
privileges() { in_ct sh -c 'cat /proc/$1/task/*/status' privileges "$1" 2>/dev/null | awk '/^(Uid|Gid|CapPrm|CapEff|CapAmb):/'; }
unprivileged() {
  local pid
  pid=$(property "$1" MainPID)
  [ -n "$pid" ] && [ "$pid" != 0 ] || return 1
  privileges "$pid" | awk '
    /^(Uid|Gid):/ { for (i = 2; i <= NF; i++) if ($i == 0) bad = 1 }
    /^Cap/ { if ($2 != "0000000000000000") bad = 1 }
    END { exit bad || NR == 0 }'
}
status_has() { property "$1" StatusText | grep -qF -- "$2"; }
# The status text, for the output.
show_status() { echo "   status: $(property "$1" StatusText)"; }
journal_tail() { in_ct journalctl -q --no-pager -o cat -n 8 -u "$1" | sed 's/^/   | /'; }
# The journal of the unit's current run (its processes' own lines), all or from -p PRIORITY.
run_journal() {
  local unit=$1
  shift
  in_ct journalctl -q --no-pager -o cat "$@" "_SYSTEMD_INVOCATION_ID=$(property "$unit" InvocationID)"
}

# A port held by nc under a transient unit of its own: v4 on 0.0.0.0, v6 on [::] alone.
hold() {
  local family=$1
  if [ "$family" = 6 ]; then
    in_ct sysctl -qw net.ipv6.bindv6only=1 || return 1
  fi
  in_ct systemd-run -q --unit="hold-v$family" nc "-$family" -l 113 || return 1
  local held=1
  if [ "$family" = 6 ]; then
    wait_until 5 sh -c "[ -n \"\$(nsenter -t $leader -n ss -Hltn 'sport = :113' | grep -F '[::]')\" ]" && held=0
    in_ct sysctl -qw net.ipv6.bindv6only=0
  else
    wait_until 5 sh -c "[ -n \"\$(nsenter -t $leader -n ss -Hltn 'sport = :113' | grep -F '0.0.0.0')\" ]" && held=0
  fi
  return "$held"
}
release() { in_ct systemctl stop "$@" >/dev/null 2>&1; }

# A client that connects and stays silent, in the background; its pid in `client`.
silent_client() {
  in_ct bash -c 'exec 3<>/dev/tcp/127.0.0.1/113 || exit 1; timeout 40 cat <&3 >/dev/null' &
  client=$!
  wait_until 5 sh -c "nsenter -t $leader -n ss -Htn state established '( dport = :113 )' | grep -q ."
}

# The unit serves every connection on its own (--parallel): beside a silent client a good
# one is answered at once, where one at a time it would wait out the silent one's 5 s.
# The silent one stays connected until the server's next end.
answered_beside_silent() {
  local unit=$1 started took
  silent_client || { fail "a silent client is connected to $unit"; return; }
  pass "a silent client is connected to $unit"
  started=$(now_ms)
  if answers 127.0.0.1 '6191, 23\r\n' "$expected_sample"; then
    took=$(since "$started")
    check "in parallel: a good client beside it is answered in $took s (under 3 s; one at a time 5 s)" \
      awk -v t="$took" 'BEGIN { exit !(t < 3) }'
  else
    fail "in parallel: a good client beside it is answered"
  fi
}

echo "== installed with dpkg -i"
started=$(now_ms)
if ! in_ct dpkg -i /root/relmark.deb >"$state/dpkg.log" 2>&1; then
  cat "$state/dpkg.log"
  fail "dpkg -i relmark.deb"
  finish
fi
pass "dpkg -i ($(since "$started") s)"
nothing_installed_runs() { nothing_runs && is_inactive relmark && is_inactive relmark.socket && ! listens_113; }
check "nothing runs and nothing listens on port 113 after the installation" nothing_installed_runs
exposure() { in_ct systemd-analyze security "$1" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p'; }
echo "   systemd-analyze security here: relmark.service $(exposure relmark.service)," \
  "relmark-activated.service $(exposure relmark-activated.service)"

echo "== systemctl enable --now relmark"
started=$(now_ms)
in_ct systemctl enable -q --now relmark 2>&1 | sed 's/^/   /'
check "relmark.service active ($(since "$started") s from enable --now)" is_active relmark
check "exact answers on 127.0.0.1 and ::1" answers_both "$expected_sample"
check "its process runs as no root id and holds no capability" unprivileged relmark
show_status relmark
check "the status names the port and both families" status_has relmark "Serving port 113 on IPv4 and IPv6"
answered_beside_silent relmark
((failed == 0)) || journal_tail relmark

echo "== kill -STOP: the watchdog"
old=$(property relmark MainPID)
started=$(now_ms)
# Never pid 0: kill would stop its own process group.
[ "${old:-0}" != 0 ] && in_ct kill -STOP "$old"
restarted() { local pid; pid=$(property relmark MainPID); [ "$pid" != 0 ] && [ "$pid" != "$old" ] && is_active relmark && quiet_answers_both "$expected_sample"; }
if wait_until 60 restarted; then
  pass "restarted by the watchdog and answering again ($(since "$started") s after SIGSTOP)"
else
  fail "restarted by the watchdog and answering again (not within $(since "$started") s)"
  journal_tail relmark
fi

echo "== systemctl stop with a silent client connected"
before=$failed
check "a silent client is connected" silent_client
started=$(now_ms)
in_ct systemctl stop relmark
took=$(since "$started")
stopped_in_order() {
  [ "$(property relmark Result)" = success ] && [ "$(property relmark ExecMainStatus)" = 0 ] &&
    [ "$(property relmark ExecMainCode)" = 1 ]
}
check "stopped in order: exit code 0 ($took s)" stopped_in_order
check "within the program's stop bound of 26 s ($took s)" awk -v t="$took" 'BEGIN { exit !(t < 26) }'
client_ended() { ! [ -e "/proc/$client" ]; }
check "the silent client was closed" wait_until 5 client_ended
wait "$client" 2>/dev/null
((failed == before)) || journal_tail relmark

echo "== switching without stopping first"
in_ct systemctl start relmark
before=$failed
started=$(now_ms)
in_ct systemctl start relmark.socket 2>&1 | sed 's/^/   /'
took=$(since "$started")
socket_took_over() { is_inactive relmark && is_active relmark.socket && quiet_answers_both "$expected_sample"; }
check "relmark.service -> relmark.socket: the service stopped, the socket listens and is answered ($took s)" \
  wait_until 5 socket_took_over
check "a silent client is connected to relmark-activated" silent_client
started=$(now_ms)
in_ct systemctl start relmark 2>&1 | sed 's/^/   /'
took=$(since "$started")
service_took_over() {
  is_inactive relmark.socket && is_inactive relmark-activated && is_active relmark && quiet_answers_both "$expected_sample"
}
check "relmark.socket -> relmark.service: the socket stopped, the service listens and is answered ($took s)" \
  wait_until 5 service_took_over
wait "$client" 2>/dev/null
((failed == before)) || { journal_tail relmark-activated; journal_tail relmark; }

echo "== socket activation"
before=$failed
in_ct systemctl disable -q --now relmark
in_ct systemctl enable -q --now relmark.socket
nothing_before_client() { nothing_runs && is_inactive relmark-activated && listens_113; }
check "relmark.socket listens and nothing runs before the first client" nothing_before_client
started=$(now_ms)
if answers 127.0.0.1 '6191, 23\r\n' "$expected_sample"; then
  pass "the first client is answered ($(since "$started") s from its connect)"
else
  fail "the first client is answered"
fi
check "::1 is answered as well" answers ::1 '6191, 23\r\n' "$expected_sample"
check "relmark-activated runs as no root id and holds no capability" unprivileged relmark-activated
show_status relmark-activated
answered_beside_silent relmark-activated
((failed == before)) || journal_tail relmark-activated

echo "== kill -STOP under socket activation: a client waiting meanwhile"
before=$failed
old=$(property relmark-activated MainPID)
started=$(now_ms)
[ "${old:-0}" != 0 ] && in_ct kill -STOP "$old"
# Queued while the process is stopped: the watchdog's SIGABRT must not let the dying
# process accept it, and the next one answers it.
answer_seconds=50 answers 127.0.0.1 'waiting\r\n' $'waiting : USERID : UNIX : relmark\r\n\r\n\r\n\r\n\r\n' \
  >"$state/waiting.log" 2>&1 &
waiting=$!
activated_restarted() { local pid; pid=$(property relmark-activated MainPID); [ "$pid" != 0 ] && [ "$pid" != "$old" ]; }
check "relmark-activated restarted by the watchdog" wait_until 60 activated_restarted
waiter_done() { ! [ -e "/proc/$waiting" ]; }
wait_until 30 waiter_done
# Had the dying process accepted it, the client would have been reset with no answer.
if wait "$waiting"; then
  pass "the client that waited is left to the new process, which answers it ($(since "$started") s after SIGSTOP)"
else
  cat "$state/waiting.log"
  fail "the client that waited is left to the new process, which answers it"
fi
((failed == before)) || journal_tail relmark-activated
in_ct systemctl disable -q --now relmark.socket

# While a bind is to come: one task with CAP_NET_BIND_SERVICE (bit 10) in its permitted
# and effective sets, nothing else anywhere, no id 0.
keeps_bind_alone() {
  local pid
  pid=$(property relmark MainPID)
  [ -n "$pid" ] && [ "$pid" != 0 ] || return 1
  privileges "$pid" | awk '
    /^(Uid|Gid):/ { for (i = 2; i <= NF; i++) if ($i == 0) bad = 1 }
    /^CapPrm:/ { task++; if ($2 == "0000000000000400") binder[task]++; else if ($2 != "0000000000000000") bad = 1 }
    /^CapEff:/ { if ($2 == "0000000000000400") binder[task]++; else if ($2 != "0000000000000000") bad = 1 }
    /^CapAmb:/ { if ($2 != "0000000000000000") bad = 1 }
    END { for (t in binder) { if (binder[t] == 2) binders++; else bad = 1 } exit bad || binders != 1 }'
}

# A port held when relmark.service starts, freed later: both families served within 30 s.
held_case() {
  local families=$1 units=() family
  before=$failed
  for family in $families; do
    hold "$family" || { fail "port 113 held for IPv$family"; return; }
    units+=("hold-v$family")
  done
  # Started while it retries: systemctl start returns at once (it timed out after 90 s
  # when READY waited for the port).
  started=$(now_ms)
  timeout 100 nsenter -t "$leader" -m -u -i -n -p -- systemctl start relmark
  local took
  took=$(since "$started")
  check "with port 113 held for ${families// /+}: systemctl start returns in $took s (under 10 s)" \
    awk -v t="$took" 'BEGIN { exit !(t < 10) }'
  check "the unit is active" is_active relmark
  waiting() { status_has relmark "trying again every 10 seconds"; }
  check "with port 113 held for ${families// /+}: the status says it is trying again" wait_until 15 waiting
  show_status relmark
  warned() { run_journal relmark -p warning | grep -qF "Unable to bind port 113"; }
  check "the refused bind is in journalctl -p warning" wait_until 5 warned
  run_journal relmark -p warning | sed 's/^/   | /'
  check "meanwhile one thread alone keeps CAP_NET_BIND_SERVICE and nothing else, no root id anywhere" keeps_bind_alone
  started=$(now_ms)
  release "${units[@]}"
  if wait_until 40 quiet_answers_both "$expected_sample"; then
    local took
    took=$(since "$started")
    check "served on both families $took s after the port was freed (at most 30 s)" \
      awk -v t="$took" 'BEGIN { exit !(t <= 30) }'
  else
    fail "served on both families after the port was freed (not within $(since "$started") s)"
  fi
  check "active, and the status names both families" wait_until 5 status_has relmark "Serving port 113 on IPv4 and IPv6"
  check "no root id and no capability left once both listen" wait_until 5 unprivileged relmark
  ((failed == before)) || journal_tail relmark
  in_ct systemctl stop relmark
}
echo "== port 113 held at start for IPv4 and IPv6, then freed"
held_case "4 6"
echo "== port 113 held at start for IPv6 alone, then freed"
held_case 6

echo "== an edited /etc/relmark/msgfile.txt after a restart"
in_ct sh -c "printf 'Reply one\r\nReply two\r\n\r\nReply four\r\nReply five\r\nnever sent\r\n' >/etc/relmark/msgfile.txt"
in_ct systemctl restart relmark
expected_edited=$'abcReply one\r\nReply two\r\n\r\nReply four\r\nReply five\r\n'
check "the edited reply file is what it answers with" answers 127.0.0.1 'abc\r\n' "$expected_edited"

echo "== a reply file others may write: refused, told once at warning, named in the status"
before=$failed
in_ct chmod g+w /etc/relmark/msgfile.txt
in_ct systemctl restart relmark
check "relmark.service active" is_active relmark
show_status relmark
check "the status names the refused reply file" status_has relmark "; msgfile.txt refused: "
check "the status gives the reason as the refusal does" status_has relmark "may be written by other users"
told_once() { [ "$(run_journal relmark | grep -c msgfile.txt)" = 1 ]; }
check "exactly one journal line names msgfile.txt" wait_until 5 told_once
at_warning() { [ "$(run_journal relmark -p warning | grep -c msgfile.txt)" = 1 ]; }
check "that line is at warning" at_warning
run_journal relmark | grep -F msgfile.txt | sed 's/^/   | /'
check "clients get the empty reply lines" answers 127.0.0.1 'abc\r\n' $'abc\r\n\r\n\r\n\r\n\r\n'
in_ct chmod g-w /etc/relmark/msgfile.txt
in_ct systemctl restart relmark
no_note() { is_active relmark && ! status_has relmark msgfile.txt; }
check "trusted again: no note in the status" no_note
((failed == before)) || journal_tail relmark
in_ct systemctl stop relmark

# ---- both units enabled, rebooted: the same one every time, and a warning
# A reboot of the container: nspawn starts it again; its systemd is a new process.
reboot_container() {
  local old=$leader
  in_ct systemctl reboot >/dev/null 2>&1
  gone() { ! [ -e "/proc/$old" ] || [ "$(cat "/proc/$old/comm" 2>/dev/null)" != systemd ]; }
  wait_until 60 gone || return 1
  new_leader() { booted && [ "$leader" != "$old" ]; }
  wait_until 60 new_leader && wait_until 60 up
}
boots=${RELMARK_CONTAINER_BOOTS:-3}
echo "== relmark.service and relmark.socket both enabled: $boots boots"
before=$failed
in_ct systemctl enable -q relmark relmark.socket
socket_won() {
  is_active relmark.socket && ! is_active relmark && [ "$(property relmark Result)" = exec-condition ] &&
    in_ct journalctl -b -q --no-pager -o cat -p warning -u relmark | grep -qF "relmark.service stands down"
}
socket_boots=0
for boot in $(seq "$boots"); do
  started=$(now_ms)
  if ! reboot_container; then
    fail "boot $boot: the container comes up again"
    break
  fi
  took=$(since "$started")
  if wait_until 10 socket_won; then
    socket_boots=$((socket_boots + 1))
    echo "   boot $boot ($took s): relmark.socket active, relmark.service stood down"
  else
    echo "   boot $boot ($took s): relmark.socket $(in_ct systemctl is-active relmark.socket)," \
      "relmark.service $(in_ct systemctl is-active relmark) ($(property relmark Result))"
  fi
done
check "relmark.socket served and relmark.service stood down with its warning at $socket_boots of $boots boots" \
  test "$socket_boots" = "$boots"
in_ct journalctl -b -q --no-pager -o cat -p warning -u relmark | sed 's/^/   | /'
check "socket activation answers" answers 127.0.0.1 'abc\r\n' "$expected_edited"
in_ct systemctl start relmark
stood_down() { is_active relmark.socket && ! is_active relmark && [ "$(property relmark Result)" = exec-condition ]; }
check "a start of relmark.service by hand stands down the same way" stood_down
in_ct systemctl disable -q --now relmark.socket
((failed == before)) || { journal_tail relmark; journal_tail relmark.socket; }

echo "== systemctl disable --now, apt remove"
in_ct systemctl disable -q --now relmark relmark.socket
in_ct apt-get remove -y -qq relmark >"$state/remove.log" 2>&1 || cat "$state/remove.log"
removed() { nothing_runs && ! listens_113 && ! in_ct test -e /lib/systemd/system/relmark.service; }
check "nothing left running or listening, the units gone" removed

finish
