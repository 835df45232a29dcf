#!/usr/bin/env bash
# Checks the layering of the source tree: scripts/check-layers.sh SRC_DIR
# Layers, lowest first: platform | protocol | speakers | speech and capture | session | main.cpp.
# A file may include its own folder and folders of lower layers; speech and capture never include
# each other. Prints every include that breaks the rule and exits 1 if there is one.
set -euo pipefail
src=${1:?usage: check-layers.sh SRC_DIR}
rank() {
  case $1 in
    platform) echo 0 ;; protocol) echo 1 ;; speakers) echo 2 ;; speech | capture) echo 3 ;;
    session) echo 4 ;; main.cpp) echo 5 ;; *) echo 99 ;;
  esac
}
status=0
while IFS= read -r file; do
  relative=${file#"$src"/}
  own=${relative%%/*}
  while IFS= read -r included; do
    target=${included%%/*}
    [ "$target" = "$own" ] && continue
    if [ "$(rank "$target")" -ge "$(rank "$own")" ]; then
      echo "$relative includes $included: $target is not below $own"
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -name '*.cpp' -o -name '*.hpp')
[ $status -eq 0 ] && echo "layering: every include points down or within its folder"
exit $status
