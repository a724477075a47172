# Helpers shared by the set-up and test scripts. Sourced, not run.
set -euo pipefail

KORVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KORVEL_JOBS=${KORVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Installs the Debian packages named, when any is missing. Needs root (or
# sudo); on a machine where they are all present it changes nothing.
need_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    if [ ! -f /tmp/korvel-apt-updated ]; then
        $sudo apt-get update -qq
        touch /tmp/korvel-apt-updated
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Installs the Debian packages named for another architecture through
# multiarch (libsndfile1-dev for arm64 becomes libsndfile1-dev:arm64), adding
# the architecture to dpkg first when it is new:
#   need_foreign_packages ARCH PACKAGE...
# Installing a foreign package can replace the build machine's own one where
# the two cannot be installed side by side; apt is asked first, and any
# removal it plans stops the set-up instead.
need_foreign_packages() {
    local arch=$1
    shift
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package:$arch" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package:$arch")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    if [ "$arch" != "$(dpkg --print-architecture)" ] &&
        ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "Adding the architecture $arch"
        $sudo dpkg --add-architecture "$arch"
        rm -f /tmp/korvel-apt-updated
    fi
    if [ ! -f /tmp/korvel-apt-updated ] || ! apt-cache show "${missing[0]}" >/dev/null 2>&1; then
        $sudo apt-get update -qq
        touch /tmp/korvel-apt-updated
    fi
    local removals
    removals=$(DEBIAN_FRONTEND=noninteractive apt-get install -s -y --no-install-recommends "${missing[@]}" |
        sed -n 's/^Remv \([^ ]*\).*/\1/p' | tr '\n' ' ')
    if [ -n "$removals" ]; then
        echo "Installing ${missing[*]} would remove ${removals% }: not done" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The packages every build needs.
need_base_packages() {
    need_packages build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
}

# Configures and builds one tree, all of it or the targets named after "--":
#   build_tree DIR [cmake arguments...] [-- TARGET...]
# Configuring an existing tree with no arguments keeps the options it has.
build_tree() {
    local dir=$1
    shift
    local arguments=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        arguments+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake -S "$KORVEL_ROOT" -B "$dir" -G Ninja "${arguments[@]}"
    cmake --build "$dir" -j "$KORVEL_JOBS" "${targets[@]}"
}

# What building for a Debian architecture takes: sets `cross_triple`, the
# GNU triple of its cross compiler (empty for amd64, the machine's own), and
# `toolchain`, the CMake arguments that select that compiler.
select_architecture() {
    case "$1" in
    amd64) cross_triple="" ;;
    arm64) cross_triple=aarch64-linux-gnu ;;
    armhf) cross_triple=arm-linux-gnueabihf ;;
    *)
        echo "unknown architecture '$1' (amd64, arm64 or armhf)" >&2
        return 2
        ;;
    esac
    toolchain=()
    if [ -n "$cross_triple" ]; then
        toolchain=(-DCMAKE_TOOLCHAIN_FILE="$KORVEL_ROOT/cmake/toolchains/$cross_triple.cmake")
    fi
}

# Runs the suite of one tree.
test_tree() {
    ctest --test-dir "$1" --output-on-failure -j "$KORVEL_JOBS" "${@:2}"
}
