#!/usr/bin/env python3
"""A tunnel service that never finishes connecting: the control API on 127.0.0.1:<port> takes every start
and answers "connecting" from then on, so the client's connecting screen (the pulse) stays up.
  fake_tunnel_service.py PORT TOKEN
"""
import http.server
import json
import sys

port, token = int(sys.argv[1]), sys.argv[2]
stage = "disconnected"


class ControlApi(http.server.BaseHTTPRequestHandler):
    def _answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _authorized(self):
        if self.headers.get("authorization") == "Bearer " + token:
            return True
        self._answer(401, {"error": "unauthorized"})
        return False

    def do_GET(self):
        if not self._authorized():
            return
        if self.path == "/v1/version":
            self._answer(200, {"version": "0.0.0"})
        elif self.path == "/v1/status":
            self._answer(200, {"stage": stage, "bytesIn": 0, "bytesOut": 0})
        else:
            self._answer(404, {"error": "not_found"})

    def do_POST(self):
        global stage
        self.rfile.read(int(self.headers.get("content-length", "0")))
        if not self._authorized():
            return
        stage = "disconnected" if self.path == "/v1/stop" else "connecting"
        self._answer(202, {})

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), ControlApi)
print("ready", flush=True)
server.serve_forever()
