#!/bin/sh
# fwwrapper_protocols.sh PROBE
# Three reads of a kernel list of 50 rules, each with a protocol field: the
# names come from one open of /etc/protocols a read, as strace sees the
# opens, and each read fetches the list at most twice (its size, then the
# list).
set -eu
probe=$1
# LeakSanitizer cannot run under ptrace.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS
log=$(mktemp)
trap 'rm -f "$log"' EXIT
out=$(strace -f -e trace=open,openat -o "$log" "$probe" protocols 3)
if [ "$out" != "ok 51 6 tcp" ]; then
    echo "probe answered: $out (want 51 records, 6 fetches, the first rule's protocol tcp)"
    exit 1
fi
opens=$(grep -c '"/etc/protocols"' "$log" || true)
if [ "$opens" -ne 3 ]; then
    echo "$opens opens of /etc/protocols in 3 reads, want 3:"
    grep -F protocols "$log" || true
    exit 1
fi
echo "ok: 3 reads, 6 fetches, 3 opens of /etc/protocols"
