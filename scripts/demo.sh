#!/usr/bin/env bash
# The tool's main job on the bundled sample scene: installs what is missing,
# builds, writes the sample animation cache, exports it and inspects the result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out="$root/out"

"$root/scripts/install-deps.sh"
(cd "$root" && cmake --preset release >/dev/null)
cmake --build "$build" -j "$(nproc)" --target qrv_abc_exporter qrv_make_sample_cache >/dev/null

mkdir -p "$out"
"$build/tools/qrv_make_sample_cache" "$out/sample_scene.bin"
"$build/src/app/qrv_abc_exporter" "$out/sample_scene.bin" "$out/sample_scene.abc"
"$build/src/app/qrv_abc_exporter" --inspect "$out/sample_scene.abc"
