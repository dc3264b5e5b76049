#!/usr/bin/env bash
# relaymarkd beside inadyn (Debian's package, the peer), both against the same loopback address-check page
# and DynDNS server (bench/footprint_servers.py) in one run, taking turns run by run: the wall time of a
# one-shot run, the time from the check page's reply to the DynDNS request, idle memory, CPU and wakeups
# with a check every 10 s, and the settings file work of one pass (strace). Each figure is printed for
# both with the ratio ours / inadyn. A run that did not fetch the check page, or did not send the expected
# update with the right host, address and credentials, stops the script: no figure comes from a failed run.
# bench/README.md says what each figure means.
#   bench/footprint.sh                                     the full run: a 120 s idle window, 20 runs each
#   FOOTPRINT_IDLE=30 FOOTPRINT_RUNS=5 bench/footprint.sh  a quick pass
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
idle=${FOOTPRINT_IDLE:-120}
runs=${FOOTPRINT_RUNS:-20}
address=198.51.100.42
older=203.0.113.1 # what both clients last published, when a run is to find the address changed
host=home.example.org
if ! [[ "$idle" =~ ^[0-9]+$ && "$idle" -ge 20 ]]; then
    echo "FOOTPRINT_IDLE must be a whole number of seconds, 20 or more" >&2
    exit 2
fi
if ! [[ "$runs" =~ ^[0-9]+$ && "$runs" -ge 1 ]]; then
    echo "FOOTPRINT_RUNS must be a whole number, 1 or more" >&2
    exit 2
fi

. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" python3 python3-pyftpdlib strace curl

# Installs the peer without letting it run as a service: a policy that forbids starting services is in
# place for the install when the machine has none, and the start at boot is turned off afterwards.
ensure_peer() {
    dpkg-query -W -f='${Status}' inadyn 2>/dev/null | grep -q "install ok installed" && return 0
    [ "$(id -u)" -eq 0 ] || { echo "missing package: inadyn (run as root to install it)" >&2; return 1; }
    local policy=/usr/sbin/policy-rc.d placed=0 rc=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && placed=1
    fi
    ensure_packages inadyn || rc=$?
    if [ "$placed" -eq 1 ]; then rm -f "$policy"; fi
    [ "$rc" -eq 0 ] || return "$rc"
    if [ -d /run/systemd/system ]; then
        systemctl disable --now inadyn.service >/dev/null 2>&1 || true
    else
        update-rc.d inadyn disable >/dev/null 2>&1 || true
    fi
}
ensure_peer
peer=/usr/bin/inadyn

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
cd "$work" # relaymarkd keeps its upload work file in the current folder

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

mkdir -p ftp/www mail peer/cache
touch events.log
start_server http.out /usr/bin/python3 "$root/bench/footprint_servers.py" "$address" "$work/events.log" me:secret
until [ -n "$(port_of http.out CHECK6)" ]; do sleep 0.1; done
start_server ftp.out /usr/bin/python3 "$root/tests/fixtures/flaky_servers.py" ftp "$work/ftp" relay s3cret drop 0 0
start_server smtp.out /usr/bin/python3 "$root/tests/fixtures/flaky_servers.py" smtp "$work/mail" drop 0
check=$(port_of http.out CHECK)
dyndns=$(port_of http.out DYNDNS)
ftp=$(port_of ftp.out PORT)
smtp=$(port_of smtp.out PORT)

printf '<html><head><title>Home</title></head><body><address> <date> <time></body></html>\n' >index.htm
# Refresh 0: a check on every 10-second tick. UploadIfChanged: an unchanged address publishes nothing.
# DynDNS only, as the peer does; FTP and e-mail are switched on for the last figures, of ours alone.
configure() { # the rest: more NAME=VALUE pairs, then the instance if any
    "$daemon" --set AddressCheckURL="http://127.0.0.1:$check/" \
        ReleaseNotesURL="http://127.0.0.1:$check/rmkrelnotes.xml" \
        DynDNSServer="http://127.0.0.1:$dyndns" DynDNSHost="$host" DynDNSUser=me DynDNSPassword=secret \
        FTPSite=127.0.0.1 Port="$ftp" User=relay Password=s3cret PASV=1 Upload=www Template="$work/index.htm" \
        EmailServer="127.0.0.1:$smtp" EmailSender=box@example.org EmailTo=me@example.org \
        UploadFTP=0 UploadDynDNS=1 UploadEmail=0 UploadIfChanged=1 Refresh=0 "$@" >/dev/null
}
configure

