#!/bin/sh
# Renders the PNG sizes of the program icon from its SVG (ImageMagick). The PNGs are committed;
# run this again after a change to the SVG.
set -eu
cd "$(dirname "$0")"
for s in 16 22 24 32 48 64 128 256; do
  mkdir -p "${s}x${s}"
  convert -background none -density $((96 * s / 32)) de.kalvio.Kalvio.svg -resize "${s}x${s}" \
    -strip "png32:${s}x${s}/de.kalvio.Kalvio.png"
done
