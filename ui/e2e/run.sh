#!/bin/sh
# Runs the end-to-end tests in Debian's Chromium; skipped (exit 77) when it is not installed.
set -eu
if [ ! -x /usr/bin/chromium ]; then
  echo "ui e2e: skipped: /usr/bin/chromium is missing (scripts/install-deps installs the package chromium)"
  exit 77
fi
cd "$(dirname "$0")/.."
exec npx playwright test "$@"
