#!/usr/bin/env bash
# The IRC burst: 40 (and 200) IRC clients join an IRC server at once while an ident
# server answers the IRC server's ident lookups on port 113: relmark one client at a
# time, relmark --parallel, and oidentd, a real ident server, as the reference. For each
# IRC server (ngircd, inspircd, ircd-hybrid, ircd-irc2, with the ident time-out each has
# as shipped), each family (clients over 127.0.0.1 and over ::1) and each number of
# clients it prints how many the IRC server registered with an ident: WHOIS shows their
# user name without the "~" it puts before the name of a client whose ident lookup gave
# nothing.
#
# Run as root from the top of the sources, after building:
#   bash bench/irc_burst.sh [path of relmark (build/relmark)] [numbers of clients ("40 200")]
# IRC_SERVERS="ngircd inspircd" picks some of the servers, IDENTS="parallel oidentd" some
# of the ident servers (one-at-a-time, parallel, oidentd), FAMILIES="127.0.0.1" a family.
# SOURCES=per-client gives each IPv4 client a source address of its own (127.1.x.y), as
# clients on a network have: ircd-irc2 admits only a few clients from one address. (IPv6
# has ::1 alone here: its clients share it.)
#
# It makes a network namespace of its own (unshare -n) with only loopback in it, so port
# 113, the IRC port 6667 and the name server's port 53 are private; every server it
# starts is stopped before it ends. A name server of its own (tests/support/
# name_server_tool.cpp, built here unless NAME_SERVER names one) answers at once: every
# IPv4 address a.b.c.d is a-b-c-d.burst.test both ways, ::1 has no name. In a mount
# namespace of its own the IRC servers' packages, unpacked under IRC_ROOT, are laid over
# /usr and /etc (nothing is installed), with the resolver's files of the run.
# Needs python3 (the clients), a C++ compiler, and the Debian packages downloaded and
# unpacked once:
#   mkdir -p /var/tmp/irc-burst && cd /var/tmp/irc-burst && apt-get download ngircd \
#     inspircd ircd-hybrid ircd-irc2 oidentd m4 libident libhttp-parser2.9 libmariadb3 \
#     mariadb-common mysql-common libmaxminddb0 libtre5 libnetfilter-conntrack3 libnfnetlink0 &&
#   for deb in *.deb; do dpkg -x "$deb" root; done
# (IRC_ROOT names another such tree; /var/tmp/irc-burst/root by default.) A server that
# is not there is named and skipped.
set -euo pipefail

