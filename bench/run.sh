#!/usr/bin/env bash
# Runs the package update benchmark (see bench/README.md).
#   usage: bench/run.sh [BUILD_DIR] [--work DIR] [--quick] [--no-peers] [--no-large]
#                       [--only-cost] [--only-uninstall] [--peer-budget SECONDS]
set -euo pipefail
exec python3 "$(dirname "$0")/bench.py" "$@"
