#!/usr/bin/env bash
# Sets the project up (packages, npm, build) and runs every test: the C++ suites under CTest (unit,
# backend, host under Xvfb) and the browser suites under Node's test runner. Artefacts for people to
# look at (screenshots, rendered pages) land in test-artifacts/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUORVEL_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" "$build"

export QUORVEL_BUILD_DIR=$build
export QUORVEL_ARTIFACTS=${QUORVEL_ARTIFACTS:-$root/test-artifacts}
mkdir -p "$QUORVEL_ARTIFACTS"

status=0
(cd "$build" && ctest --output-on-failure --timeout 600 -j2) || status=1

shopt -s nullglob
e2e=("$root"/tests/e2e/*.test.mjs)
if [ ${#e2e[@]} -gt 0 ]; then
    node --test --test-concurrency=1 "${e2e[@]}" || status=1
fi
exit $status
