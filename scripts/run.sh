#!/usr/bin/env bash
# The main job of `make run`. Until the window exists it opens the configured
# port with the command-line front end and reports what it did.
set -euo pipefail
BUILD=${1:-build}
exec "$BUILD/brennwerk-cli" open