# The peer: the same check page, period and update request; its state in the work folder, not /var or /run.
cat >peer/inadyn.conf <<EOF
period = 10
custom bench {
    ssl            = false
    username       = me
    password       = secret
    checkip-server = 127.0.0.1:$check
    checkip-path   = /
    checkip-ssl    = false
    ddns-server    = 127.0.0.1:$dyndns
    ddns-path      = "/nic/update?system=dyndns&hostname=%h&myip=%i"
    hostname       = $host
}
EOF
peer_args=(--foreground --no-pidfile --cache-dir "$work/peer/cache" --config "$work/peer/inadyn.conf")
peer_cache=$work/peer/cache/$host.cache

# Makes the next run of one client find the address changed or unchanged.
prepare() { # $1: ours | peer, $2: changed | unchanged
    local last=$address
    [ "$2" = changed ] && last=$older
    if [ "$1" = ours ]; then
        # Each method remembers what it delivered: a changed run must find it delivered the older address.
        if [ "$2" = changed ]; then
            "$daemon" --set LastAddress="$last" DynDNSDelivered="$last" FTPDelivered="$last" \
                EmailDelivered="$last" >/dev/null
        else
            "$daemon" --set LastAddress="$last" >/dev/null
        fi
    else
        printf '%s' "$last" >"$peer_cache"
    fi
}
run_once() { # $1: ours | peer
    if [ "$1" = ours ]; then "$daemon" --once; else "$peer" --once "${peer_args[@]}"; fi
}
name_of() { if [ "$1" = ours ]; then echo relaymarkd; else echo inadyn; fi; }

events() { wc -l <events.log; }
since() { tail -n +"$(($1 + 1))" events.log; }
# Waits until the events after line $1 hold $2 checks ("+": one or more) and $3 updates, then checks that
# every update asked for our host and address with our credentials. Fails, saying why, otherwise.
expect_events() {
    local mark=$1 want_checks=$2 want_updates=$3 who=$4 least=${2%+} checks updates
    least=${least:-1}
    for _ in $(seq 100); do
        checks=$(since "$mark" | grep -c '^check' || true)
        updates=$(since "$mark" | grep -c '^dyndns' || true)
        [ "$checks" -ge "$least" ] && [ "$updates" -ge "$want_updates" ] && break
        sleep 0.01
    done
    if [ "$checks" -lt "$least" ] || [ "$updates" -ne "$want_updates" ] ||
        { [ "$want_checks" != + ] && [ "$checks" -ne "$want_checks" ]; }; then
        echo "$who: expected $want_checks check(s) and $want_updates update(s), saw $checks and $updates" >&2
        return 1
    fi
    if since "$mark" | awk -v host="$host" -v addr="$address" '$1 == "dyndns" &&
            !(index($3, "hostname=" host "&") && index($3, "myip=" addr) && $4 == "me:secret") { bad = 1 }
            END { exit !bad }'; then
        echo "$who: an update request was not for $host at $address with the configured credentials:" >&2
        since "$mark" | grep '^dyndns' >&2
        return 1
    fi
}
# For the one check and update after line $1: milliseconds from the check reply to the first DynDNS request
# and to the one with credentials, and the number of DynDNS requests.
update_timing() {
    since "$1" | awk '$1 == "check" { c = $2 }
                      $1 == "dyndns" { a = $2 }
                      $1 == "dyndns" || $1 == "challenge" { n++; if (!f || $2 < f) f = $2 }
                      END { printf "%.3f %.3f %d\n", (f - c) / 1e6, (a - c) / 1e6, n }'
}
ms_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }'; }

# One timed run; appends its wall time to $3.times and, for a change, its update_timing to $3.lat.
timed_once() { # $1: ours | peer, $2: changed | unchanged, $3: file prefix
    local mark t0 updates=0 who
    who=$(name_of "$1")
    prepare "$1" "$2"
    [ "$2" = changed ] && updates=1
    mark=$(events)
    t0=$EPOCHREALTIME
    run_once "$1" >once.out 2>&1 || { echo "$who one-shot run failed:" >&2; cat once.out >&2; exit 1; }
    ms_since "$t0" >>"$3.times"
    expect_events "$mark" 1 "$updates" "$who one-shot run ($2)" || { cat once.out >&2; exit 1; }
    if [ "$updates" -eq 1 ]; then update_timing "$mark" >>"$3.lat"; fi
}
# Runs both clients $runs times each, taking turns, the first of each pair alternating.
interleave() { # $1: changed | unchanged, $2: file prefix
    : >"ours.$2.times"
    : >"peer.$2.times"
    : >"ours.$2.lat"
    : >"peer.$2.lat"
    for i in $(seq "$runs"); do
        if ((i % 2)); then
            timed_once ours "$1" "ours.$2"
            timed_once peer "$1" "peer.$2"
        else
            timed_once peer "$1" "peer.$2"
            timed_once ours "$1" "ours.$2"
        fi
    done
}

