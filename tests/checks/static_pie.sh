#!/bin/sh
# The program is a static PIE: position-independent (type DYN) with neither a
# program interpreter nor a shared library to load.
#   static_pie.sh PROGRAM
headers=$(readelf -hlW "$1") || exit 1
printf '%s\n' "$headers" | grep -Eq 'Type: +DYN' || {
    echo "not position-independent"
    exit 1
}
if printf '%s\n' "$headers" | grep -q INTERP || readelf -dW "$1" | grep -q NEEDED
then
    echo "linked dynamically:"
    readelf -ldW "$1" | grep -E 'INTERP|interpreter|NEEDED'
    exit 1
fi
