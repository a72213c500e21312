#!/usr/bin/env bash
# Runs both programs over TIFF files made the way other writers make them.
#
#   tools/writers-check.sh [BUILD_DIR]
#
# In a temporary folder it writes files with whichever of these are
# installed: libtiff's tools (ppm2tiff, tiffcp, tiffset), tifffile (through
# /usr/bin/python3, or WRITERS_PYTHON), GDAL, ImageMagick's convert,
# exiftool and Pillow. A writer whose tool is missing is skipped, said in
# one line, and so is a codec a writer cannot encode here. Their pixels
# are patterns of ours; their layouts, tags and codecs are the writers'.
#
# Every file goes through `folioknit F F`, `foliosnip /C 1 F` and
# `foliosnip /SR end-1 F`, each also with /RAW, with FOLIOKNIT_THREADS=1
# and =8. Each run must exit 0 and say nothing; BUILD_DIR/pagecmp must find
# every page it wrote the same as the page it came from; and the files
# written on 1 and on 8 threads must be the same bytes.
#
# Packages that make it complete on Debian: libtiff-tools,
# python3-tifffile, python3-numpy, gdal-bin, imagemagick,
# libimage-exiftool-perl, python3-pil.
# WRITERS_KEEP=DIR keeps a copy of the files made there, to look into a
# problem.
# Exit status: 0 when all holds, 1 otherwise, 2 when the build is missing.
set -u

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m -- "${1:-$repo/build}")
folioknit=$build/folioknit
foliosnip=$build/foliosnip
pagecmp=$build/pagecmp
python=${WRITERS_PYTHON:-/usr/bin/python3}
# These files are small: a run that takes longer has hung.
time_limit=120

for tool in "$folioknit" "$foliosnip" "$pagecmp"; do
  if [ ! -x "$tool" ]; then
    echo "writers-check: $tool is missing; build first" >&2
    exit 2
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/writers-check.XXXXXX") || exit 2
trap 'rm -rf -- "$work"' EXIT
samples=$work/samples
base=$work/base
mkdir -- "$samples" "$base"

say() {
  echo "writers-check: $*"
}

have() {
  command -v "$1" >/dev/null 2>&1
}

# quiet COMMAND... : runs a writer, keeping its chatter for when it fails.
quiet() {
  "$@" >"$work/writer.log" 2>&1
}

# try NAME COMMAND... : runs a writer that makes samples/NAME; a writer that
# fails (a codec it was built without) is skipped with one line.
try() {
  local name=$1
  shift
  if ! quiet "$@" || [ ! -s "$samples/$name" ]; then
    say "skipped $name: $(grep -m1 -v '^$' -- "$work/writer.log" | cut -c1-100)"
    rm -f -- "$samples/$name"
  fi
}

# --- pictures to start from, written by awk alone ---------------------------

# pnm FILE KIND WIDTH HEIGHT SEED : KIND is 4 (bilevel), 5 (gray) or 6 (RGB).
pnm() {
  LC_ALL=C awk -v kind="$2" -v w="$3" -v h="$4" -v seed="$5" 'BEGIN {
    printf "P%d\n%d %d\n", kind, w, h
    if (kind != 4) printf "255\n"
    for (y = 0; y < h; y++) {
      if (kind == 4) {
        for (x = 0; x < w; x += 8) {
          byte = 0
          for (b = 0; b < 8; b++)
            if (int((x + b + seed) / 5) % 2 != int((y + seed) / 7) % 2 && x + b < w)
              byte += 2 ^ (7 - b)
          printf "%c", byte
        }
        continue
      }
      for (x = 0; x < w; x++) {
        printf "%c", (x * 3 + y * 5 + seed) % 256
        if (kind == 6) {
          printf "%c", (x * y + seed * 7) % 256
          printf "%c", (255 - x * 4 + y + seed) % 256
        }
      }
    }
  }' >"$1"
}

