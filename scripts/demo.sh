#!/usr/bin/env bash
# The tool's main job on the bundled sample scene: installs what the export
# needs and is missing (not what only the tests need: scripts/test.sh installs
# that), builds the exporter and the sample scene's generator alone, writes the
# sample animation cache, exports it and inspects the result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-demo"
out="$root/out"

"$root/scripts/install-deps.sh"
(cd "$root" && cmake --preset demo >/dev/null && cmake --build --preset demo -j "$(nproc)" >/dev/null)

mkdir -p "$out"
"$build/tools/qrv_make_sample_cache" "$out/sample_scene.bin"
"$build/src/app/qrv_abc_exporter" "$out/sample_scene.bin" "$out/sample_scene.abc"
"$build/src/app/qrv_abc_exporter" --inspect "$out/sample_scene.abc"
