# Shared by the scripts: where the project is, and installing what is missing.
# shellcheck shell=bash
project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages named that are not installed yet. Needs root
# (apt-get); without it, says what is missing and fails.
install_missing_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages: ${missing[*]} (install them, or run this as root)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Prints the Python interpreter that CMake found for the tests of a build tree
# (build/<preset>), so that the scripts run the one the tests run. Fails, with
# a word on stderr, when the tree has not been configured with its tests.
#   python=$(build_python build/sanitize)
build_python() {
    local file="$project_root/$1/python3-interpreter.txt"
    if [ ! -f "$file" ]; then
        echo "no $1/python3-interpreter.txt: configure $1 (with its tests) first" >&2
        return 1
    fi
    cat "$file"
}

# The packages every native build needs, for the scripts that source this.
# shellcheck disable=SC2034
native_build_packages=(cmake g++ make libgtest-dev)
