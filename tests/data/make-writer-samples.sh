#!/bin/sh
# Writes the small files of other writers that the tests read: GDAL's
# GeoTIFF and cloud-optimized GeoTIFF, tifffile's ImageJ stack, and a
# camera-like file whose EXIF directory exiftool filled, interoperability
# directory included. The pixels are a pattern of ours.
#
# Needs gdal-bin, exiftool and Debian's python3-tifffile and python3-numpy.
# usage: tests/data/make-writer-samples.sh   (writes into tests/data/)
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d "${TMPDIR:-/tmp}/folioknit-samples.XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PYTHON'
import sys

import numpy
import tifffile

work = sys.argv[1]
ramp = (numpy.arange(32 * 32) % 251).astype(numpy.uint8).reshape(32, 32)
tifffile.imwrite(f"{work}/plain.tif", ramp)
stack = numpy.stack([ramp, ramp[::-1]])
tifffile.imwrite("writer-imagej-stack.tif", stack, imagej=True,
                 metadata={"axes": "ZYX", "spacing": 0.5, "unit": "um",
                           "Labels": ["top", "bottom"], "Ranges": (0.0, 250.0)})
colour = numpy.stack([ramp[:16, :16], ramp[16:, 16:], ramp[:16, 16:]], axis=-1)
tifffile.imwrite("writer-exif-camera.tif", colour, photometric="rgb")
PYTHON

gdal_translate -q -a_srs EPSG:4326 -a_ullr 10 50 11 49 -a_nodata 0 \
  -mo TITLE=ramp -co COMPRESS=DEFLATE "$work/plain.tif" writer-gdal-geotiff.tif
gdal_translate -q -a_srs EPSG:32632 -a_ullr 500000 5000000 510000 4990000 \
  "$work/plain.tif" "$work/utm.tif"
gdaladdo -q "$work/utm.tif" 2 4
gdal_translate -q -of COG -co BLOCKSIZE=16 -co OVERVIEWS=FORCE_USE_EXISTING \
  "$work/utm.tif" writer-gdal-cog.tif 2>/dev/null
exiftool -q -overwrite_original -Make=Folioknit -Model=Sample \
  -ExposureTime=1/60 -FNumber=2.8 -DateTimeOriginal="2026:01:02 03:04:05" \
  -InteropIndex=R98 -InteropVersion=0100 writer-exif-camera.tif
