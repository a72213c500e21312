#!/usr/bin/python3
# Writes tifffile_cut.tif: one 256 x 256 gray page in Deflate strips of 16
# rows, cut short halfway through its strips. tifffile writes a page's
# directory ahead of its strips, so the page still opens and every strip
# after the cut fails to read. Run with Debian's python3-tifffile:
#   /usr/bin/python3 tests/data/make-tifffile-cut.py tests/data
import os
import sys

import numpy
import tifffile

path = sys.argv[1] + "/tifffile_cut.tif"
y, x = numpy.mgrid[0:256, 0:256]
tifffile.imwrite(path, ((x * 3 + y * 5) ^ (x * y)).astype(numpy.uint8),
                 compression="zlib", rowsperstrip=16, metadata=None)
os.truncate(path, os.path.getsize(path) // 2)
