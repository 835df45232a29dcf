#!/usr/bin/env bash
# Checks the layering of the source tree: scripts/check-layers.sh SRC_DIR
# Layers, lowest first:
#   platform | protocol | speakers, writing, words, echo, models | speech, capture | dictation, enrolment | app | main.cpp
# A file may include its own top folder and the folders of lower layers; folders of one layer never
# include each other, so no include points up and no two folders depend on each other. Prints
# every include that breaks the rule and exits 1 if there is one.
set -euo pipefail
src=${1:?usage: check-layers.sh SRC_DIR}
rank() {
  case $1 in
    platform) echo 0 ;; protocol) echo 1 ;; speakers | writing | words | echo | models) echo 2 ;; speech | capture) echo 3 ;;
    dictation | enrolment) echo 4 ;; app) echo 5 ;; main.cpp) echo 6 ;; *) echo 99 ;;
  esac
}
status=0
while IFS= read -r file; do
  relative=${file#"$src"/}
  own=${relative%%/*}
  if [ "$(rank "$own")" = 99 ]; then
    echo "$relative: $own has no layer; give it one in $0"
    status=1
  fi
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
