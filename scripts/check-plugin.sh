#!/usr/bin/env bash
# Checks a built plug-in library the way a host's loader will meet it:
#   scripts/check-plugin.sh [--entry SYMBOL]... [--object] [--sanitized] PATH ARCH
# (ARCH: amd64, arm64 or armhf)
# - the machine (and on armhf the hard-float ABI flag) matches ARCH;
# - the entry points (VSTPluginMain unless --entry names others, such as
#   lv2_descriptor for an LV2 library, or one --entry each for the three of
#   a VST 3 module) are the symbols it exports, and nothing else is: functions,
#   or with --object data records (CLAP's clap_entry);
# - it needs the C and mathematics libraries only (and the dynamic loader);
# - no C++ exception runtime or unwinder is linked into it;
# - the newest C library symbol version it needs is at most KORVEL_MAX_GLIBC
#   (default 2.28: Debian 10 and the distributions built on it).
# A sanitizer build links the sanitizer's runtime, which needs libraries and
# C library versions of its own: with --sanitized only the machine and the
# exports are checked.
# Prints what it found; exits non-zero with one line per failed check.
set -euo pipefail

usage() {
    echo "usage: $0 [--entry SYMBOL]... [--object] [--sanitized] PATH amd64|arm64|armhf" >&2
    exit 2
}
entries=()
entryType=FUNC
sanitized=0
while [ $# -gt 0 ]; do
    case "$1" in
    --entry)
        [ $# -ge 2 ] || usage
        entries+=("$2")
        shift 2
        ;;
    --object)
        entryType=OBJECT
        shift
        ;;
    --sanitized)
        sanitized=1
        shift
        ;;
    -*) usage ;;
    *) break ;;
    esac
done
[ $# -eq 2 ] || usage
[ ${#entries[@]} -gt 0 ] || entries=(VSTPluginMain)
library=$1
arch=$2
maxGlibc=${KORVEL_MAX_GLIBC:-2.28}

case "$arch" in
amd64) machine="Advanced Micro Devices X86-64" class=ELF64 loader=ld-linux-x86-64.so.2 ;;
arm64) machine="AArch64" class=ELF64 loader=ld-linux-aarch64.so.1 ;;
armhf) machine="ARM" class=ELF32 loader=ld-linux-armhf.so.3 ;;
*)
    echo "$0: unknown architecture '$arch' (amd64, arm64 or armhf)" >&2
    exit 2
    ;;
esac
if [ ! -f "$library" ]; then
    echo "$0: no such file: $library" >&2
    exit 2
fi

failures=0
fail() {
    echo "FAIL: $library: $*" >&2
    failures=$((failures + 1))
}

# Machine, class and ABI flags.
header=$(readelf -h "$library")
foundMachine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
foundClass=$(sed -n 's/^ *Class: *//p' <<<"$header")
flags=$(sed -n 's/^ *Flags: *//p' <<<"$header")
fileType=$(sed -n 's/^ *Type: *//p' <<<"$header")
echo "machine: $foundMachine, $foundClass${flags:+, flags: $flags}"
[ "$foundMachine" = "$machine" ] || fail "machine is '$foundMachine', expected '$machine'"
[ "$foundClass" = "$class" ] || fail "class is $foundClass, expected $class"
[[ "$fileType" == DYN* ]] || fail "not a shared library ($fileType)"
if [ "$arch" = armhf ]; then
    [[ "$flags" == *"Version5 EABI"* && "$flags" == *"hard-float ABI"* ]] ||
        fail "flags '$flags' lack 'Version5 EABI, hard-float ABI'"
fi

# Exported symbols: everything defined with global or weak binding.
exports=$(readelf --dyn-syms -W "$library" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") { sub(/@.*/, "", $8); print $4, $8 }')
echo "exports: $(tr '\n' ' ' <<<"$exports")"
expected=$(printf "$entryType %s\n" "${entries[@]}" | sort)
[ "$(sort <<<"$exports")" = "$expected" ] ||
    fail "exports '$(tr '\n' ' ' <<<"$exports")', expected $entryType ${entries[*]} alone"

if [ "$sanitized" -eq 1 ]; then
    [ "$failures" -eq 0 ] || exit 1
    echo "ok: $library ($arch, sanitizer build: machine and exports only)"
    exit 0
fi

# Dynamic dependencies.
needed=$(readelf -d -W "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "needs: $(tr '\n' ' ' <<<"$needed")"
while read -r name; do
    case "$name" in
    libc.so.6 | libm.so.6 | "$loader" | "") ;;
    *) fail "needs $name (only libc.so.6, libm.so.6 and $loader are allowed)" ;;
    esac
done <<<"$needed"

# The C++ exception runtime and the unwinder must not be in it at all: they
# are what needs a recent C library, and nothing in a plug-in throws.
runtime=$(readelf -s -W "$library" |
    awk '{ print $8 }' | grep -E '^(__gxx_personality_v0|__cxa_throw|__cxa_begin_catch|_Unwind_RaiseException|_Unwind_Find_FDE)$' |
    sort -u | tr '\n' ' ' || true)
[ -z "$runtime" ] || fail "links the C++ exception runtime ($runtime)"

# C library versions: the newest one needed, and the symbols that need it.
symbols=$(objdump -T "$library" | grep -oE 'GLIBC_[0-9]+(\.[0-9]+)+\)?[[:space:]]+[^[:space:]]+$' |
    sed -E 's/\)?[[:space:]]+/ /' || true)
versions=$( (
    cut -d' ' -f1 <<<"$symbols"
    readelf -V -W "$library" | grep -oE 'Name: GLIBC_[0-9.]+' | cut -d' ' -f2
) | grep . | sort -uV)
highest=$(tail -n1 <<<"$versions")
if [ -z "$highest" ]; then
    fail "no C library version found"
else
    highestSymbols=$(awk -v v="$highest" '$1 == v { print $2 }' <<<"$symbols" | sort -u | tr '\n' ' ')
    echo "C library versions needed: $(tr '\n' ' ' <<<"$versions")"
    echo "highest: $highest (${highestSymbols% })"
    limit=GLIBC_$maxGlibc
    if [ "$(printf '%s\n%s\n' "$highest" "$limit" | sort -V | tail -n1)" != "$limit" ]; then
        above=$(awk '{ print $1, $2 }' <<<"$symbols" | while read -r version name; do
            [ "$(printf '%s\n%s\n' "$version" "$limit" | sort -V | tail -n1)" = "$limit" ] ||
                printf '%s@%s ' "$name" "$version"
        done)
        fail "needs $highest, above $limit: ${above% }"
    fi
fi

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok: $library ($arch)"
