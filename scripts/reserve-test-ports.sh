#!/bin/sh
# The tests listen on fixed loopback ports in 31000-38999, inside Linux's range for automatic
# client ports: keep the kernel from handing those out to the tests' own client connections,
# where it can (root, writable /proc/sys); the tests still work without it.
set -eu
reserved=/proc/sys/net/ipv4/ip_local_reserved_ports
if [ -w "$reserved" ]; then
  current=$(cat "$reserved")
  case ",$current," in
    *,31000-38999,*) ;;
    *) echo "${current:+$current,}31000-38999" >"$reserved" 2>/dev/null || true ;;
  esac
fi
