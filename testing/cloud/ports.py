"""Loopback ports below the kernel's ephemeral range, for the test fixtures and for the ports the
stand-in cloud keeps from one run to the next.

A port from the ephemeral range (what binding port 0 gives) is free again once its holder
closes, and any outgoing connection may take it then: a port chosen there and used again later
may be taken by then. Below that range only a program that binds it on purpose holds one."""

import random
import socket

LOWEST = 10000  # below: the ports that well-known services use


def ephemeral_low():
    """The first port of the kernel's ephemeral range."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def bind_below_ephemeral(sock, host="127.0.0.1", tries=100):
    """Binds sock to a random free port of host below the ephemeral range; to port 0 when that
    range leaves too few ports below it, or none of `tries` ports was free."""
    low = ephemeral_low()
    if low > LOWEST + 1000:
        for _ in range(tries):
            try:
                sock.bind((host, random.randrange(LOWEST, low)))
                return
            except OSError:
                continue
    sock.bind((host, 0))


def free_port():
    """A loopback TCP port below the ephemeral range that nobody holds right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        bind_below_ephemeral(s)
        return s.getsockname()[1]
