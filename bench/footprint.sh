#!/usr/bin/env bash
# What relaymarkd costs, against loopback servers started here (address-check page and DynDNS in
# bench/footprint_servers.py, FTP and SMTP from tests/fixtures/flaky_servers.py, all well-behaved):
# steady and peak memory and the CPU time of an idle period with monitoring on and all three publishers
# enabled, the wall time of relaymarkd --once (median of 20 runs), and the time from the check page's reply
# to the DynDNS request. Prints plain lines; asserts nothing.
#   bench/footprint.sh [IDLE_SECONDS]     the idle period, 120 s unless given
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
idle=${1:-120}
runs=20
address=198.51.100.42
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" python3 python3-pyftpdlib
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELAYMARK_BUILD_TESTS=OFF >/dev/null
cmake --build build-release --target relaymarkd >/dev/null
daemon=$root/build-release/src/app/relaymarkd

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config
export RELAYMARK_RESTART_COMMAND=true
cd "$work"  # relaymarkd keeps its upload work file in the current folder

# Starts a server in the background and waits for its "NAME <port>" line.
start_server() {
    local out=$1
    shift
    "$@" >"$out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q '[0-9]$' "$out" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "server did not start: $*" >&2
    cat "$out" >&2
    exit 1
}
port_of() { sed -n "s/^$2 \([0-9]*\)$/\1/p" "$1" | head -1; }

mkdir -p ftp/www mail
start_server http.out /usr/bin/python3 "$root/bench/footprint_servers.py" "$address" "$work/events.log"
until [ -n "$(port_of http.out DYNDNS)" ]; do sleep 0.1; done
start_server ftp.out /usr/bin/python3 "$root/tests/fixtures/flaky_servers.py" ftp "$work/ftp" relay s3cret drop 0 0
start_server smtp.out /usr/bin/python3 "$root/tests/fixtures/flaky_servers.py" smtp "$work/mail" drop 0
check=$(port_of http.out CHECK)
dyndns=$(port_of http.out DYNDNS)
ftp=$(port_of ftp.out PORT)
smtp=$(port_of smtp.out PORT)

printf '<html><head><title>Home</title></head><body><address> <date> <time></body></html>\n' >index.htm
# Refresh 0: a check on every 10-second tick. UploadIfChanged: an unchanged address publishes nothing.
"$daemon" --set AddressCheckURL="http://127.0.0.1:$check/" ReleaseNotesURL="http://127.0.0.1:$check/rmkrelnotes.xml" \
    DynDNSServer="http://127.0.0.1:$dyndns" DynDNSHost=home.example.org DynDNSUser=me DynDNSPassword=secret \
    FTPSite=127.0.0.1 Port="$ftp" User=relay Password=s3cret PASV=1 Upload=www Template="$work/index.htm" \
    EmailServer="127.0.0.1:$smtp" EmailSender=box@example.org EmailTo=me@example.org \
    UploadFTP=1 UploadDynDNS=1 UploadEmail=1 UploadIfChanged=1 Refresh=0

line() { printf '%-48s %s\n' "$1" "$2"; }
ms_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", (b - a) * 1000 }'; }
# median, min and max of the numbers on standard input
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                             printf "median %.1f ms (min %.1f, max %.1f, %d runs)", m, v[1], v[NR], NR }'; }
# Milliseconds from each check reply to the DynDNS request after it, for the events logged after line $1.
latencies() {
    tail -n +"$(($1 + 1))" events.log | awk '$1 == "check" { c = $2 } $1 == "dyndns" && c { printf "%.3f\n", ($2 - c) / 1e6; c = 0 }'
}
events() { [ -f events.log ] && wc -l <events.log || echo 0; }

time_once() {  # $1: "changed" or "unchanged"
    : >times.txt
    for _ in $(seq "$runs"); do
        [ "$1" = changed ] && "$daemon" --set LastAddress=203.0.113.1 >/dev/null
        local t0=$EPOCHREALTIME
        "$daemon" --once >once.out 2>&1 || { echo "relaymarkd --once failed:" >&2; cat once.out >&2; exit 1; }
        ms_since "$t0" >>times.txt
        echo >>times.txt
    done
    grep . times.txt | stats
}

"$daemon" --once >/dev/null  # the address is now known: the next runs find it unchanged
echo "relaymarkd footprint: Release build, loopback servers; figures of this machine to beat, from the same"
echo "kind of loop: a small C client 4.7 MB RSS, 0.040 s CPU per 120 s idle at a 10 s interval, 9 to 11 ms per"
echo "check-plus-update; a Perl client 15.8 MB, 56 to 66 ms"
line "--once, address unchanged:" "$(time_once unchanged)"
mark=$(events)
line "--once, address changed, FTP + DynDNS + e-mail:" "$(time_once changed)"
all_latency=$(latencies "$mark" | stats)
"$daemon" --set UploadFTP=0 UploadEmail=0 >/dev/null
mark=$(events)
line "--once, address changed, DynDNS only:" "$(time_once changed)"
line "check reply to DynDNS request, DynDNS only:" "$(latencies "$mark" | stats)"
line "check reply to DynDNS request, after FTP:" "$all_latency"

# The daemon: monitoring on, all three publishers, a changed address on its first pass, then idle.
"$daemon" --set UploadFTP=1 UploadEmail=1 LastAddress= >/dev/null
"$daemon" >daemon.out 2>&1 &
pid=$!
pids+=($pid)
for _ in $(seq 300); do
    grep -qs "Publishing IP Address via Email - Done" daemon.out && break
    sleep 0.1
done
grep -q 'Publishing IP Address via Email - Done' daemon.out || { echo "the first pass did not publish:" >&2; cat daemon.out >&2; exit 1; }
sleep 1
rss() { awk -v k="$2:" '$1 == k { printf "%.1f MB", $2 / 1024 }' "/proc/$1/status"; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
line "RSS after the first pass (all three published):" "$(rss "$pid" VmRSS)"
mark=$(events)
c0=$(ticks "$pid")
sleep "$idle"
c1=$(ticks "$pid")
checks=$(tail -n +"$((mark + 1))" events.log | grep -c '^check' || true)
line "steady RSS after $idle s idle:" "$(rss "$pid" VmRSS)"
line "peak RSS:" "$(rss "$pid" VmHWM)"
line "  of the steady RSS, private memory:" "$(rss "$pid" RssAnon)"
largest=$(awk '/^[0-9a-f]+-/ { name = $6; sub(".*/", "", name) } /^Rss:/ && name != "" { kb[name] += $2 }
    END { for (n in kb) printf "%d %s\n", kb[n], n }' "/proc/$pid/smaps" | sort -rn | head -3 |
    awk '{ printf "%s%s %.1f MB", (NR == 1 ? "" : ", "), $2, $1 / 1024 }')
line "  of the steady RSS, mapped files (shared):" "$(rss "$pid" RssFile); the largest: $largest"
line "CPU over $idle s idle:" "$(awk -v a="$c0" -v b="$c1" -v hz="$hz" 'BEGIN { printf "%.2f s", (b - a) / hz }') ($checks checks, one every 10 s; resolution $(awk -v hz="$hz" 'BEGIN { printf "%.2f", 1 / hz }') s)"
t0=$EPOCHREALTIME
kill -TERM "$pid"
wait "$pid" || true
line "stop on SIGTERM:" "$(ms_since "$t0") ms"
