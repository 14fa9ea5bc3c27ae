#!/usr/bin/env python3
"""Holds every packet of one netfilter queue for a fixed time, then lets it go, in order.

The kernel here has no netem; an iptables NFQUEUE rule sends the packets to this program,
which speaks the queue's netlink protocol itself (no library). Packets are only looked at
(metadata, not payload) and accepted after the delay, in arrival order. Prints "ready" once
bound, so that a caller can start its traffic; leaves after --seconds at the latest.
"""
import argparse
import collections
import os
import select
import socket
import struct
import sys
import time

NETLINK_NETFILTER = 12
NFNL_SUBSYS_QUEUE = 3
NFQNL_MSG_PACKET, NFQNL_MSG_VERDICT, NFQNL_MSG_CONFIG = 0, 1, 2
NFQA_PACKET_HDR = 1
NFQA_VERDICT_HDR = 2
NFQA_CFG_CMD, NFQA_CFG_PARAMS, NFQA_CFG_QUEUE_MAXLEN = 1, 2, 3
NFQNL_CFG_CMD_BIND = 1
NFQNL_COPY_META = 1
NLM_F_REQUEST, NLM_F_ACK = 1, 4
NLMSG_ERROR = 2
NF_ACCEPT = 1
SOL_NETLINK, NETLINK_NO_ENOBUFS = 270, 5


def attribute(kind, payload):
    length = 4 + len(payload)
    return struct.pack("=HH", length, kind) + payload + b"\0" * ((4 - length % 4) % 4)


def message(kind, queue, attributes, flags=NLM_F_REQUEST):
    body = struct.pack("=BBH", socket.AF_UNSPEC, 0, socket.htons(queue)) + b"".join(attributes)
    return struct.pack("=IHHII", 16 + len(body), (NFNL_SUBSYS_QUEUE << 8) | kind, flags, 0, 0) + body


def check_ack(sock):
    reply = sock.recv(65536)
    length, kind = struct.unpack_from("=IH", reply)
    if kind == NLMSG_ERROR:
        (error,) = struct.unpack_from("=i", reply, 16)
        if error:
            raise OSError(-error, os.strerror(-error))


def packet_ids(data):
    """The packet ids of every queued-packet message in one read."""
    offset = 0
    while offset + 16 <= len(data):
        length, kind = struct.unpack_from("=IH", data, offset)
        if length < 16:
            break
        if kind == (NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET:
            at = offset + 20  # after the netlink and netfilter headers
            while at + 4 <= offset + length:
                attr_length, attr_kind = struct.unpack_from("=HH", data, at)
                if attr_length < 4:
                    break
                if attr_kind & 0x7FFF == NFQA_PACKET_HDR:
                    yield struct.unpack_from("!I", data, at + 4)[0]
                at += (attr_length + 3) & ~3
        offset += (length + 3) & ~3


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--queue", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, required=True)
    parser.add_argument("--seconds", type=float, default=600)
    args = parser.parse_args()

    sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_NETFILTER)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    sock.setsockopt(SOL_NETLINK, NETLINK_NO_ENOBUFS, 1)
    sock.bind((0, 0))
    sock.send(message(NFQNL_MSG_CONFIG, args.queue,
                      [attribute(NFQA_CFG_CMD, struct.pack("!BBH", NFQNL_CFG_CMD_BIND, 0, socket.AF_INET))],
                      NLM_F_REQUEST | NLM_F_ACK))
    check_ack(sock)
    sock.send(message(NFQNL_MSG_CONFIG, args.queue,
                      [attribute(NFQA_CFG_PARAMS, struct.pack("!IB", 0, NFQNL_COPY_META)),
                       attribute(NFQA_CFG_QUEUE_MAXLEN, struct.pack("!I", 4096))],
                      NLM_F_REQUEST | NLM_F_ACK))
    check_ack(sock)
    print("ready", flush=True)

    delay = args.delay_ms / 1000.0
    deadline = time.monotonic() + args.seconds
    held = collections.deque()  # (due, packet id), in arrival order
    while time.monotonic() < deadline:
        wait = min(0.05, max(0.0, held[0][0] - time.monotonic())) if held else 0.05
        readable, _, _ = select.select([sock], [], [], wait)
        if readable:
            try:
                data = sock.recv(1 << 20)
            except OSError:
                continue
            now = time.monotonic()
            held.extend((now + delay, packet) for packet in packet_ids(data))
        now = time.monotonic()
        while held and held[0][0] <= now:
            _, packet = held.popleft()
            sock.send(message(NFQNL_MSG_VERDICT, args.queue,
                              [attribute(NFQA_VERDICT_HDR, struct.pack("!II", NF_ACCEPT, packet))]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
