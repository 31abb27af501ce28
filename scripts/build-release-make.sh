#!/usr/bin/env bash
# The Release build with the Unix Makefiles generator, into
# build-release-make/ (or the folder given): everything built (the program,
# the simulator, the tests and the benchmarks), then the fast unit tests
# run. A fault that shows only when optimised, or only in Make's build
# order (the include rule's step among them), fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-release-make}
cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
      -DSWK_BUILD_TESTS=ON -DSWK_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$dir" -j2
# The tests that start no server and no terminal (labelled "unit").
ctest --test-dir "$dir" --output-on-failure -j2 -L '^unit$'
