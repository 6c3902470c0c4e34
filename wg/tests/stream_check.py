#!/usr/bin/env python3
"""Parallel TCP streams whose every block the receiver checks, so a stream that arrives short, corrupted or
with blocks out of place fails. Each block is its stream and block number followed by a body that only
depends on the stream.

  stream_check.py serve <port> <streams> <bytes per stream>     exits 0 when every stream arrived whole
  stream_check.py send <host> <port> <streams> <bytes per stream>
"""
import hashlib
import socket
import struct
import sys
import threading

BLOCK = 65536


def body(stream):
    seed = hashlib.sha256(b"stream %d" % stream).digest()
    return (seed * (BLOCK // len(seed) + 1))[: BLOCK - 8]


def blocks(total):
    return (total + BLOCK - 1) // BLOCK


def send(host, port, streams, total):
    def one(stream):
        with socket.create_connection((host, port), timeout=120) as s:
            s.sendall(struct.pack("!I", stream))
            payload = body(stream)
            for k in range(blocks(total)):
                s.sendall(struct.pack("!II", stream, k) + payload)

    run(one, streams)


def read_exactly(conn, size):
    data = bytearray()
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise EOFError("stream ended after %d of %d bytes" % (len(data), size))
        data += chunk
    return bytes(data)


def serve(port, streams, total):
    listener = socket.create_server(("", port), backlog=streams)
    listener.settimeout(120)
    failures = []

    def one(_):
        conn, _address = listener.accept()
        with conn:
            conn.settimeout(120)
            stream = struct.unpack("!I", read_exactly(conn, 4))[0]
            payload = body(stream)
            for k in range(blocks(total)):
                block = read_exactly(conn, BLOCK)
                if block[:8] != struct.pack("!II", stream, k) or block[8:] != payload:
                    failures.append("stream %d: block %d is not the one sent there" % (stream, k))
                    return

    run(one, streams, failures)
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


def run(work, streams, failures=None):
    def guarded(i):
        try:
            work(i)
        except Exception as error:  # reported by the caller's exit code
            (failures if failures is not None else errors).append("stream %d: %s" % (i, error))

    errors = []
    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(streams)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        sys.exit(1)


if __name__ == "__main__":
    mode, *args = sys.argv[1:]
    if mode == "serve":
        serve(int(args[0]), int(args[1]), int(args[2]))
    else:
        send(args[0], int(args[1]), int(args[2]), int(args[3]))
