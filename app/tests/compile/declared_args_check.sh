#!/usr/bin/env bash
# A handler that takes another argument struct than the one it is registered with is refused
# by the compiler. Usage: declared_args_check.sh COMPILER SOURCE [FLAGS...]
set -uo pipefail
compiler=$1
source=$2
shift 2
flags=(-std=c++23 -fsyntax-only "$@")
if ! out=$("$compiler" "${flags[@]}" "$source" 2>&1); then
  echo "FAIL: the planted source does not compile as written:"
  echo "$out"
  exit 1
fi
if out=$("$compiler" "${flags[@]}" -DTARVO_PLANT_MISMATCH "$source" 2>&1); then
  echo "FAIL: a handler of another argument struct than its registration compiled"
  exit 1
fi
if ! grep -q "RepoArgs" <<<"$out"; then
  echo "FAIL: the refusal does not name the handler's struct:"
  echo "$out"
  exit 1
fi
echo "a handler of another argument struct than its registration does not compile"
