#!/bin/sh
# An install of the build tree puts exactly the program, its manual page, the
# readme and the licence in place, the program executable.
#   install_puts_the_files.sh BUILD_DIR CMAKE
prefix="$1/install-check"
rm -rf "$prefix"
"$2" --install "$1" --prefix "$prefix" >/dev/null || exit 1
installed=$(cd "$prefix" && find . ! -type d | LC_ALL=C sort)
expected='./bin/vorn_varid_changer
./share/doc/vorn_varid_changer/LICENSE
./share/doc/vorn_varid_changer/README
./share/man/man1/vorn_varid_changer.1'
if [ "$installed" != "$expected" ]
then
    printf 'installed:\n%s\nexpected:\n%s\n' "$installed" "$expected"
    exit 1
fi
[ -x "$prefix/bin/vorn_varid_changer" ] || {
    echo "the installed program is not executable"
    exit 1
}
rm -rf "$prefix"