pnm "$base/gray1.pgm" 5 64 48 0
pnm "$base/gray2.pgm" 5 64 48 90
pnm "$base/gray3.pgm" 5 64 48 170
pnm "$base/rgb1.ppm" 6 64 48 0
pnm "$base/rgb2.ppm" 6 48 40 33
pnm "$base/fax1.pbm" 4 200 120 0
pnm "$base/fax2.pbm" 4 200 120 3
pnm "$base/fax3.pbm" 4 203 97 11

# --- libtiff's own tools ------------------------------------------------------

if have ppm2tiff && have tiffcp; then
  quiet ppm2tiff "$base/gray1.pgm" "$base/lt-gray1.tif"
  quiet ppm2tiff "$base/gray2.pgm" "$base/lt-gray2.tif"
  quiet ppm2tiff -c lzw:2 "$base/rgb1.ppm" "$base/lt-rgb1.tif"
  quiet ppm2tiff -c zip "$base/rgb2.ppm" "$base/lt-rgb2.tif"
  for page in 1 2 3; do quiet ppm2tiff "$base/fax$page.pbm" "$base/lt-fax$page.tif"; done
  try lt-mixed.tif tiffcp "$base/lt-gray1.tif" "$base/lt-rgb1.tif" "$base/lt-gray2.tif" \
    "$base/lt-rgb2.tif" "$samples/lt-mixed.tif"
  try lt-big-endian.tif tiffcp -B "$samples/lt-mixed.tif" "$samples/lt-big-endian.tif"
  try lt-bigtiff.tif tiffcp -8 "$samples/lt-mixed.tif" "$samples/lt-bigtiff.tif"
  try lt-bigtiff-big-endian.tif tiffcp -8 -B "$samples/lt-mixed.tif" "$samples/lt-bigtiff-big-endian.tif"
  try lt-fax-g4.tif tiffcp -c g4 "$base/lt-fax1.tif" "$base/lt-fax2.tif" "$base/lt-fax3.tif" \
    "$samples/lt-fax-g4.tif"
  try lt-fax-g3-2d.tif tiffcp -c g3:2d:fill "$base/lt-fax1.tif" "$base/lt-fax3.tif" \
    "$samples/lt-fax-g3-2d.tif"
  try lt-tiles-zip.tif tiffcp -t -w 16 -l 16 -c zip:p9 "$samples/lt-mixed.tif" "$samples/lt-tiles-zip.tif"
  try lt-separate.tif tiffcp -p separate -c lzw:2 "$base/lt-rgb1.tif" "$samples/lt-separate.tif"
  try lt-row-strips.tif tiffcp -r 1 -c packbits "$samples/lt-mixed.tif" "$samples/lt-row-strips.tif"
  try lt-jpeg-ycbcr.tif tiffcp -c jpeg:r:75 "$base/lt-rgb1.tif" "$samples/lt-jpeg-ycbcr.tif"
  if have tiffset; then
    cp -- "$samples/lt-mixed.tif" "$samples/lt-tiffset.tif"
    quiet tiffset -s 315 "A. Writer" "$samples/lt-tiffset.tif" &&
      quiet tiffset -s 297 7 9 "$samples/lt-tiffset.tif" &&
      quiet tiffset -s 33432 "(c) nobody" "$samples/lt-tiffset.tif" ||
      say "skipped lt-tiffset.tif: $(head -n1 -- "$work/writer.log")"
  else
    say "no tiffset: lt-tiffset.tif skipped"
  fi
else
  say "no libtiff tools (ppm2tiff, tiffcp): libtiff-written files skipped"
fi

# --- tifffile -------------------------------------------------------------------

if "$python" -c 'import numpy, tifffile' 2>/dev/null; then
  "$python" - "$samples" <<'PYTHON'
import os
import sys
import warnings

import numpy
import tifffile

warnings.simplefilter("ignore")
out = sys.argv[1]


def ramp(shape, dtype=numpy.uint8, seed=0):
    values = numpy.arange(int(numpy.prod(shape)), dtype=numpy.float64) * 7 + seed
    if numpy.dtype(dtype).kind == "f":
        return (values / 13.0 - 50.0).reshape(shape).astype(dtype)
    info = numpy.iinfo(dtype)
    return (values % (int(info.max) - int(info.min) + 1) + info.min).reshape(shape).astype(dtype)


