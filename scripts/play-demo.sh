#!/bin/bash
# The main job: sets the machine up, builds, and runs the demo song through the
# library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh" >/dev/null
exec "$root/build/tools/tessaloop-play" "$root/data/demo/tessaloop-demo.mid" "$@"