# "median min max" of the numbers in column $2 (1 unless given) of file $1
stats() {
    awk -v k="${2:-1}" 'NF { print $k }' "$1" | sort -g |
        awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                                  print m, v[1], v[NR] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
row() { printf '%-42s %-26s %-26s %s\n' "$1" "$2" "$3" "$4"; }
ranged() { printf "%.${4}f ms [%.${4}f-%.${4}f]" "$1" "$2" "$3"; } # median min max decimals
# A row of medians with their ranges, from column $5 (1 unless given) of the files $2 and $3, $4 decimals.
median_row() {
    local o omin omax p pmin pmax
    read -r o omin omax < <(stats "$2" "${5:-1}")
    read -r p pmin pmax < <(stats "$3" "${5:-1}")
    row "$1" "$(ranged "$o" "$omin" "$omax" "$4")" "$(ranged "$p" "$pmin" "$pmax" "$4")" "$(ratio "$o" "$p")"
}

# Both know the address before the first timed run.
prepare ours changed
prepare peer changed
run_once ours >/dev/null 2>&1
run_once peer >/dev/null 2>&1

echo "relaymarkd beside inadyn $("$peer" --version 2>&1 | head -1), Release build, loopback servers;"
echo "$runs one-shot runs each, taking turns; idle window $idle s, a check every 10 s;"
echo "medians with [min-max]; ratio = relaymarkd / inadyn"
row "figure" "relaymarkd" "inadyn" "ratio"
interleave unchanged same
median_row "one-shot wall time, check only:" ours.same.times peer.same.times 1
interleave changed new
median_row "one-shot wall time, check and update:" ours.new.times peer.new.times 1
median_row "check reply to first DynDNS request:" ours.new.lat peer.new.lat 3 1
median_row "check reply to DynDNS request with login:" ours.new.lat peer.new.lat 3 2
read -r o _ < <(stats ours.new.lat 3)
read -r p _ < <(stats peer.new.lat 3)
row "DynDNS requests per update:" "$o" "$p" "$(ratio "$o" "$p")"

# --- idle: each client in turn runs as a daemon, publishes a changed address once, then idles -------------
kb() { awk -v k="$2:" '$1 == k { print $2 }' "$1"; }
mb() { awk -v v="$1" 'BEGIN { printf "%.2f MB", v / 1024 }'; }
# Added up over the threads: "cpu", nanoseconds on the CPU; "switches", voluntary and involuntary ones.
tasks_sum() { # $1: pid, $2: cpu | switches
    local t
    for t in /proc/"$1"/task/*; do
        if [ "$2" = cpu ]; then
            awk '{ print $1 }' "$t/schedstat" 2>/dev/null
        else
            awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { print s }' "$t/status" 2>/dev/null
        fi
    done | awk '{ s += $1 } END { printf "%d\n", s }'
}
threads() { ls /proc/"$1"/task | sort | tr '\n' ' '; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; } # all threads, ended ones too

idle_run() { # $1: ours | peer; leaves its figures in idle.$1.*
    local who pid mark cpu0 sw0 tk0 th0 t0 checks
    who=$(name_of "$1")
    prepare "$1" changed
    mark=$(events)
    if [ "$1" = ours ]; then
        "$daemon" >"idle.$1.out" 2>&1 &
    else
        "$peer" "${peer_args[@]}" >"idle.$1.out" 2>&1 &
    fi
    pid=$!
    pids+=($pid)
    for _ in $(seq 300); do
        since "$mark" | grep -q '^dyndns' && break
        sleep 0.1
    done
    expect_events "$mark" + 1 "$who daemon, first pass" || { cat "idle.$1.out" >&2; exit 1; }
    sleep 1
    [ "$(cat "/proc/$pid/comm")" = "$who" ] || { echo "$who did not stay in the foreground" >&2; exit 1; }
    mark=$(events)
    th0=$(threads "$pid")
    cpu0=$(tasks_sum "$pid" cpu)
    sw0=$(tasks_sum "$pid" switches)
    tk0=$(ticks "$pid")
    sleep "$idle"
    kill -0 "$pid" 2>/dev/null || { echo "$who ended in the idle window:" >&2; cat "idle.$1.out" >&2; exit 1; }
    echo $(($(tasks_sum "$pid" cpu) - cpu0)) >"idle.$1.cpu"
    echo $(($(tasks_sum "$pid" switches) - sw0)) >"idle.$1.switches"
    echo $(($(ticks "$pid") - tk0)) >"idle.$1.ticks"
    if [ "$(threads "$pid")" != "$th0" ]; then
        echo "note: $who started or ended threads in the window; CPU and switches of ended ones are missing" >&2
    fi
    cp "/proc/$pid/smaps_rollup" "idle.$1.rollup"
    kb "/proc/$pid/status" VmHWM >"idle.$1.hwm"
    awk '/^[0-9a-f]+-/ { name = $6; sub(".*/", "", name) } /^Rss:/ && name != "" { kb[name] += $2 }
        END { for (n in kb) printf "%d %s\n", kb[n], n }' "/proc/$pid/smaps" | sort -rn | head -3 |
        awk '{ printf "%s%s %.1f", (NR == 1 ? "" : ", "), $2, $1 / 1024 }' >"idle.$1.files"
    # A check on (nearly) every 10-second tick of the window, and no update for an unchanged address.
    checks=$(since "$mark" | grep -c '^check' || true)
    echo "$checks" >"idle.$1.checks"
    [ "$checks" -ge $((idle / 10 - 1)) ] || { echo "$who made only $checks checks in $idle s" >&2; exit 1; }
    if since "$mark" | grep -q '^dyndns'; then
        echo "$who sent an update for an unchanged address" >&2
        exit 1
    fi
    t0=$EPOCHREALTIME
    kill -TERM "$pid"
    wait "$pid" || true
    ms_since "$t0" >"idle.$1.stop"
}
idle_run ours
idle_run peer

pair_row() { # $1: label, $2 and $3: the figures, $4: how to show one (a function)
    row "$1" "$("$4" "$2")" "$("$4" "$3")" "$(ratio "$2" "$3")"
}
rollup() { # $1: ours | peer, $2: the fields to add up
    local sum=0 f
    for f in $2; do sum=$((sum + $(kb "idle.$1.rollup" "$f"))); done
    echo "$sum"
}
mem_row() { pair_row "$1" "$(rollup ours "$2")" "$(rollup peer "$2")" mb; }
as_ms() { printf '%.1f ms' "$1"; }
cpu_ms() { awk -v ns="$1" 'BEGIN { printf "%.1f ms", ns / 1e6 }'; }
plain() { echo "$1"; }
mem_row "idle RSS:" Rss
mem_row "idle PSS:" Pss
mem_row "idle USS (private clean + dirty):" "Private_Clean Private_Dirty"
mem_row "idle anonymous memory (heap, stacks):" Anonymous
pair_row "peak RSS:" "$(cat idle.ours.hwm)" "$(cat idle.peer.hwm)" mb
pair_row "CPU over $idle s idle:" "$(cat idle.ours.cpu)" "$(cat idle.peer.cpu)" cpu_ms
row "  in clock ticks of 1/$(getconf CLK_TCK) s:" "$(cat idle.ours.ticks)" "$(cat idle.peer.ticks)" ""
pair_row "wakeups over $idle s (context switches):" "$(cat idle.ours.switches)" "$(cat idle.peer.switches)" plain
row "checks in the window:" "$(cat idle.ours.checks)" "$(cat idle.peer.checks)" ""
pair_row "stop on SIGTERM:" "$(cat idle.ours.stop)" "$(cat idle.peer.stop)" as_ms
echo "largest mapped files of the idle process (RSS, MB):"
echo "  relaymarkd: $(cat idle.ours.files)"
echo "  inadyn:     $(cat idle.peer.files)"

# --- the settings file work of one pass, under strace ------------------------------------------------------
# Opens of the files that hold settings and state, whole-file rewrites (a rename onto one, or an open that
# truncates one) and fsyncs, in all and before the connection to the DynDNS server.
file_work() { # $1: a pattern for the files' names, $2: strace output
    awk -v files="$1" -v port="htons($dyndns)" '
        index($0, "connect(") && index($0, port) { sent = 1 }
        $0 ~ "openat\\(.*(" files ")\", " && $0 !~ "= -1 " {
            o++; if (!sent) ob++
            if ($0 ~ /O_TRUNC/) { r++; if (!sent) rb++ }
        }
        $0 ~ "rename.*, \"[^\"]*(" files ")\"\\)" { r++; if (!sent) rb++ }
        /fsync\(|fdatasync\(/ { f++; if (!sent) fb++ }
        END { printf "%d/%d/%d (before: %d/%d/%d)", o, r, f, ob, rb, fb }' "$2"
}
trace() { # $1: output file, the rest: the command
    strace -f -y -e trace=openat,rename,renameat,renameat2,fsync,fdatasync,connect -o "$1" "${@:2}" >/dev/null 2>&1
}
if strace -o /dev/null true 2>/dev/null; then
    prepare ours changed
    mark=$(events)
    trace ours.strace "$daemon" --once
    expect_events "$mark" 1 1 "relaymarkd --once under strace" || exit 1
    prepare peer changed
    mark=$(events)
    trace peer.strace "$peer" --once "${peer_args[@]}"
    expect_events "$mark" 1 1 "inadyn --once under strace" || exit 1
    trace list.strace "$daemon" --list
    echo "settings and state files (relaymark.conf; inadyn.conf and its cache), opens/rewrites/fsyncs:"
    row "  one-shot run, address changed:" "$(file_work 'relaymark[.]conf' ours.strace)" \
        "$(file_work 'inadyn[.]conf|[.]cache' peer.strace)" ""
    row "  relaymarkd --list:" "$(file_work 'relaymark[.]conf' list.strace | sed 's/ (.*//')" "" ""
else
    echo "settings and state files: strace cannot trace here, not counted"
fi

# --- ours alone: IPv6 on adds one check, over IPv6 ---------------------------------------------------------
# The instance "v6" has the same settings with IPv6 on; both instances know their addresses before the
# timed runs, which take turns with unchanged addresses. The time of one request to the IPv6 page, as
# curl sees it, is the yardstick the extra cost is held to.
check6=$(port_of http.out CHECK6)
if [ "$check6" != 0 ]; then
    configure IPv6=1 AddressCheckURL6="http://[::1]:$check6/" v6
    "$daemon" --once v6 >/dev/null 2>&1
    : >ours.v4.times
    : >ours.v6.times
    : >request6.times
    for _ in $(seq "$runs"); do
        timed_once ours unchanged ours.v4
        "$daemon" --set LastAddress="$address" v6 >/dev/null
        mark=$(events)
        t0=$EPOCHREALTIME
        "$daemon" --once v6 >once.out 2>&1 || { echo "relaymarkd --once with IPv6 failed:" >&2; cat once.out >&2; exit 1; }
        ms_since "$t0" >>ours.v6.times
        expect_events "$mark" 1 0 "relaymarkd --once with IPv6" || { cat once.out >&2; exit 1; }
        [ "$(since "$mark" | grep -c '^v6check' || true)" -eq 1 ] ||
            { echo "relaymarkd --once with IPv6 did not ask the IPv6 page once" >&2; exit 1; }
        curl -s -o /dev/null -w '%{time_total}\n' "http://[::1]:$check6/" |
            awk '{ printf "%.3f\n", $1 * 1000 }' >>request6.times
    done
    echo "relaymarkd alone, IPv6 off and on (address unchanged):"
    read -r o omin omax < <(stats ours.v4.times)
    row "  one-shot wall time, IPv6 off:" "$(ranged "$o" "$omin" "$omax" 1)" "" ""
    read -r p pmin pmax < <(stats ours.v6.times)
    row "  one-shot wall time, IPv6 on:" "$(ranged "$p" "$pmin" "$pmax" 1)" "" ""
    read -r q qmin qmax < <(stats request6.times)
    row "  one request to the IPv6 page (curl):" "$(ranged "$q" "$qmin" "$qmax" 3)" "" ""
    row "  IPv6 on costs (median difference):" "$(awk -v a="$p" -v b="$o" 'BEGIN { printf "%.1f ms", a - b }')" "" ""
else
    echo "relaymarkd with IPv6: this machine has no ::1, not measured"
fi

# --- ours alone: the other two publishers ------------------------------------------------------------------
"$daemon" --set UploadFTP=1 UploadEmail=1 >/dev/null
: >ours.all.times
: >ours.all.lat
for _ in $(seq "$runs"); do timed_once ours changed ours.all; done
echo "relaymarkd alone, FTP + DynDNS + e-mail on:"
read -r o omin omax < <(stats ours.all.times)
row "  one-shot wall time, check and update:" "$(ranged "$o" "$omin" "$omax" 1)" "" ""
read -r o omin omax < <(stats ours.all.lat 2)
row "  check reply to DynDNS request, after FTP:" "$(ranged "$o" "$omin" "$omax" 1)" "" ""
