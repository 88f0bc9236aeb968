#!/usr/bin/env bash
# The IRC burst: 40 IRC clients join an IRC server at once while relmark answers the
# server's ident lookups on port 113, one client at a time and with --parallel. For each
# server (ngircd, inspircd, ircd-hybrid, with the ident time-out each has as shipped) and
# each family (clients over 127.0.0.1 and over ::1) it prints how many of the 40 the IRC
# server registered with an ident: WHOIS shows their user name without the "~" it puts
# before the name of a client whose ident lookup gave nothing.
#
# Run as root from the top of the sources, after building:
#   bash bench/irc_burst.sh [path of relmark (build/relmark)] [clients (40)]
# (IRC_SERVERS="ngircd inspircd" picks some of the servers.)
# It makes a network namespace of its own (unshare -n) with only loopback in it, so port
# 113 and the IRC port 6667 are private; every server it starts is stopped before it ends.
# Needs python3 (the clients) and the Debian packages inspircd and ircd-hybrid; ngircd
# conflicts with ircd-hybrid, so its package is unpacked into a directory of its own:
#   apt-get install inspircd ircd-hybrid libident
#   mkdir -p /var/tmp/ngircd && cd /var/tmp/ngircd && apt-get download ngircd && dpkg -x ngircd_*.deb root
# (or set NGIRCD to an installed ngircd). A server that is not there is named and skipped.
set -euo pipefail

if [ -z "${IRC_BURST_NAMESPACE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "irc_burst: run as root (it makes a network namespace of its own)" >&2
    exit 2
  fi
  exec env IRC_BURST_NAMESPACE=1 unshare -n -- bash "$0" "$@"
fi

relmark=$(realpath "${1:-build/relmark}")
clients=${2:-40}
sources=$(cd "$(dirname "$0")/.." && pwd)
ngircd=${NGIRCD:-/var/tmp/ngircd/root/usr/sbin/ngircd}
[ -x "$ngircd" ] || ngircd=$(command -v ngircd || echo /usr/sbin/ngircd)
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

listens() {  # port, address: waits up to 10 s for a listening socket there
  for _ in $(seq 100); do
    ss -Hltn "sport = :$1" | grep -q -- "$2:$1" && return 0
    sleep 0.1
  done
  return 1
}

stop() {  # pid, seconds: SIGTERM, then SIGKILL after the seconds
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq $((${2} * 10))); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The clients: each registers (NICK, USER), then asks WHOIS for itself and reads the user
# name from the 311 reply. One line: identified, "~" names, unregistered, and times.
cat >"$work/clients.py" <<'EOF'
import socket, statistics, sys, threading, time
host, port, count, limit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), 60.0
family = socket.AF_INET6 if ":" in host else socket.AF_INET
results = [None] * count
barrier = threading.Barrier(count)

def client(i):
    nick = "burst%02d" % i
    try:
        s = socket.socket(family, socket.SOCK_STREAM)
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
print("identified %2d of %d, without ident %2d, unregistered %2d; registered after median %.1f s, max %.1f s; names without ~: %s"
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
	MaxConnections = 500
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
<dns server="127.0.0.1" timeout="5">
EOF
  cat >"$irc/ircd-hybrid.conf" <<EOF
serverinfo { name = "irc.burst.test"; description = "burst"; network_name = "burst"; hub = no; default_max_clients = 512; };
admin { name = "burst"; description = "burst"; email = "burst@irc.burst.test"; };
class { name = "users"; ping_time = 90 seconds; number_per_ip_local = 1000; number_per_ip_global = 1000;
        max_number = 1000; cidr_bitlen_ipv4 = 32; cidr_bitlen_ipv6 = 128; number_per_cidr = 1000;
        sendq = 100 kbytes; recvq = 2560 bytes; };
listen { host = "127.0.0.1"; port = 6667; host = "::1"; port = 6667; };
auth { user = "*@*"; class = "users"; };
general { disable_auth = no; throttle_count = 1000; throttle_time = 0; };
EOF
  chown irc:irc "$irc"/*.conf
}

start_ircd() {  # name: starts it as user irc in the background, its pid in $ircd_pid
  local as=(setpriv --reuid=irc --regid=irc --clear-groups)
  case "$1" in
    ngircd) "${as[@]}" "$ngircd" -n -f "$irc/ngircd.conf" >"$irc/ngircd.log" 2>&1 & ;;
    inspircd) "${as[@]}" /usr/sbin/inspircd --nofork --nopid --config "$irc/inspircd.conf" >"$irc/inspircd.log" 2>&1 & ;;
    ircd-hybrid) (cd "$irc" && exec "${as[@]}" /usr/sbin/ircd-hybrid -foreground -configfile "$irc/ircd-hybrid.conf" \
                   -pidfile "$irc/hybrid.pid" -logfile "$irc/hybrid.log" -klinefile "$irc/k" -dlinefile "$irc/d" \
                   -xlinefile "$irc/x" -resvfile "$irc/r" >"$irc/ircd-hybrid.out" 2>&1) & ;;
  esac
  ircd_pid=$!
  pids+=("$ircd_pid")
}

write_configs
echo "IRC burst: $clients clients at once, relmark ($relmark) answering ident on port 113"
for server in ${IRC_SERVERS:-ngircd inspircd ircd-hybrid}; do
  case "$server" in
    ngircd) [ -x "$ngircd" ] || { echo "$server: not installed, skipped"; continue; } ;;
    *) [ -x "/usr/sbin/$server" ] || { echo "$server: not installed, skipped"; continue; } ;;
  esac
  start_ircd "$server"
  if ! listens 6667 127.0.0.1 || ! listens 6667 '\[::1\]'; then
    echo "$server: did not listen on 6667 (both families); its output:"
    cat "$irc/$server".{log,out} 2>/dev/null | tail -20
    stop "$ircd_pid" 5
    continue
  fi
  for mode in "" "--parallel"; do
    for host in 127.0.0.1 ::1; do
      # A fresh relmark for each run: one at a time, connections left from the last run
      # would hold up this one.
      "$work/relmark" $mode 113 >"$work/relmark.log" 2>&1 </dev/null &
      relmark_pid=$!
      pids+=("$relmark_pid")
      if ! listens 113 0.0.0.0 || ! listens 113 '\[::\]'; then
        echo "relmark did not listen on 113: $(tail -3 "$work/relmark.log")"
        stop "$relmark_pid" 30
        continue
      fi
      result=$(python3 "$work/clients.py" "$host" 6667 "$clients")
      answers=$(grep -c "Sending Message: " "$work/relmark.log" || true)
      printf '%-12s %-9s %-11s %s; relmark sent %s answers\n' "$server" "$host" "${mode:-without}" "$result" "$answers"
      stop "$relmark_pid" 30
    done
  done
  stop "$ircd_pid" 10
done
