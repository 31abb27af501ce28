#!/usr/bin/env bash
# The configuration reader against `ssh -G` on generated configurations,
# for longer than the test suite's minute, over several seeds; every
# difference is printed with its configuration.
#   scripts/ssh-config-differential.sh [BUILD_DIR] [SECONDS_PER_SEED] [SEEDS...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-600}
shift 2 2>/dev/null || shift $#
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=($RANDOM $RANDOM $RANDOM)
cmake --build "$build" --target ssh_config_dump >/dev/null
status=0
for seed in "${seeds[@]}"; do
  echo "seed $seed"
  python3 ssh_files/ssh_config_differential.py "$build/ssh_files/ssh_config_dump" \
    --seed "$seed" --seconds "$seconds" --keep-going || status=1
done
exit $status
