#!/bin/sh
# The manual page renders with man and shows every heading a reader looks for.
#   man_page_renders.sh build/<preset>/vorn_varid_changer.1
page=$(MANWIDTH=80 man -l "$1") || exit 1
for heading in NAME SYNOPSIS DESCRIPTION DIAGNOSTICS "EXIT STATUS" EXAMPLES NOTES
do
    printf '%s\n' "$page" | grep -qx "$heading" || {
        printf 'man -l shows no heading %s in:\n%s\n' "$heading" "$page"
        exit 1
    }
done
