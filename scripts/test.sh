#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds every configuration and runs every
# test suite. Each stage is one script in scripts/stages, run in name order;
# name stages to run only those: scripts/test.sh native sanitize
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

stages=()
for script in "$KORVEL_ROOT"/scripts/stages/*.sh; do
    name=$(basename "$script" .sh)
    name=${name#*-}
    if [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]; then
        stages+=("$script")
    fi
done

for script in "${stages[@]}"; do
    start=$(date +%s)
    echo "=== stage $(basename "$script" .sh)"
    bash "$script"
    echo "=== stage $(basename "$script" .sh) passed in $(( $(date +%s) - start )) s"
done
