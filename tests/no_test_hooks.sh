#!/bin/sh
# no_test_hooks.sh FILE
# Passes when the shipped library or program FILE carries none of the test
# hooks and test doubles: neither as a symbol (nm, dynamic and full table)
# nor as a text (strings). The names are those of the test-only libraries and
# of the failure switches they hold.
set -eu
file=$1
hooks='testpeer|setfailure|agentbridge_fail|failingframework|testframework|hvoenterprise::control::|persisthook|holdfirstreplace|failfilesysctl|inprocessipfw|platformlayer|servedrulelist|memorypreferences|throwingsections|scriptedscanner|ipfw/inject|injected exit|^\.fail$|\.fail"'
# A file nm cannot read is an error, not a pass.
nm -DC "$file" > /dev/null
found=$( { nm -DC "$file"; nm -C "$file" 2>/dev/null || true; strings -a "$file"; } | grep -Ei "$hooks" | sort -u || true)
if [ -n "$found" ]; then
    printf '%s carries test hooks:\n%s\n' "$file" "$found"
    exit 1
fi
