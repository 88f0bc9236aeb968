#!/usr/bin/env bash
# Builds the Debian package with CPack, checks it with lintian, installs it, checks its
# systemd units, runs the installed program without a terminal over 127.0.0.1 and [::1]
# (as root, so that it has to give up root after the bind), and once more on sockets passed by
# systemd-socket-activate, and removes and purges the package again. Needs root and dpkg.
#
#   packaging/check.sh [BUILD_DIR]      (default: build)
#
# The package is never left installed: an exit on any path purges it. Exit status 77:
# nothing could be checked here (it says why).

# The checks are functions that `check` calls by name.
# shellcheck disable=SC2317
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$source_dir/build}")
check_suite=packaging
# shellcheck source=packaging/check_lib.sh
source "$source_dir/packaging/check_lib.sh"
installed=0
server_pid=
work=$(mktemp -d /tmp/relmark-check.XXXXXX)

# A failed step that every later step depends on.
fatal() {
  fail "$1"
  finish
}

cleanup() {
  if [ -n "$server_pid" ]; then
    kill -KILL "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  if ((installed)); then
    dpkg --purge relmark >/dev/null 2>&1 || echo "could not purge relmark: remove it by hand" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null || ! command -v cpack >/dev/null; then
  trap - EXIT
  rm -rf "$work"
  skip_all "needs root, dpkg and cpack"
fi
if dpkg-query -W -f='${Status}' relmark 2>/dev/null | grep -q 'ok \(installed\|config-files\|half\)'; then
  fatal "relmark is installed already; this check installs and purges its own (dpkg --purge relmark first)"
fi

# ---- build the package
echo "== building the package in $build_dir"
cmake -S "$source_dir" -B "$build_dir" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fatal "configure"; }
cmake --build "$build_dir" --target relmark -j "$(nproc)" >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; fatal "build"; }
version=$(sed -n 's/^RELMARK_VERSION:INTERNAL=//p' "$build_dir/CMakeCache.txt")
architecture=$(dpkg --print-architecture)
deb="$build_dir/relmark_${version}_${architecture}.deb"
rm -f "$deb" "$deb.sha256"
(cd "$build_dir" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { tail -30 "$work/cpack.log"; fatal "cpack"; }
check "package relmark_${version}_${architecture}.deb built" test -f "$deb"
[ -f "$deb" ] || finish
check "its SHA-256 checksum beside it" sh -c "cd '$build_dir' && sha256sum --quiet -c '$(basename "$deb").sha256'"

if command -v lintian >/dev/null; then
  # Every tag, info and pedantic ones included; those the package means are overridden in
  # /usr/share/lintian/overrides/relmark, each with its reason.
  lintian_clean() {
    lintian -EIL +pedantic "$deb" 2>&1 | grep -v '^running with root privileges' >"$work/lintian.log"
    ! [ -s "$work/lintian.log" ] && return 0
    cat "$work/lintian.log"
    return 1
  }
  check "lintian -EIL +pedantic finds nothing" lintian_clean
else
  skip_check "lintian" "lintian is not installed (apt-get install lintian)"
fi

field() { dpkg-deb -f "$deb" "$1"; }
check "control: Package relmark" test "$(field Package)" = relmark
check "control: Version $version" test "$(field Version)" = "$version"
check "control: Architecture $architecture" test "$(field Architecture)" = "$architecture"
check "control: Maintainer" test -n "$(field Maintainer)"
check "control: Description" test -n "$(field Description)"
conffiles_listed() { dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/relmark/msgfile.txt; }
check "control: /etc/relmark/msgfile.txt is a conffile" conffiles_listed
echo "   deb $(stat -c %s "$deb") bytes, Installed-Size $(field Installed-Size) KiB"

# ---- install
dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; installed=1; fatal "dpkg -i"; }
installed=1
pass "dpkg -i"

check "/usr/bin/relmark links to /usr/lib/relmark/relmark" \
  test "$(readlink -f /usr/bin/relmark)" = /usr/lib/relmark/relmark
check "/usr/lib/relmark/relmark is executable" test -x /usr/lib/relmark/relmark
check "the program's msgfile.txt links to the conffile" \
  test "$(readlink /usr/lib/relmark/msgfile.txt)" = /etc/relmark/msgfile.txt
