#!/usr/bin/python3
"""The simulated source's announcer through python3-zeroconf, an mDNS stack of its own.

Reads the line protocol of mdns_service.h on standard input. Argument: the IPv4
address of the interface to announce on (also the services' address by default).
"""
import socket
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf

HOST = "zuno-peer-zc.local."


def make_info(name, type_, port, host, address, txt):
    properties = {}
    for item in txt:
        key, sep, value = item.partition("=")
        properties[key.encode()] = value.encode() if sep else None
    return ServiceInfo(
        type_ + ".local.",
        name + "." + type_ + ".local.",
        port=port,
        properties=properties,
        server=(host + ".") if host else HOST,
        addresses=[socket.inet_aton(address)],
    )


def main():
    interface = sys.argv[1]
    zc = Zeroconf(interfaces=[interface], ip_version=IPVersion.V4Only)
    services = {}  # name -> [type, port, host, address, txt, info]
    print("ready", flush=True)
    for line in sys.stdin:
        f = line.rstrip("\n").split("\t")
        try:
            if f[0] == "add":
                s = [f[2], int(f[3]), f[4], f[5] or interface, f[6:]]
                info = make_info(f[1], *s)
                zc.register_service(info)
                services[f[1]] = s + [info]
            elif f[0] in ("txt", "port"):
                s = services[f[1]]
                if f[0] == "txt":
                    s[4] = f[2:]
                else:
                    s[1] = int(f[2])
                s[5] = make_info(f[1], *s[:5])
                zc.update_service(s[5])
            elif f[0] == "remove":
                zc.unregister_service(services.pop(f[1])[5])
            else:
                raise ValueError("bad command")
            print("ok", flush=True)
        except Exception as e:  # the driver reads the reason
            print("error", e, flush=True)
    zc.close()


if __name__ == "__main__":
    main()
