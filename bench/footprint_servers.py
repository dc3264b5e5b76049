#!/usr/bin/python3
"""The address-check page and the DynDNS update server for bench/footprint.sh, on 127.0.0.1 and ports the
kernel picks. Prints "CHECK <port>" and "DYNDNS <port>", then appends to LOG one line per event:
"check <ns>" when the page's reply has been sent, "dyndns <ns>" when an update request has arrived, both on
the monotonic clock. Ends when the process that started it is gone.

  footprint_servers.py ADDRESS LOG
"""
import http.server
import os
import sys
import threading
import time


def main(address, log_path):
    log = open(log_path, "a", buffering=1)
    lock = threading.Lock()

    def note(event):
        with lock:
            log.write("%s %d\n" % (event, time.monotonic_ns()))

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
                note("check")

        def log_message(self, *args):
            pass

    class DynDns(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            note("dyndns")
            body = ("good %s" % address).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) for handler in (Check, DynDns)]
    print("CHECK %d" % servers[0].server_address[1], flush=True)
    print("DYNDNS %d" % servers[1].server_address[1], flush=True)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
