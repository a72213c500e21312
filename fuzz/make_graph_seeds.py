#!/usr/bin/env python3
"""Writes the owned-graph fuzzer's seeds into the folder given: small
little-endian classic TIFF files of one 1x1 gray page (or a few) owning
directories laid out as real files and hostile ones lay them out."""
import os
import struct
import sys

PAGE = [(256, 3, 1, 1), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1),
        (262, 3, 1, 1), (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, 1),
        (279, 4, 1, 1)]


class File:
    def __init__(self):
        # The header, then the one pixel every image shows, at offset 8.
        self.data = bytearray(b'II*\0\0\0\0\0\x80\0\0\0')

    def ifd(self, entries, next_at=0):
        at = len(self.data)
        self.data += struct.pack('<H', len(entries))
        for tag, typ, count, value in sorted(entries):
            self.data += struct.pack('<HHII', tag, typ, count, value)
        self.data += struct.pack('<I', next_at)
        return at

    def size_of(self, count):
        return 2 + 12 * count + 4

    def blob(self, data):
        at = len(self.data)
        self.data += data
        if len(self.data) % 2:
            self.data += b'\0'
        return at

    def patch(self, at, value):
        self.data[at:at + 4] = struct.pack('<I', value)

    def write(self, path, first):
        self.patch(4, first)
        with open(path, 'wb') as out:
            out.write(self.data)


def nested(tag, depth):
    f = File()
    start = len(f.data)
    size = f.size_of(1)
    for i in range(depth):
        last = i + 1 == depth
        f.ifd([(305, 2, 4, 0x616161)] if last else
              [(tag, 13, 1, start + (i + 1) * size)])
    return f, f.ifd(PAGE + [(tag, 13, 1, start)])


def chain(length):
    f = File()
    start = len(f.data)
    size = f.size_of(1)
    for i in range(length):
        f.ifd([(305, 2, 4, 0x616161)],
              start + (i + 1) * size if i + 1 < length else 0)
    return f, f.ifd(PAGE + [(65000, 13, 1, start)])


def exif_gps_loop(pointer_type):
    f = File()
    exif = len(f.data)
    gps = exif + f.size_of(2)
    f.ifd([(36864, 7, 4, 0x31333230), (34853, pointer_type, 1, gps)])
    f.ifd([(0, 1, 4, 0x00000302), (34665, 4, 1, exif)])
    return f, f.ifd(PAGE + [(34665, pointer_type, 1, exif)])


def sub_images(count):
    f = File()
    array = f.blob(b'\0' * 4 * count)
    for i in range(count):
        f.patch(array + 4 * i, f.ifd(PAGE, 0))
    return f, f.ifd(PAGE + [(330, 13, count, array)])


def pages_owning_the_next(count):
    f = File()
    start = len(f.data)
    size = f.size_of(len(PAGE) + 1)
    for i in range(count):
        following = start + (i + 1) * size if i + 1 < count else 0
        f.ifd(PAGE + [(330, 13, 1, following or start)], following)
    return f, start


def shared_exif(pages):
    f = File()
    note = f.blob(b'MAKER' * 20)
    exif = f.ifd([(37500, 7, 100, note)])
    start = len(f.data)
    size = f.size_of(len(PAGE) + 1)
    for i in range(pages):
        following = start + (i + 1) * size if i + 1 < pages else 0
        f.ifd(PAGE + [(34665, 4, 1, exif)], following)
    return f, start


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        'nested-private': nested(65000, 70),
        'nested-subifd': nested(330, 3),
        'chain': chain(100),
        'exif-gps-loop': exif_gps_loop(4),
        'exif-short-pointer': exif_gps_loop(3),
        'sub-images': sub_images(20),
        'pages-owning-the-next': pages_owning_the_next(5),
        'shared-exif': shared_exif(3),
    }
    for name, (f, first) in seeds.items():
        f.write(os.path.join(folder, name + '.tif'), first)


main()
