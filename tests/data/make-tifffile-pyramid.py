#!/usr/bin/python3
# Writes tifffile_pyramid.tif: three pages of 32 x 32 16-bit gray in Deflate
# tiles, each with two reduced levels as tifffile writes every pyramid (and
# every OME-TIFF pyramid): the levels listed under the page's SubIFD tag and
# the first level chained to the second. Run with Debian's python3-tifffile:
#   /usr/bin/python3 tests/data/make-tifffile-pyramid.py tests/data
import sys

import numpy
import tifffile

path = sys.argv[1] + "/tifffile_pyramid.tif"
with tifffile.TiffWriter(path) as tiff:
    for page in range(3):
        full = (numpy.arange(32 * 32, dtype="uint16").reshape(32, 32) * 7
                + page * 1000)
        options = dict(compression="zlib", tile=(16, 16), metadata=None)
        tiff.write(full, subifds=2, **options)
        tiff.write(full[::2, ::2], subfiletype=1, **options)
        tiff.write(full[::4, ::4], subfiletype=1, **options)