def write(name, writer):
    try:
        writer(f"{out}/{name}")
    except Exception as error:  # a codec this tifffile cannot encode here
        print(f"writers-check: skipped {name}: {type(error).__name__}: {str(error)[:80]}")
        if os.path.exists(f"{out}/{name}"):
            os.remove(f"{out}/{name}")


write("tf-stack-40.tif", lambda p: tifffile.imwrite(p, ramp((40, 24, 32))))
# A description of the caller's and tifffile's shaped one: ImageDescription twice.
write("tf-shaped-two-descriptions.tif", lambda p: tifffile.imwrite(
    p, ramp((3, 20, 30), numpy.uint16), description="caller's words",
    metadata={"axes": "ZYX", "note": "shaped"}))
write("tf-imagej-hyperstack.tif", lambda p: tifffile.imwrite(
    p, ramp((2, 3, 2, 16, 16), numpy.uint16), imagej=True,
    metadata={"axes": "TZCYX", "spacing": 2.5, "unit": "um",
              "Labels": [f"l{i}" for i in range(12)], "Ranges": (0.0, 999.0, 1.0, 7.0)}))
write("tf-ome.tif", lambda p: tifffile.imwrite(
    p, ramp((3, 64, 64), numpy.uint16), ome=True, tile=(32, 32),
    compression="zlib", metadata={"axes": "ZYX", "PhysicalSizeX": 0.25}))


def pyramid(path):
    with tifffile.TiffWriter(path) as tif:
        for page in range(2):
            image = ramp((128, 128), numpy.uint16, seed=page * 11)
            tif.write(image, subifds=2, tile=(32, 32), compression="zlib")
            tif.write(image[::2, ::2], subfiletype=1, tile=(32, 32), compression="zlib")
            tif.write(image[::4, ::4], subfiletype=1, tile=(16, 16), compression="zlib")


write("tf-pyramid-subifds.tif", pyramid)
write("tf-tiles-deflate-predictor.tif", lambda p: tifffile.imwrite(
    p, ramp((2, 80, 72), numpy.uint16), tile=(32, 32), compression="adobe_deflate",
    predictor=True))
for codec in ("lzw", "zstd", "lzma", "packbits"):
    write(f"tf-{codec}-predictor.tif", lambda p, codec=codec: tifffile.imwrite(
        p, ramp((2, 50, 40), numpy.uint16), compression=codec,
        predictor=codec != "packbits", rowsperstrip=16))
write("tf-big-endian-u16.tif", lambda p: tifffile.imwrite(
    p, ramp((3, 40, 40), numpy.uint16), byteorder=">", compression="zlib", predictor=True))
write("tf-bigtiff-tiles.tif", lambda p: tifffile.imwrite(
    p, ramp((3, 70, 50)), bigtiff=True, tile=(32, 32)))
write("tf-bigtiff-big-endian-float.tif", lambda p: tifffile.imwrite(
    p, ramp((2, 30, 30), numpy.float32), bigtiff=True, byteorder=">"))
write("tf-int16.tif", lambda p: tifffile.imwrite(p, ramp((2, 30, 30), numpy.int16)))
write("tf-float32-fp-predictor.tif", lambda p: tifffile.imwrite(
    p, ramp((2, 30, 30), numpy.float32), compression="zlib", predictor=3))
write("tf-float64.tif", lambda p: tifffile.imwrite(p, ramp((30, 20), numpy.float64)))
write("tf-float16.tif", lambda p: tifffile.imwrite(p, ramp((30, 20), numpy.float16)))
write("tf-rgb-planar.tif", lambda p: tifffile.imwrite(
    p, ramp((3, 40, 30)), photometric="rgb", planarconfig="separate", compression="zlib"))
write("tf-rgba.tif", lambda p: tifffile.imwrite(
    p, ramp((40, 30, 4)), photometric="rgb", extrasamples=["unassalpha"]))
