#!/usr/bin/env bash
# Makes the demo set and starts nolkweb on it: the demo published twice, as a public set with the
# default disclosure rules and as a restricted set for accounts (none until one is added).
set -euo pipefail
build=${1:-build}
port=${NOLKWEB_PORT:-8080}
out="$build/demo"
set_file=$(realpath "$("$build/bin/mkset" tools/demo/demo.set.txt "$out")")
conf="$out/web.conf"
# The design files beside the set (NAME.dsn) are published by their names, for whichever dat each
# holds a design of.
designs=""
for f in "$(dirname "$set_file")"/*.dsn; do
  [ -e "$f" ] || continue
  name=$(basename "$f" .dsn | tr 'A-Z' 'a-z')
  designs="$designs${designs:+, }\"$name\": {\"path\": \"$(realpath "$f")\"}"
done
cat > "$conf" <<CONF
{
  "listen": "127.0.0.1",
  "port": $port,
  "accounts": "accounts.txt",
  "sets": [
    {"id": "demo", "path": "$set_file", "access": "public", "designs": {$designs},
     "rules": {"minimum": 10, "not_tabulable": ["HHID", "PERSNUM"], "max_cells": 5000}},
    {"id": "demo-full", "path": "$set_file", "access": "restricted", "designs": {$designs},
     "label": "Household and Person Survey 2024, full edition (accounts only)",
     "rules": {"minimum": 0, "free_selection": true, "extracts": true}}
  ]
}
CONF
echo "The demo set is in $out; the configuration is $conf."
echo "Add an account for the restricted set with:"
echo "  $build/bin/nolkweb --add-user NAME --accounts $out/accounts.txt"
echo "Open http://127.0.0.1:$port/ in a browser (Ctrl+C ends the server)."
exec "$build/bin/nolkweb" --config "$conf"
