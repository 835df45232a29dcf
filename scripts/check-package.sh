#!/usr/bin/env bash
# Checks the Debian package that the build in BUILD_DIR made (`cmake --build BUILD_DIR --target
# package`), in a scratch folder: that it holds this build's binary, the files it must hold, what
# it depends on, and that its binary runs. usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check-package.sh BUILD_DIR}
version=$("$build/vozeraz" --version)
package="$build/vozeraz_${version#vozeraz }_$(dpkg --print-architecture).deb"
[ -f "$package" ] || { echo "the build in $build made no package $package"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$package" "$scratch"
cmp -s "$scratch/usr/bin/vozeraz" "$build/vozeraz" || { echo "$package does not hold the binary $build/vozeraz"; exit 1; }
for file in usr/bin/vozeraz usr/share/man/man1/vozeraz.1.gz usr/share/doc/vozeraz/README.md \
            usr/share/doc/vozeraz/copyright; do
  [ -f "$scratch/$file" ] || { echo "$package lacks /$file"; exit 1; }
done
grep -q '^License: MIT$' "$scratch/usr/share/doc/vozeraz/copyright" ||
  { echo "the copyright file does not give the MIT licence"; exit 1; }
depends=$(dpkg-deb -f "$package" Depends)
for needed in pocketsphinx-en-us libpulse0 libsoxr0 libsndfile1 libpocketsphinx3 libflite1 libspeexdsp1; do
  grep -q "\b$needed\b" <<< "$depends" || { echo "$package does not depend on $needed: $depends"; exit 1; }
done
recommends=$(dpkg-deb -f "$package" Recommends)
for wanted in wamerican sphinxtrain sphinxbase-utils pocketsphinx; do
  grep -q "\b$wanted\b" <<< "$recommends" || { echo "$package does not recommend $wanted: $recommends"; exit 1; }
done
packaged=$("$scratch/usr/bin/vozeraz" --version)
[ "$packaged" = "vozeraz $(dpkg-deb -f "$package" Version)" ] || { echo "the packaged binary says '$packaged'"; exit 1; }
zcat "$scratch/usr/share/man/man1/vozeraz.1.gz" | grep -q '^\.TH VOZERAZ 1' || { echo "the manual page is not vozeraz(1)"; exit 1; }
echo "$(basename "$package"): $(dpkg-deb -f "$package" Package) $(dpkg-deb -f "$package" Version)" \
     "($(dpkg-deb -f "$package" Architecture)), depends on: $depends; runs: $packaged"