write("tf-palette.tif", lambda p: tifffile.imwrite(
    p, ramp((40, 30)), photometric="palette",
    colormap=ramp((3, 256), numpy.uint16, seed=5)))
write("tf-bilevel.tif", lambda p: tifffile.imwrite(p, ramp((2, 33, 45)) % 3 == 0))
write("tf-miniswhite-cmyk.tif", lambda p: (
    tifffile.imwrite(p, ramp((30, 30)), photometric="miniswhite"),
    tifffile.imwrite(p, ramp((30, 30, 4)), photometric="separated", append=True)))
write("tf-big-strips.tif", lambda p: tifffile.imwrite(
    p, ramp((2, 768, 512), numpy.uint16), rowsperstrip=1))


def extratags(bigtiff):
    tags = [
        (65000, 1, 5, [1, 2, 3, 4, 255], True),             # BYTE
        (65001, 2, 0, "stored as ASCII", True),             # ASCII
        (65002, 3, 3, [1, 2, 65535], True),                 # SHORT
        (65003, 4, 2, [70000, 4294967295], True),           # LONG
        (65004, 5, 2, [1, 3, 300, 7], True),                # RATIONAL
        (65005, 6, 3, [-1, -128, 127], True),               # SBYTE
        (65006, 7, 9, b"undef\x00\x01\x02\xff", True),      # UNDEFINED
        (65007, 8, 2, [-2, 32767], True),                   # SSHORT
        (65008, 9, 1, [-70000], True),                      # SLONG
        (65009, 10, 2, [-1, 3, 5, -7], True),               # SRATIONAL
        (65010, 11, 2, [1.5, -0.25], True),                 # FLOAT
        (65011, 12, 300, [i / 3 for i in range(300)], True),  # DOUBLE, out of line
        (37500, 7, 12, b"MAKERNOTE\x00\x01\x02", True),     # a maker-note-like blob
        (33432, 2, 0, "(c) nobody", True),                  # Copyright
        (305, 2, 0, "another Software", True),
    ]
    if bigtiff:
        tags += [
            (65012, 16, 2, [2**40 + 5, 7], True),           # LONG8 beyond 32 bits
            (65013, 17, 1, [-(2**40)], True),               # SLONG8
        ]
    return tags


write("tf-extratags.tif", lambda p: tifffile.imwrite(
    p, ramp((2, 16, 16)), extratags=extratags(False), resolution=(300.5, 72.25)))
write("tf-extratags-bigtiff.tif", lambda p: tifffile.imwrite(
    p, ramp((2, 16, 16)), bigtiff=True, extratags=extratags(True),
    resolution=(600, 600), resolutionunit="CENTIMETER"))


def mixed(path):
    # Pages of different shapes, types and codecs in one file.
    with tifffile.TiffWriter(path, byteorder=">") as tif:
        tif.write(ramp((20, 30), numpy.uint8), compression="zlib")
        tif.write(ramp((25, 15, 3), numpy.uint16), photometric="rgb")
        tif.write(ramp((10, 10), numpy.float32), tile=(16, 16))
        tif.write(ramp((5, 9)) > 100)


write("tf-mixed-pages-big-endian.tif", mixed)
PYTHON
else
  say "no tifffile and numpy for $python: tifffile-written files skipped"
fi

# --- GDAL -----------------------------------------------------------------------