check "conffile /etc/relmark/msgfile.txt" test -f /etc/relmark/msgfile.txt
units=(relmark.service relmark-activated.service relmark.socket)
# Both services face the network: every connection served on its own; the socket's
# queue matches the 4,096 connections served at once.
for unit_line in 'relmark.service ExecStart=/usr/bin/relmark --parallel 113' \
  'relmark-activated.service ExecStart=/usr/bin/relmark --parallel 113' \
  'relmark.socket Service=relmark-activated.service' 'relmark.socket Backlog=4096'; do
  check "unit /usr/lib/systemd/system/${unit_line%% *}: ${unit_line#* }" \
    grep -qx -- "${unit_line#* }" "/usr/lib/systemd/system/${unit_line%% *}"
done
enabled_by_none() { ! ls /etc/systemd/system/*.wants/relmark* >/dev/null 2>&1; }
check "no unit is enabled on installation" enabled_by_none
check "manual page /usr/share/man/man8/relmark.8.gz" test -f /usr/share/man/man8/relmark.8.gz
# The package's version, as its documents give it: the page's footer, the latest entry.
names_version() { zcat "$1" | sed -n "$2" | grep -qF -- "$3"; }
check "the manual page's .TH line names relmark $version" \
  names_version /usr/share/man/man8/relmark.8.gz '/^\.TH /p' "\"relmark $version\""
check "the changelog's latest entry is version $version" \
  names_version /usr/share/doc/relmark/changelog.gz 1p "relmark ($version) "

man_renders() {
  if MANWIDTH=80 man --warnings -l /usr/share/man/man8/relmark.8.gz >"$work/man.txt" 2>"$work/man.err" &&
    ! [ -s "$work/man.err" ] && grep -q 'RUNNING AS ROOT' "$work/man.txt"; then
    return 0
  fi
  cat "$work/man.err"
  return 1
}
if command -v man >/dev/null; then
  check "man -l renders the page without warnings" man_renders
else
  skip_check "man -l renders the page" "man is not installed (apt-get install man-db)"
fi

if command -v systemd-analyze >/dev/null; then
  # With the package installed the units' program and manual page exist, as verify wants;
  # verify prints what it finds wrong, and a clean unit prints nothing.
  verify_unit() {
    systemd-analyze verify "/usr/lib/systemd/system/$1" >"$work/verify.log" 2>&1 && ! [ -s "$work/verify.log" ] && return 0
    cat "$work/verify.log"
    return 1
  }
  for unit in "${units[@]}"; do
    check "systemd-analyze verify $unit" verify_unit "$unit"
  done
  exposure() { systemd-analyze security --offline=yes "/usr/lib/systemd/system/$1" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p'; }
  binding_exposure=$(exposure relmark.service)
  activated_exposure=$(exposure relmark-activated.service)
  echo "   systemd-analyze security: relmark.service $binding_exposure, relmark-activated.service $activated_exposure"
  no_worse() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
  check "the socket-activated service is exposed no more than the one that binds ($activated_exposure <= $binding_exposure)" \
    no_worse "$activated_exposure" "$binding_exposure"
else
  skip_check "systemd-analyze verify and security" "systemd-analyze is not installed (apt-get install systemd)"
fi

# ---- run the installed program without a terminal
# A port the program can bind now: taken by no socket of either family, listening or
# not (an outgoing connection's local port among them), tried by binding it as the
# program does (any address, SO_REUSEADDR, IPv6 alone on its own socket). A host without
# IPv6 has no IPv6 socket to take it. Perl's Socket is part of perl-base, which every
# Debian system has.
free_port() {
  perl -MSocket=:all -e '
    for (1 .. 100) {
      my $port = 20000 + int(rand(40000));
      my $free = 1;
      for my $family (AF_INET, AF_INET6) {
        socket(my $probe, $family, SOCK_STREAM, 0) or next;
        setsockopt($probe, SOL_SOCKET, SO_REUSEADDR, 1);
        setsockopt($probe, IPPROTO_IPV6, IPV6_V6ONLY, 1) if $family == AF_INET6;
        my $any = $family == AF_INET ? pack_sockaddr_in($port, INADDR_ANY) : pack_sockaddr_in6($port, IN6ADDR_ANY);
        $free &&= bind($probe, $any) && listen($probe, 1);
        close $probe;
      }
      if ($free) { print "$port\n"; exit 0 }
    }
    exit 1'
}

# Polls for a text in a file, for at most the given seconds.
wait_for_text() {
  local file=$1 text=$2 deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Uid line of /proc/PID/status: real, effective, saved and filesystem user.
user_ids() { awk '/^Uid:/ { print $2, $3, $4, $5 }' "/proc/$1/status" 2>/dev/null; }
wait_for_user_change() {
  local pid=$1 deadline=$((SECONDS + 10)) ids
  while ((SECONDS < deadline)); do
    ids=$(user_ids "$pid")
    [ -z "$ids" ] && return 1
    [[ " $ids " != *" 0 "* ]] && return 0
    sleep 0.1
  done
  return 1
}

# Sends the request to 127.0.0.1:PORT (or HOST) and keeps all it gets until the server closes.
query() {
  local port=$1 request=$2 answer=$3 host=${4:-127.0.0.1} connection
  exec {connection}<>"/dev/tcp/$host/$port" || return 1
  printf '%b' "$request" >&"$connection"
  timeout 15 cat <&"$connection" >"$answer"
  local status=$?
  exec {connection}<&-
  return "$status"
}
same_bytes() {
  cmp -s "$1" "$2" && return 0
  echo "   expected:"; od -c "$2" | sed 's/^/   /'
  echo "   got:"; od -c "$1" | sed 's/^/   /'
  return 1
}

# Waits for the process to end; the exit status, or 124 after a kill at the deadline.
wait_exit() {
  local pid=$1 deadline=$((SECONDS + 15)) state
  while ((SECONDS < deadline)); do
    state=$(awk '/^State:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    if [ -z "$state" ] || [ "$state" = Z ]; then
      wait "$pid"
      return
    fi
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  return 124
}

# Starts /usr/bin/relmark on a free port, its log in $log; sets port and pid.
start_server() {
  log=$1
  port=$(free_port) || return 1
  (cd / && exec /usr/bin/relmark "$port") >"$log" 2>&1 </dev/null &
  pid=$!
  server_pid=$pid
  wait_for_text "$log" "Relmark Server Active - Default port = [$port]" 10 || { cat "$log"; return 1; }
}

stop_server() {
  kill -TERM "$pid"
  wait_exit "$pid"
  local status=$?
  server_pid=
  return "$status"
}

answers() { query "$port" "$1" "$work/answer" && same_bytes "$work/answer" "$2"; }
runs_as_nobody() { [ "$(user_ids "$pid")" = "$nobody $nobody $nobody $nobody" ]; }
logs_both() { grep -q '^Request from: 127.0.0.1' "$log" && [ "$(grep -c '^Sending Message: $' "$log")" -eq 2 ]; }
answers_ipv6() {
  query "$port" "$1" "$work/answer" ::1 && same_bytes "$work/answer" "$2" && grep -q '^Request from: ::1' "$log"
}
logs_end() { tail -n 2 "$log" | grep -q 'Relmark ended.'; }

echo "== running /usr/bin/relmark headless"
start_server "$work/first.log" || fatal "relmark starts and listens"
pass "relmark starts and listens on port $port"
nobody=$(id -u nobody 2>/dev/null || echo 65534)
wait_for_user_change "$pid"
check "after the bind the process runs as nobody, not root (Uid: $(user_ids "$pid"))" runs_as_nobody

printf '6191, 23 : USERID : UNIX : relmark\r\n\r\n\r\n\r\n\r\n' >"$work/expected"
check "an ident query is answered with the sample reply file" answers '6191, 23\r\n' "$work/expected"
check "as nobody it still answers a second query" answers '6191, 23\n' "$work/expected"
check "the log notes the requests and the answers" logs_both
if grep -q . /proc/net/if_inet6 2>/dev/null; then
  check "over IPv6 [::1] the same query is answered and logged" answers_ipv6 '6191, 23\r\n' "$work/expected"
else
  skip_check "over IPv6 [::1]" "this host has no IPv6"
fi
stop_server
status=$?
check "SIGTERM ends it in order with exit code 0 (got $status)" test "$status" -eq 0
check "its last lines close the log" logs_end

# The operator edits the conffile; the program reads it through the link beside it.
printf 'Reply one\r\nReply two\r\n\r\nReply four\r\nReply five\r\nnever sent\r\n' >/etc/relmark/msgfile.txt
start_server "$work/second.log" || fatal "relmark starts again"
printf 'abcReply one\r\nReply two\r\n\r\nReply four\r\nReply five\r\n' >"$work/expected-edited"
check "the edited conffile is what it answers with" answers 'abc\rdef\n' "$work/expected-edited"
stop_server
status=$?
check "SIGTERM again gives exit code 0 (got $status)" test "$status" -eq 0

# ---- the installed program on sockets passed by systemd-socket-activate
if command -v systemd-socket-activate >/dev/null; then
  echo "== running /usr/bin/relmark under systemd-socket-activate"
  log=$work/activated.log
  port=$(free_port) || fatal "a free port"
  listens=(-l "127.0.0.1:$port")
  grep -q . /proc/net/if_inet6 2>/dev/null && listens+=(-l "[::1]:$port")
  # As relmark-activated.service runs it.
  (cd / && exec systemd-socket-activate "${listens[@]}" /usr/bin/relmark --parallel 113) >"$log" 2>&1 </dev/null &
  pid=$!
  server_pid=$pid
  listening() { awk -v hex="$(printf '%04X' "$port")" 'NR > 1 && $4 == "0A" { split($2, a, ":"); if (a[2] == hex) found = 1 } END { exit !found }' /proc/net/tcp; }
  for _ in $(seq 100); do listening && break; sleep 0.1; done
  # The conffile as edited above.
  check "the connection that starts it is answered" answers 'abc\n' "$work/expected-edited"
  if [ ${#listens[@]} -gt 2 ]; then
    check "the passed [::1] socket is answered and logged as well" answers_ipv6 'abc\r\n' "$work/expected-edited"
  fi
  passed_only() { ! grep -q 'Unable' "$log" && grep -qF 'Relmark Server Active - Default port = [113]' "$log"; }
  check "it serves the passed sockets, binding none (its active line names port 113 as typed)" passed_only
  # CapEff: the capabilities the process can use; after giving up root, none.
  capabilities=$(awk '/^Cap(Prm|Eff|Amb):/ { printf "%s %s ", $1, $2 }' "/proc/$pid/status")
  no_capabilities() { [ "$capabilities" = "CapPrm: 0000000000000000 CapEff: 0000000000000000 CapAmb: 0000000000000000 " ]; }
  check "it holds no capability ($capabilities)" no_capabilities
  stop_server
  status=$?
  check "SIGTERM ends it in order with exit code 0 (got $status)" test "$status" -eq 0
  check "its last lines close the log" logs_end
else
  skip_check "the program under systemd-socket-activate" "systemd-socket-activate is not installed (apt-get install systemd)"
fi

# ---- remove, then purge
dpkg -r relmark >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fatal "dpkg -r relmark"; }
pass "dpkg -r relmark"
gone=1
for path in /usr/bin/relmark /usr/lib/relmark /usr/lib/systemd/system/relmark.service \
  /usr/lib/systemd/system/relmark-activated.service /usr/lib/systemd/system/relmark.socket \
  /usr/share/man/man8/relmark.8.gz /usr/share/doc/relmark; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    echo "   still there: $path"
    gone=0
  fi
done
check "dpkg -r removes the program, the links, the units, the manual page and the documents" test "$gone" -eq 1
check "dpkg -r keeps the edited conffile, as Debian does" grep -q 'Reply one' /etc/relmark/msgfile.txt
dpkg --purge relmark >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fatal "dpkg --purge relmark"; }
installed=0
pass "dpkg --purge relmark"
check "purge removes /etc/relmark" test ! -e /etc/relmark
unknown() { ! dpkg-query -W relmark >/dev/null 2>&1; }
check "dpkg no longer knows relmark" unknown

finish
