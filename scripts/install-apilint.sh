#!/bin/sh
# Installs the OpenAPI linter the tests run (tools/apilint: the version pinned in its
# package-lock.json) into the project tree with npm ci. Nothing is installed globally.
# Idempotent: an installation that matches the lock file is left alone. Node 18 (Debian 12's)
# and newer run the pinned version.
set -eu
dir="$(cd "$(dirname "$0")/../tools/apilint" && pwd)"
stamp="$dir/node_modules/.lu-lock"
if [ -x "$dir/node_modules/.bin/redocly" ] && [ -f "$stamp" ] && cmp -s "$stamp" "$dir/package-lock.json"; then
  echo "install-apilint: linter present"
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install-apilint: npm is missing; run scripts/install-deps.sh" >&2
  exit 1
fi
cd "$dir"
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
cp package-lock.json "$stamp"