if have gdal_translate; then
  gray=$base/gray1.pgm
  rgb=$base/rgb1.ppm
  gt() {
    local name=$1
    shift
    try "$name" gdal_translate -q "$@" "$samples/$name"
  }
  gt gdal-geotiff-deflate.tif -a_srs EPSG:4326 -a_ullr 10 50 11 49 -a_nodata 0 \
    -mo TITLE=ramp -co COMPRESS=DEFLATE "$gray"
  gt gdal-lzw-predictor.tif -a_srs EPSG:32632 -a_ullr 500000 5000000 510000 4990000 \
    -co COMPRESS=LZW -co PREDICTOR=2 "$rgb"
  gt gdal-zstd.tif -co COMPRESS=ZSTD -co PREDICTOR=2 "$rgb"
  gt gdal-jpeg-ycbcr.tif -co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR "$rgb"
  gt gdal-packbits-tiled-band.tif -co COMPRESS=PACKBITS -co TILED=YES -co BLOCKXSIZE=16 \
    -co BLOCKYSIZE=16 -co INTERLEAVE=BAND "$rgb"
  gt gdal-lerc.tif -ot Float32 -co COMPRESS=LERC_DEFLATE -co MAX_Z_ERROR=0.5 "$gray"
  gt gdal-webp.tif -co COMPRESS=WEBP "$rgb"
  gt gdal-bigtiff.tif -a_srs EPSG:4326 -a_ullr 0 1 1 0 -co BIGTIFF=YES -co COMPRESS=DEFLATE "$rgb"
  gt gdal-big-endian.tif -a_srs EPSG:4326 -a_ullr 0 1 1 0 -ot Int16 -co ENDIANNESS=BIG "$gray"
  gt gdal-float32-predictor3.tif -ot Float32 -scale 0 255 -1 1 -co COMPRESS=DEFLATE \
    -co PREDICTOR=3 "$gray"
  gt gdal-cog.tif -of COG -a_srs EPSG:3857 -a_ullr 0 4800 6400 0 -co BLOCKSIZE=16 \
    -co OVERVIEWS=AUTO -co COMPRESS=DEFLATE "$rgb"
  if have gdaladdo && [ -f "$samples/gdal-geotiff-deflate.tif" ]; then
    # Overviews and a mask as further pages of the main chain.
    cp -- "$samples/gdal-geotiff-deflate.tif" "$samples/gdal-overviews-mask.tif"
    quiet gdaladdo -q -r average "$samples/gdal-overviews-mask.tif" 2 4 &&
      quiet gdal_translate -q -mask 1 --config GDAL_TIFF_INTERNAL_MASK YES \
        "$samples/gdal-overviews-mask.tif" "$work/mask.tif" &&
      quiet gdaladdo -q --config GDAL_TIFF_INTERNAL_MASK YES -r nearest "$work/mask.tif" 2 &&
      mv -- "$work/mask.tif" "$samples/gdal-overviews-mask.tif" ||
      say "skipped part of gdal-overviews-mask.tif: $(head -n1 -- "$work/writer.log")"
  fi
else
  say "no GDAL (gdal_translate): GDAL-written files skipped"
fi

# --- ImageMagick ----------------------------------------------------------------

if have convert && convert -version 2>/dev/null | grep -q ImageMagick; then
  g1=$base/gray1.pgm g2=$base/gray2.pgm g3=$base/gray3.pgm rgb=$base/rgb1.ppm
  im() {
    local name=$1
    shift
    try "$name" convert "$@" "$samples/$name"
  }
  im im-multipage-mixed.tif "$g1" "$rgb" "$g2" "$g3"
  im im-palette.tif "$rgb" -colors 16 -type Palette
  im im-cmyk-lzw.tif "$rgb" -colorspace CMYK -compress LZW
  im im-16bit-zip.tif "$g1" "$g2" -depth 16 -compress Zip
  im im-jpeg.tif "$rgb" "$base/rgb2.ppm" -compress JPEG -quality 80
  im im-group4.tif "$base/fax1.pbm" "$base/fax3.pbm" -compress Group4
  im im-msb-rle.tif "$rgb" "$g1" -endian MSB -compress RLE
  im im-alpha-tiles.tif "$rgb" -alpha set -channel A -evaluate set 60% +channel \
    -define tiff:tile-geometry=16x16 -compress LZW
  im im-float.tif "$g1" -define quantum:format=floating-point -depth 32
else
  say "no ImageMagick (convert): ImageMagick-written files skipped"
fi

# --- Pillow ---------------------------------------------------------------------

if "$python" -c 'import PIL' 2>/dev/null; then
  "$python" - "$samples" "$base" <<'PYTHON'
