#!/usr/bin/env python3
# A web server that misbehaves for the URL source tests, on 127.0.0.1 at the
# port given first:
#   /stall...   sends half of its body and then holds the connection
#   /silent...  reads the request and never answers
#   /loop...    redirects to another /loop URL without end
import sys
import time
from http.server import BaseHTTPRequestHandler, HTTPServer
from socketserver import ThreadingMixIn


class Server(ThreadingMixIn, HTTPServer):
    daemon_threads = True


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/stall"):
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 50000)
            self.wfile.flush()
            time.sleep(3600)
        elif self.path.startswith("/silent"):
            time.sleep(3600)
        elif self.path.startswith("/loop"):
            self.send_response(302)
            self.send_header("Location", "/loop%d" % (int(self.path[5:].split(".")[0] or 0) + 1))
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_error(404)


Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
