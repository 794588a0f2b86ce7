#!/bin/sh
# SPDX-License-Identifier: MIT
# Draws the program's icon: a white summation sign over three coloured thread
# strands on a blue tile, in the sizes desktops ask for: 16, 22, 24, 32, 48,
# 64, 128 and 256 pixels. Writes icons/hicolor/<n>x<n>/apps/simplethreads.png
# (the freedesktop icon theme's layout: installed as is on Linux, and compiled
# into the Qt program as its window icon) and Project1.ico (every size) for the
# Windows resource script, next to this script. Needs ImageMagick's convert
# and awk. The outputs are committed; run this again only to change the design.
set -eu
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Everything is drawn on a 256-unit grid and scaled to the target size, so
# each size is rendered at its own resolution rather than shrunk from a large
# bitmap.

# One strand: a wave across the tile at height $1, shifted by phase $2.
strand() {
  awk -v y0="$1" -v phase="$2" 'BEGIN {
    for (x = 30; x <= 226; x += 4)
      printf "%d,%.1f ", x, y0 + 13 * sin((x - 30) / 196 * 2 * 3.14159265 * 1.5 + phase)
  }'
}

sigma='66,46 190,46 190,90 172,90 164,76 114,76 152,128 114,180 168,180 176,166 194,166 194,210 66,210 66,194 116,128 66,62'
# Below 48 pixels a bolder sign, and no strands: they would blur into the tile.
sigma_bold='60,40 196,40 196,96 174,96 166,80 122,80 160,128 122,176 170,176 178,160 200,160 200,216 60,216 60,196 110,128 60,60'

render() { # size with-strands output
  s="$(awk "BEGIN { print $1 / 256 }")"
  if [ "$2" = yes ]; then
    set -- "$1" "$2" "$3" \
      -fill none -strokewidth 14 \
      -stroke "#f5a623" -draw "scale $s,$s stroke-linecap round stroke-linejoin round polyline $(strand 80 0)" \
      -stroke "#7ed321" -draw "scale $s,$s stroke-linecap round stroke-linejoin round polyline $(strand 128 1)" \
      -stroke "#50e3c2" -draw "scale $s,$s stroke-linecap round stroke-linejoin round polyline $(strand 176 2)" \
      -fill white -stroke "#0e2f57" -strokewidth 6 -draw "scale $s,$s stroke-linejoin miter polygon $sigma"
  else
    set -- "$1" "$2" "$3" \
      -fill white -stroke "#0e2f57" -strokewidth 10 -draw "scale $s,$s stroke-linejoin miter polygon $sigma_bold"
  fi
  size="$1" out="$3"
  shift 3
  convert -size "${size}x${size}" xc:none \
    -fill "#1b4f8f" -stroke "#0e2f57" -strokewidth 6 -draw "scale $s,$s roundrectangle 10,10 246,246 44,44" \
    "$@" -define png:exclude-chunks=date,time +set date:create +set date:modify -strip "PNG32:$out"
}

sizes="16 22 24 32 48 64 128 256"
ico_inputs=""
for n in $sizes; do
  strands=no
  [ "$n" -ge 48 ] && strands=yes
  render "$n" "$strands" "$work/$n.png"
  mkdir -p "icons/hicolor/${n}x${n}/apps"
  cp "$work/$n.png" "icons/hicolor/${n}x${n}/apps/simplethreads.png"
  ico_inputs="$ico_inputs $work/$n.png"
done
# shellcheck disable=SC2086 # one file name per size, none with a space
convert $ico_inputs Project1.ico