import os
import sys

from PIL import Image, TiffImagePlugin

out, base = sys.argv[1], sys.argv[2]
gray = [Image.open(f"{base}/gray{i}.pgm") for i in (1, 2, 3)]
rgb = Image.open(f"{base}/rgb1.ppm")
fax = Image.open(f"{base}/fax1.pbm")


def write(name, writer):
    try:
        writer(f"{out}/{name}")
    except Exception as error:
        print(f"writers-check: skipped {name}: {type(error).__name__}: {str(error)[:80]}")
        if os.path.exists(f"{out}/{name}"):
            os.remove(f"{out}/{name}")


# Pillow writes uncompressed files itself, and compressed ones through libtiff.
write("pil-multipage.tif", lambda p: gray[0].save(p, save_all=True, append_images=[rgb, gray[2]]))
write("pil-lzw.tif", lambda p: rgb.save(p, compression="tiff_lzw", save_all=True,
                                        append_images=[gray[1]]))
write("pil-group4.tif", lambda p: fax.save(p, compression="group4"))
write("pil-palette.tif", lambda p: rgb.quantize(8).save(p))
write("pil-16bit.tif", lambda p: gray[0].convert("I;16").save(p))
info = TiffImagePlugin.ImageFileDirectory_v2()
info[315] = "Pillow's Artist"
info[282] = 150.0
info[283] = 150.0
info[296] = 2
info[270] = "a description"
write("pil-tags.tif", lambda p: rgb.save(p, tiffinfo=info))
PYTHON
else
  say "no Pillow for $python: Pillow-written files skipped"
fi

# --- exiftool over files the writers above made ----------------------------------

if have exiftool; then
  # exif NAME SOURCE : a copy of SOURCE with EXIF, GPS, interoperability,
  # IPTC and XMP data added.
  exif() {
    local name=$1 source=$samples/$2
    if [ ! -f "$source" ]; then
      say "skipped $name: no $2 to start from"
      return
    fi
    cp -- "$source" "$samples/$name"
    # -m: tifffile's maker-note-like blob is no maker note exiftool knows.
    if ! quiet exiftool -q -m -overwrite_original -Make=Folioknit -Model="Sample Camera" \
      -ExposureTime=1/60 -FNumber=2.8 -ISO=200 -DateTimeOriginal="2026:01:02 03:04:05" \
      -UserComment="a comment" -LensModel=Lens -FocalLength=35 \
      -GPSLatitude=48.1 -GPSLatitudeRef=N -GPSLongitude=11.5 -GPSLongitudeRef=E \
      -GPSAltitude=520 -GPSAltitudeRef=0 -InteropIndex=R98 -InteropVersion=0100 \
      -IPTC:Keywords=one -IPTC:Keywords=two -IPTC:Caption-Abstract="caption" \
      -XMP:Title="title" -XMP:Creator="creator" -XMP:Rating=3 "$samples/$name"; then
      say "skipped $name: $(head -n1 -- "$work/writer.log")"
      rm -f -- "$samples/$name"
    fi
  }
  exif exif-on-libtiff.tif lt-mixed.tif
  exif exif-on-big-endian.tif lt-big-endian.tif
  exif exif-on-tifffile-notes.tif tf-extratags.tif
  exif exif-on-imagemagick.tif im-jpeg.tif
  exif exif-on-bigtiff.tif lt-bigtiff.tif
else
  say "no exiftool: files with EXIF, GPS, IPTC and XMP added skipped"
fi

