#!/bin/sh
# Runs a command of the front end's tests on Node.js 20 or later:
#   with_test_node.sh <folder> <command> [arguments...]
# The build and the program need only Node.js 18 (Debian 12's own), but the test tools
# (happy-dom under Vitest, Playwright) need 20. When the node on the PATH is older, Node.js 20
# from the npm registry's `node` package is installed once into <folder> and put first on the
# PATH for the command.
set -eu
dir=$1
shift
major() { "$1" -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0; }
if [ "$(major node)" -lt 20 ]; then
  mkdir -p "$dir"
  # Tests running side by side install it once.
  exec 9>"$dir/.install.lock"
  flock 9
  if [ "$(major "$dir/node_modules/.bin/node")" -lt 20 ]; then
    echo "with_test_node: the front end's tests need Node.js 20; installing it into $dir" >&2
    npm install --prefix "$dir" --no-audit --no-fund --no-save node@20 >&2
  fi
  flock -u 9
  PATH="$dir/node_modules/.bin:$PATH"
  export PATH
fi
exec "$@"
