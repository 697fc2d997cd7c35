#!/usr/bin/env python3
"""A local HTTP server for download tests, on 127.0.0.1 at a free port, which it prints
on its first line of output:

  local_server.py ROOT [CERT KEY]

With a certificate and its key (PEM files) it speaks https.

/bytes/N sends N bytes (with /nolength/N no Content-Length), /files/NAME a file of ROOT,
/gzip/NAME that file with Content-Encoding gzip, /redirect?to=URL one redirect, /hops/N N
redirects in a row, /slow a trickle that never ends.
"""
import gzip
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse

root = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send(self, body, headers=()):
        self.send_response(200)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        parts = url.path.strip('/').split('/')
        if parts[0] == 'bytes':
            self.send(b'\x41' * int(parts[1]))
        elif parts[0] == 'nolength':
            self.send_response(200)
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(b'\x42' * int(parts[1]))
            self.close_connection = True
        elif parts[0] == 'files' and not os.path.exists(os.path.join(root, parts[1])):
            self.send_error(404)
        elif parts[0] == 'files':
            with open(os.path.join(root, parts[1]), 'rb') as f:
                self.send(f.read())
        elif parts[0] == 'gzip':
            with open(os.path.join(root, parts[1]), 'rb') as f:
                self.send(gzip.compress(f.read()), [('Content-Encoding', 'gzip')])
        elif parts[0] == 'redirect':
            self.send_response(302)
            self.send_header('Location', urllib.parse.parse_qs(url.query)['to'][0])
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif parts[0] == 'hops':
            n = int(parts[1])
            self.send_response(302)
            self.send_header('Location', '/hops/%d' % (n - 1) if n > 0 else '/bytes/10')
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif parts[0] == 'slow':
            self.send_response(200)
            self.send_header('Content-Length', '100000000')
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b'\x43' * 100)
                    self.wfile.flush()
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.send_error(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def exit_with_parent():
    """Ends the server when the test that started it has gone, killed or not."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=exit_with_parent, daemon=True).start()
server = Server(('127.0.0.1', 0), Handler)
if len(sys.argv) > 3:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