if [ -n "${WRITERS_KEEP:-}" ]; then
  mkdir -p -- "$WRITERS_KEEP" && cp -- "$samples"/*.tif "$WRITERS_KEEP"/
fi

# --- the checks -------------------------------------------------------------------

cores=$(nproc 2>/dev/null || echo 1)
checks=(join split reverse "raw join" "raw split" "raw reverse")
problems=()
notes=()
files=0
pages_total=0
runs=0
declare -A cell

# mark FILE CHECK CODE : records what went wrong with one check of a file.
mark() {
  local key="$1|$2"
  case ",${cell[$key]:-}," in *",$3,"*) return ;; esac
  cell[$key]=${cell[$key]:+${cell[$key]},}$3
}

sanitizer_report() {
  grep -m1 -E 'ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:' -- "$1"
}

threads_said() {
  if [ "$1" -eq 1 ]; then echo "1 thread"; else echo "$1 threads"; fi
}

# run NAME CHECK THREADS COMMAND... : runs a program, which must exit 0
# without a word on stderr.
run() {
  local name=$1 check=$2 threads=$3 status report
  shift 3
  runs=$((runs + 1))
  FOLIOKNIT_THREADS=$threads timeout -k 5 "$time_limit" "$@" >/dev/null 2>"$work/run.err"
  status=$?
  # More threads than cores are cut down to the cores, and said so: that
  # line is expected, and the only one.
  if [ "$threads" -gt "$cores" ]; then
    grep -v -x -E "Folioknit: FOLIOKNIT_THREADS=$threads is more than the $cores cores? here; $cores (is|are) used" \
      -- "$work/run.err" >"$work/run.err.rest"
    mv -- "$work/run.err.rest" "$work/run.err"
  fi
  report=$(sanitizer_report "$work/run.err")
  if [ -n "$report" ] || [ "$status" -ge 124 ]; then
    [ "$status" -eq 124 ] && report="no result within ${time_limit}s"
    mark "$name" "$check" crash
    problems+=("$name: $check, $(threads_said "$threads"): exit status $status: ${report:-killed}")
    return 1
  fi
  if [ "$status" -ne 0 ]; then
    mark "$name" "$check" "exit$status"
    problems+=("$name: $check, $(threads_said "$threads"): exit status $status: $(head -n1 -- "$work/run.err")")
  elif [ -s "$work/run.err" ]; then
    mark "$name" "$check" said
    problems+=("$name: $check, $(threads_said "$threads"): exit 0 but said: $(head -n1 -- "$work/run.err")")
  fi
  return 0
}

# compare NAME CHECK THREADS OUTPUT INPUT... : pagecmp's verdict.
compare() {
  local name=$1 check=$2 threads=$3 report status line
  shift 3
  [ -f "$1" ] || return
  report=$("$pagecmp" "$@" 2>"$work/pagecmp.err")
  status=$?
  if [ "$status" -gt 1 ] || ! grep -q '^pagecmp: .* pages identical, ' <<<"$report"; then
    mark "$name" "$check" nocmp
    problems+=("$name: $check, $(threads_said "$threads"): pagecmp gave no verdict: $(head -n1 -- "$work/pagecmp.err")")
    return
  fi
  while IFS= read -r line; do
    line=${line//"$work/"/}
    case $line in
      "page "*"unreadable input:"*)
        notes+=("$name: $check: $line") ;;
      "page "* | "pagecmp: "*" missing from "* | "pagecmp: "*" extra pages in "*)
        mark "$name" "$check" differs
        problems+=("$name: $check, $(threads_said "$threads"): $line") ;;
    esac
  done <<<"$report"
}

# outputs_of CHECK THREADS : the folder a check's outputs go to.
outputs_of() {
  echo "$work/out/$2/${1// /-}"
}

check_file() {
  local file=$1 name=${1##*/} pages threads check mode dir raw page parts expected part
  if ! pages=$("$pagecmp" --count "$file" 2>/dev/null); then
    notes+=("$name: pagecmp cannot open it; not checked")
    return
  fi
  files=$((files + 1))
  pages_total=$((pages_total + pages))
  PAGES[$name]=$pages
  rm -rf -- "$work/out"
  for threads in 1 8; do
    for mode in "" raw; do
      raw=()
      [ -n "$mode" ] && raw=(/RAW)
      for check in join split reverse; do
        mkdir -p -- "$(outputs_of "${mode:+$mode }$check" "$threads")"
      done
      dir=$(outputs_of "${mode:+$mode }join" "$threads")
      run "$name" "${mode:+$mode }join" "$threads" "$folioknit" "${raw[@]}" "$file" "$file" "$dir/join.tif" &&
        compare "$name" "${mode:+$mode }join" "$threads" "$dir/join.tif" "$file" "$file"

      dir=$(outputs_of "${mode:+$mode }split" "$threads")
      if run "$name" "${mode:+$mode }split" "$threads" "$foliosnip" "${raw[@]}" /C 1 "$file" "$dir/part.tif"; then
        parts=$(find "$dir" -type f | wc -l)
        if [ "$parts" -ne "$pages" ]; then
          mark "$name" "${mode:+$mode }split" count
          problems+=("$name: ${mode:+$mode }split, $(threads_said "$threads"): $parts files written for $pages pages")
        fi
        for ((page = 1; page <= pages; page++)); do
          compare "$name" "${mode:+$mode }split" "$threads" "$dir/part$page.tif" "$file:$((page - 1))"
        done
      fi

      dir=$(outputs_of "${mode:+$mode }reverse" "$threads")
      expected=()
      for ((page = pages - 1; page >= 0; page--)); do expected+=("$file:$page"); done
      run "$name" "${mode:+$mode }reverse" "$threads" "$foliosnip" "${raw[@]}" /SR end-1 "$file" "$dir/rev.tif" &&
        compare "$name" "${mode:+$mode }reverse" "$threads" "$dir/rev.tif" "${expected[@]}"
    done
  done
  # What 8 threads wrote must be what 1 thread wrote, file for file.
  for check in "${checks[@]}"; do
    local one eight
    one=$(outputs_of "$check" 1)
    eight=$(outputs_of "$check" 8)
    if ! diff -q -- <(cd "$one" && find . -type f | sort) <(cd "$eight" && find . -type f | sort) >/dev/null; then
      mark "$name" "$check" threads
      problems+=("$name: $check: 1 and 8 threads wrote different sets of files")
      continue
    fi
    while IFS= read -r -d '' part; do
      if ! cmp -s -- "$one/$part" "$eight/$part"; then
        mark "$name" "$check" threads
        problems+=("$name: $check: ${part#./} differs between 1 and 8 threads ($(cmp -- "$one/$part" "$eight/$part" 2>&1 | sed -e 's/.*differ: //' -e "s|$work/||g"))")
      fi
    done < <(cd "$one" && find . -type f -print0)
  done
}

