#!/bin/sh
# Builds the front end into <out dir> and touches <stamp> on success:
# `npm ci` when the lockfile is newer than the installed packages, then `npm run build`.
# Build folders of the same tree share ui/node_modules, so one build at a time holds it.
set -eu
ui=$1
out=$2
stamp=$3
lock="${TMPDIR:-/tmp}/tarvo-ui-$(printf %s "$ui" | cksum | cut -d' ' -f1).lock"
exec 9>"$lock"
flock 9
cd "$ui"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build -- --outDir "$out" --emptyOutDir --logLevel warn
touch "$stamp"
