#!/usr/bin/env bash
# The known_hosts reader against ssh-keygen -F and ssh (with a real sshd on
# 127.0.0.1; root only) on generated known_hosts files, for longer than the
# test suite's minute, over several seeds; every difference is printed with
# its files, the host and the key shown.
#   scripts/known-hosts-differential.sh [BUILD_DIR] [SECONDS_PER_SEED] [SEEDS...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-600}
shift 2 2>/dev/null || shift $#
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=($RANDOM $RANDOM $RANDOM)
cmake --build "$build" --target known_hosts_dump >/dev/null
status=0
for seed in "${seeds[@]}"; do
  echo "seed $seed"
  rc=0
  python3 ssh_files/known_hosts_differential.py "$build/ssh_files/known_hosts_dump" \
    --seed "$seed" --seconds "$seconds" --keep-going || rc=$?
  # 77: skipped (no sshd, or not root), which is no difference.
  [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ] || status=1
done
exit $status