declare -A PAGES
names=()
start=$SECONDS
while IFS= read -r -d '' file; do
  names+=("${file##*/}")
  check_file "$file"
done < <(find "$samples" -type f -name '*.tif' -print0 | sort -z)

echo
echo "writers check with $build: $files files, $pages_total pages, $runs runs, $((SECONDS - start))s"
printf '%-36s %5s' file pages
for check in "${checks[@]}"; do printf ' %-11s' "$check"; done
echo
for name in "${names[@]}"; do
  [ -n "${PAGES[$name]:-}" ] || continue
  printf '%-36s %5s' "$name" "${PAGES[$name]}"
  for check in "${checks[@]}"; do printf ' %-11s' "${cell["$name|$check"]:-ok}"; done
  echo
done
[ "$cores" -lt 8 ] && echo "(8 threads asked for on $cores cores: the programs used $cores, and said so)"
echo "(ok: exit 0, nothing said, pagecmp found every page the same, 1 and 8 threads wrote the same bytes;"
echo " exitN, said, crash: how a run ended; differs, count, nocmp: what pagecmp or the part count found;"
echo " threads: outputs differ between 1 and 8 threads)"
if [ "${#notes[@]}" -gt 0 ]; then
  echo "notes:"
  printf '  %s\n' "${notes[@]}"
fi
if [ "${#problems[@]}" -gt 0 ]; then
  echo "problems:"
  printf '  %s\n' "${problems[@]}"
fi
if [ "$files" -eq 0 ]; then
  echo "writers-check: no writer made a file that could be checked"
  exit 1
fi
[ "${#problems[@]}" -eq 0 ]
