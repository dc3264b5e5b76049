#!/usr/bin/env bash
# Starts relaymark under a virtual X screen with a tray host and saves PNGs of the screen for people to
# look at: the splash, every tab (the Update Available page comes from a loopback release-notes file
# announcing 3.1.0.0), a page while monitoring runs, the restart countdown after the address page went
# down, and the screen after exit. Not part of the test run. The program sees loopback pages and its own
# throwaway settings, never the user's, and its restart command only writes a marker file.
#   scripts/screenshot.sh [INSTANCE]      (default instance: home; pictures in $BUILD_DIR/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# xdotool presses the keys a user would: Ctrl+Tab to the next tab, Alt+S for Start.
ensure_packages "${BUILD_PACKAGES[@]}" "${SCREENSHOT_PACKAGES[@]}" xdotool

BUILD_DIR=${BUILD_DIR:-build}
OUT_DIR=${OUT_DIR:-$BUILD_DIR/screenshots}
INSTANCE=${1:-home}
[ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake -S . -B "$BUILD_DIR" -DRELAYMARK_BUILD_GUI=ON >/dev/null
cmake --build "$BUILD_DIR" -j2 --target relaymark relaymarkd
mkdir -p "$OUT_DIR"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
export RELAYMARK_RESTART_COMMAND="echo restart >> '$work/restarts'"
mkdir -p "$work/run"

# The address-check page (down once the file "down" exists) and the release notes, on a port the kernel
# picks.
/usr/bin/python3 - "$work/port" "$work/down" <<'PY' &
import http.server, os, socket, sys, threading
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        port = self.server.server_port
        body, status = b"", 404
        if self.path == "/ipv6":
            body, status = b"2001:db8::42", 200
        elif self.path == "/" and os.path.exists(sys.argv[2]):
            body, status = b"down", 503
        elif self.path == "/":
            body, status = b"<html><body>Current IP Address: 203.0.113.7</body></html>", 200
        elif self.path == "/rmkrelnotes.xml":
            body, status = ("<release><currentversion>3.1.0.0</currentversion><url>http://127.0.0.1:%d/"
                            "relaymark-3.1.0.0.tar.gz</url></release>" % port).encode(), 200
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
# The IPv6 check page on [::1], when this machine has it.
class Server6(http.server.HTTPServer):
    address_family = socket.AF_INET6
port6 = 0
try:
    six = Server6(("::1", 0), Page)
    threading.Thread(target=six.serve_forever, daemon=True).start()
    port6 = six.server_port
except OSError:
    pass
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d %d\n" % (server.server_port, port6))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
PY
pids+=($!)
for _ in $(seq 50); do [ -f "$work/port" ] && break; sleep 0.1; done
read -r port port6 <"$work/port"
url="http://127.0.0.1:$port"
ipv6=()
[ "$port6" != 0 ] && ipv6=(IPv6=1 "AddressCheckURL6=http://[::1]:$port6/ipv6")
"$BUILD_DIR/src/app/relaymarkd" --set "AddressCheckURL=$url/" "ReleaseNotesURL=$url/rmkrelnotes.xml" "${ipv6[@]}" \
    Autostart=0 Reboot=1 Refresh=0 UploadIfChanged=1 UploadFTP=1 FTPSite=ftp.example.org User=me Password=secret \
    Upload=www/ DynDNSHost=home.example.org EmailServer=mail.example.org EmailTo=me@example.org \
    "$INSTANCE" >/dev/null

# The virtual screen picks a free display number; its frame buffer is an XWD file we can copy.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$work" -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

# The tray host must be there before the program, or its icon is never seen.
trayer --edge bottom --align right --widthtype request --height 28 --SetDockType true --transparent false \
    --tint 0x404040 >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1

# Copies the frame buffer now; the pictures are converted at the end, so the timing stays true.
shots=()
snap() {
    cp "$work/Xvfb_screen0" "$work/$1.xwd"
    shots+=("$1")
}

program="$(cd "$BUILD_DIR" && pwd)/src/app/relaymark"
(cd "$work/run" && exec "$program" "$INSTANCE") >"$work/relaymark.log" 2>&1 &
app=$!
pids+=($app)
sleep 1.5
snap splash
sleep 5.5
snap general

# Keys go to the main window, whose title begins with the product name and version.
main=$(xdotool search --sync --name '^Relaymark - v' | head -n1)
key() {
    xdotool windowfocus --sync "$main" key --clearmodifiers "$@"
    sleep 0.8
}
for tab in status ftp dyndns email logging address help update; do
    key ctrl+Tab
    snap "tab-$tab"
done
key ctrl+Tab  # back to General, round the end

# Start greys every input; the first refresh shows both addresses. Then the address page goes down, and the
# fourth failed refresh (10 s apart) brings the countdown, which runs the restart command 15 s later.
key alt+s
snap general-running
key ctrl+Tab
key ctrl+Tab
snap tab-ftp-running
key ctrl+shift+Tab
key ctrl+shift+Tab
sleep 11
snap general-addresses
touch "$work/down"
for _ in $(seq 120); do
    xdotool search --onlyvisible --name '^Relaymark$' >/dev/null 2>&1 && break
    sleep 0.5
done
sleep 1.5
snap countdown
for _ in $(seq 40); do [ -s "$work/restarts" ] && break; sleep 0.5; done
echo "restart command ran $(cat "$work/restarts" 2>/dev/null | wc -l) time(s)"
sleep 1
snap after-countdown

# The orderly stop, as the tray's Exit takes it.
kill -TERM "$app"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$app" || status=$?
echo "relaymark ended with status $status"
sleep 0.5
snap after-exit

for shot in "${shots[@]}"; do
    /usr/bin/python3 - "$work/$shot.xwd" "$OUT_DIR/$shot.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
f = struct.unpack(">25I", data[:100])
header, width, height, lsb, bpp, bpl, masks, ncolors = f[0], f[4], f[5], f[7] == 0, f[11], f[12], f[14:17], f[19]
start = header + ncolors * 12
rows = bytearray()
for y in range(height):
    row = data[start + y * bpl:start + (y + 1) * bpl]
    rgb = bytearray(width * 3)
    if bpp == 32 and lsb and masks == (0xFF0000, 0xFF00, 0xFF):
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2:width * 4:4], row[1:width * 4:4], row[0:width * 4:4]
    else:
        shifts = [(m & -m).bit_length() - 1 for m in masks]
        step = bpp // 8
        for x in range(width):
            v = int.from_bytes(row[x * step:(x + 1) * step], "little" if lsb else "big")
            rgb[x * 3:x * 3 + 3] = bytes(((v & m) >> s) & 0xFF for m, s in zip(masks, shifts))
    rows += b"\0" + rgb
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
    echo "saved $OUT_DIR/$shot.png"
done
echo "--- relaymark's output"
cat "$work/relaymark.log"