irc_root=${IRC_ROOT:-/var/tmp/irc-burst/root}
if [ -z "${IRC_BURST_NAMESPACE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "irc_burst: run as root (it makes a network namespace of its own)" >&2
    exit 2
  fi
  exec env IRC_BURST_NAMESPACE=1 unshare -n -m --propagation private -- bash "$0" "$@"
fi

relmark=$(realpath "${1:-build/relmark}")
counts=${2:-40 200}
sources=$(cd "$(dirname "$0")/.." && pwd)
ip link set lo up

work=$(mktemp -d /tmp/irc-burst.XXXXXX)
chmod 0755 "$work"
irc="$work/irc"            # what the IRC servers (user irc) read and write
mkdir "$irc" && chown irc:irc "$irc"
cp "$relmark" "$work/relmark"
cp "$sources/msgfile.txt" "$work/msgfile.txt"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- The namespace's files: the resolver asks the name server below, the packages'
# programs, libraries and configurations are laid over the system's, /run and /var/log
# are fresh.
mkdir -p "$work/etc/ircd"
printf 'nameserver 127.0.0.53\noptions timeout:1 attempts:1\n' >"$work/etc/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost ip6-localhost\n' >"$work/etc/hosts"
printf 'passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n' >"$work/etc/nsswitch.conf"
layers="$work/etc"
[ -d "$irc_root/etc" ] && layers="$layers:$irc_root/etc"
mount -t overlay overlay -o "lowerdir=$layers:/etc" /etc
for dir in /usr/sbin /usr/bin /usr/lib; do
  [ -d "$irc_root$dir" ] && mount -t overlay overlay -o "lowerdir=$irc_root$dir:$dir" "$dir"
done
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /var/log
mkdir -p /run/ircd /var/log/ircd && chown irc:irc /run/ircd /var/log/ircd

name_server=${NAME_SERVER:-}
if [ -z "$name_server" ]; then
  name_server="$work/name_server"
  c++ -std=c++20 -O2 -o "$name_server" "$sources/tests/support/name_server_tool.cpp"
fi
"$name_server" all=burst.test >"$work/names.log" 2>&1 &
pids+=("$!")

listens() {  # port, addresses (patterns; none: any): waits up to 10 s for a listening socket on each
  local port=$1 all
  shift
  for _ in $(seq 100); do
    all=$(ss -Hltn "sport = :$port" | awk '{print $4}')
    local missing=0
    if [ -z "$all" ]; then missing=1; fi
    for address in "$@"; do grep -q -- "^$address:$port\$" <<<"$all" || missing=1; done
    [ "$missing" = 0 ] && return 0
    sleep 0.1
  done
  return 1
}
for _ in $(seq 50); do grep -q ready "$work/names.log" && break; sleep 0.1; done
grep -q ready "$work/names.log" || { echo "irc_burst: the name server did not start: $(cat "$work/names.log")"; exit 1; }

stop() {  # pid, seconds: SIGTERM, then SIGKILL after the seconds
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq $((${2} * 10))); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The clients: each registers (NICK, USER) with a nick of its own for this run, then asks
# WHOIS for itself and reads the user name from the 311 reply. One line: identified,
# "~" names, unregistered, and times.
cat >"$work/clients.py" <<'EOF'
import socket, statistics, sys, threading, time
host, port, count, run, per_client = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
limit = 60.0
family = socket.AF_INET6 if ":" in host else socket.AF_INET
results = [None] * count
barrier = threading.Barrier(count)

def client(i):
    nick = "r%02dc%03d" % (run % 100, i)  # nine characters at most, new in every run
    try:
        s = socket.socket(family, socket.SOCK_STREAM)
        if per_client and family == socket.AF_INET:
            s.bind(("127.1.%d.%d" % (i // 250, i % 250 + 1), 0))
        barrier.wait()
        start = time.monotonic()
        deadline = start + limit
        s.settimeout(limit)
        s.connect((host, port))
        s.sendall(("NICK %s\r\nUSER %s 0 * :burst\r\n" % (nick, nick)).encode())
        pending, registered, closing = b"", None, ""
        while time.monotonic() < deadline:
            s.settimeout(max(0.1, deadline - time.monotonic()))
            data = s.recv(4096)
            if not data:
                break
            pending += data
            while b"\n" in pending:
                line, _, pending = pending.partition(b"\n")
                words = line.decode("latin-1").split()
                if words and words[0] == "ERROR":
                    closing = " ".join(words[1:])[:60]
                elif words and words[0] == "PING":
                    s.sendall(("PONG %s\r\n" % " ".join(words[1:])).encode())
                elif len(words) > 1 and words[1] == "433":
                    closing = "433 nick in use"
                elif len(words) > 1 and words[1] == "001" and registered is None:
                    registered = time.monotonic() - start
                    s.sendall(("WHOIS %s\r\n" % nick).encode())
                elif len(words) > 5 and words[1] == "311":
                    results[i] = (words[4], registered)
                    s.sendall(b"QUIT\r\n")
                    s.close()
                    return
        results[i] = ("unregistered", None, closing)
    except Exception as error:
        results[i] = ("error " + type(error).__name__, None)

threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
for t in threads: t.start()
for t in threads: t.join()
names = [r[0] for r in results]
identified = sum(1 for n in names if not n.startswith("~") and n != "unregistered" and not n.startswith("error"))
tilde = sum(1 for n in names if n.startswith("~"))
times = sorted(r[1] for r in results if r[1] is not None)
closings = sorted(set(r[2] for r in results if len(r) > 2 and r[2]))
shown = ", ".join(sorted(set(n for n in names if not n.startswith(("~", "error")) and n != "unregistered"))) or "-"
print("identified %3d of %d, without ident %3d, unregistered %3d; registered after median %.1f s, max %.1f s; names without ~: %s"
      % (identified, count, tilde, count - identified - tilde,
         statistics.median(times) if times else -1, times[-1] if times else -1, shown)
      + ("; closed by the server with: " + " | ".join(closings) if closings else ""))
EOF

write_configs() {
  cat >"$irc/ngircd.conf" <<EOF
[Global]
	Name = irc.burst.test
	Info = burst
	Listen = 127.0.0.1,::1
	Ports = 6667
	MotdPhrase = burst
	PidFile = $irc/ngircd.pid
[Limits]
	MaxConnections = 1000
	MaxConnectionsIP = 0
[Options]
	Ident = yes
	PAM = no
EOF
  cat >"$irc/inspircd.conf" <<EOF
<server name="irc.burst.test" description="burst" network="burst">
<admin name="burst" nick="burst" email="burst@irc.burst.test">
<bind address="127.0.0.1" port="6667" type="clients">
<bind address="::1" port="6667" type="clients">
<module name="ident">
<connect allow="*" timeout="60" threshold="10" pingfreq="120" hardsendq="262144" softsendq="8192"
         recvq="8192" localmax="1000" globalmax="1000" limit="5000" useident="yes">
<dns server="127.0.0.53" timeout="5">
EOF
  cat >"$irc/ircd-hybrid.conf" <<EOF
serverinfo { name = "irc.burst.test"; description = "burst"; network_name = "burst"; hub = no; default_max_clients = 1000; };
admin { name = "burst"; description = "burst"; email = "burst@irc.burst.test"; };
class { name = "users"; ping_time = 90 seconds; number_per_ip_local = 1000; number_per_ip_global = 1000;
        max_number = 1000; cidr_bitlen_ipv4 = 32; cidr_bitlen_ipv6 = 128; number_per_cidr = 1000;
        sendq = 100 kbytes; recvq = 2560 bytes; };
listen { host = "127.0.0.1"; port = 6667; host = "::1"; port = 6667; };
auth { user = "*@*"; class = "users"; };
general { disable_auth = no; throttle_count = 1000; throttle_time = 0; };
EOF
  # ircd-irc2 reads /etc/ircd (laid over by $work/etc): its Debian configuration with the
  # limits raised to what the others allow; iauth's as shipped (the rfc931 module).
  cat >"$work/etc/ircd/ircd.conf" <<EOF
M%irc.burst.test%%burst%%000A
A%burst%burst%burst%%burst
Y%1%90%%1000%512000%1000.1000%1000.1000
I%*%%%0%1
P%%%%6667%
EOF
  if [ -f "$irc_root/etc/ircd/iauth.conf" ]; then cp "$irc_root/etc/ircd/iauth.conf" "$work/etc/ircd/iauth.conf"; fi
  chown irc:irc "$irc"/*.conf
}

start_ircd() {  # name: starts it as user irc in the background, its pid in $ircd_pid
  local as=(setpriv --reuid=irc --regid=irc --clear-groups)
  case "$1" in
    ngircd) "${as[@]}" /usr/sbin/ngircd -n -f "$irc/ngircd.conf" >"$irc/ngircd.log" 2>&1 & ;;
    inspircd) "${as[@]}" /usr/sbin/inspircd --nofork --nopid --config "$irc/inspircd.conf" >"$irc/inspircd.log" 2>&1 & ;;
    ircd-hybrid) (cd "$irc" && exec "${as[@]}" /usr/sbin/ircd-hybrid -foreground -configfile "$irc/ircd-hybrid.conf" \
                   -pidfile "$irc/hybrid.pid" -logfile "$irc/hybrid.log" -klinefile "$irc/k" -dlinefile "$irc/d" \
                   -xlinefile "$irc/x" -resvfile "$irc/r" >"$irc/ircd-hybrid.out" 2>&1) & ;;
    ircd-irc2) (cd "$irc" && exec "${as[@]}" /usr/sbin/ircd -t >"$irc/ircd-irc2.log" 2>&1) & ;;
  esac
  ircd_pid=$!
  pids+=("$ircd_pid")
}

start_ident() {  # one-at-a-time | parallel | oidentd: on port 113, its pid in $ident_pid
  case "$1" in
    one-at-a-time) "$work/relmark" 113 >"$work/ident.log" 2>&1 </dev/null & ;;
    parallel) "$work/relmark" --parallel 113 >"$work/ident.log" 2>&1 </dev/null & ;;
    oidentd) /usr/sbin/oidentd -i -S -C "$work/oidentd.conf" -u nobody -g nogroup >"$work/ident.log" 2>&1 & ;;
  esac
  ident_pid=$!
  pids+=("$ident_pid")
}
printf 'default {\n\tdefault {\n\t\tdeny spoof\n\t}\n}\n' >"$work/oidentd.conf"

write_configs
per_client=0
[ "${SOURCES:-}" = per-client ] && per_client=1
echo "IRC burst: $counts clients at once; ident from relmark ($relmark) one at a time, relmark --parallel, oidentd;" \
     "IPv4 clients from $([ $per_client = 1 ] && echo "an address each" || echo 127.0.0.1)"
run=0
for server in ${IRC_SERVERS:-ngircd inspircd ircd-hybrid ircd-irc2}; do
  program=/usr/sbin/$server
  [ "$server" = ircd-irc2 ] && program=/usr/sbin/ircd
  [ -x "$program" ] || { echo "$server: not installed, skipped"; continue; }
  start_ircd "$server"
  if ! listens 6667; then
    echo "$server: did not listen on 6667; its output:"
    cat "$irc/$server".{log,out} 2>/dev/null | tail -20
    stop "$ircd_pid" 5
    continue
  fi
  for ident in ${IDENTS:-one-at-a-time parallel oidentd}; do
    [ "$ident" != oidentd ] || [ -x /usr/sbin/oidentd ] || { echo "oidentd: not installed, skipped"; continue; }
    for count in $counts; do
      for host in ${FAMILIES:-127.0.0.1 ::1}; do
        # A fresh ident server for each run: one at a time, connections left from the
        # last run would hold up this one.
        start_ident "$ident"
        if ! case "$ident" in oidentd) listens 113 ;; *) listens 113 '0\.0\.0\.0' '\[::\]' ;; esac; then
          echo "$ident did not listen on 113: $(tail -3 "$work/ident.log")"
          stop "$ident_pid" 30
          continue
        fi
        run=$((run + 1))
        result=$(python3 "$work/clients.py" "$host" 6667 "$count" "$run" "$per_client")
        answers=""
        [ "$ident" = oidentd ] || answers="; relmark sent $(grep -c "Sending Message: " "$work/ident.log" || true) answers"
        printf '%-11s %-9s %-13s %3s  %s%s\n' "$server" "$host" "$ident" "$count" "$result" "$answers"
        stop "$ident_pid" 30
      done
    done
  done
  stop "$ircd_pid" 10
done
