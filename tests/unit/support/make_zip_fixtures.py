#!/usr/bin/env python3
"""Writes ZIP archives made by Python's zipfile, for the ZIP reader's tests.

    make_zip_fixtures.py OUTPUT_DIR

OUTPUT_DIR/methods.zip   stored, deflate, bzip2 and LZMA entries, a folder entry and a comment
OUTPUT_DIR/streamed.zip  the same entries written to an unseekable stream (data descriptors)
OUTPUT_DIR/expected/     each entry's content, under the entry's name
"""
import io
import os
import sys
import zipfile

METHODS = [
    ("stored.txt", zipfile.ZIP_STORED),
    ("deflated.txt", zipfile.ZIP_DEFLATED),
    ("bzip2.txt", zipfile.ZIP_BZIP2),
    ("lzma.txt", zipfile.ZIP_LZMA),
]


def content(name):
    # About 150 KB: more than one 64 KiB read, compressible but not trivially so.
    return "".join("%05d %s %d\n" % (i, name, (i * i) % 9973) for i in range(7000)).encode()


class Unseekable(io.RawIOBase):
    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, b):
        self.sink.write(b)
        return len(b)


def fill(archive):
    for name, method in METHODS:
        archive.writestr(zipfile.ZipInfo(name), content(name), compress_type=method)
    archive.writestr(zipfile.ZipInfo("folder/"), b"")


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "expected"), exist_ok=True)
    for name, _ in METHODS:
        with open(os.path.join(out, "expected", name), "wb") as f:
            f.write(content(name))
    with zipfile.ZipFile(os.path.join(out, "methods.zip"), "w") as archive:
        fill(archive)
        archive.comment = b"made by zipfile"
    with open(os.path.join(out, "streamed.zip"), "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w") as archive:
            fill(archive)


if __name__ == "__main__":
    main()
