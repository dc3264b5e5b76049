#!/usr/bin/python3
"""The address-check page and the DynDNS update server for bench/footprint.sh, on 127.0.0.1 and ports the
kernel picks, and an IPv6 check page on [::1]. Prints "CHECK <port>", "DYNDNS <port>" and "CHECK6 <port>"
(0 when this machine has no ::1), then appends to LOG one line per event: "check <ns>" when the page's reply
has been sent, "v6check <ns>" when the IPv6 page's has, "dyndns <ns> <path> <user:password>" when an update request
with Basic credentials has arrived, "challenge <ns>" when one without them has arrived (answered with a 401
and a Basic challenge, as dyndns2 servers do), all on the monotonic clock. Credentials other than ACCOUNT
(me:secret unless given) are answered "badauth". Ends when the process that started it is gone.

  footprint_servers.py ADDRESS LOG [ACCOUNT]
"""
import base64
import binascii
import http.server
import os
import socket
import sys
import threading
import time


def main(address, log_path, account="me:secret"):
    log = open(log_path, "a", buffering=1)
    lock = threading.Lock()

    def note(event, now, detail=""):
        with lock:
            log.write(("%s %d %s" % (event, now, detail)).rstrip() + "\n")

    class Check(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = ("<html><body>Current IP Address: %s</body></html>" % address).encode()
            self.send_response(200 if self.path == "/" else 404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            if self.path == "/":
                note("check", time.monotonic_ns())

        def log_message(self, *args):
            pass

    def credentials(header):
        if not header or not header.startswith("Basic "):
            return "-"
        try:
            return base64.b64decode(header[6:], validate=True).decode()
        except (binascii.Error, UnicodeDecodeError):
            return "-"

    class DynDns(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            arrived = time.monotonic_ns()
            given = credentials(self.headers.get("Authorization"))
            if given == "-":
                body = b"badauth"
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="DynDNS API Access"')
            else:
                note("dyndns", arrived, "%s %s" % (self.path, given))
                body = ("good %s" % address if given == account else "badauth").encode()
                self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            if given == "-":
                note("challenge", arrived)

        def log_message(self, *args):
            pass

    class Check6(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = b"2001:db8::42\n"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            note("v6check", time.monotonic_ns())

        def log_message(self, *args):
            pass

    class Server6(http.server.ThreadingHTTPServer):
        address_family = socket.AF_INET6

    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) for handler in (Check, DynDns)]
    print("CHECK %d" % servers[0].server_address[1], flush=True)
    print("DYNDNS %d" % servers[1].server_address[1], flush=True)
    try:
        servers.append(Server6(("::1", 0), Check6))
        print("CHECK6 %d" % servers[2].server_address[1], flush=True)
    except OSError:
        print("CHECK6 0", flush=True)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main(*sys.argv[1:4])
