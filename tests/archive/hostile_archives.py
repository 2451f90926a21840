#!/usr/bin/env python3
"""Writes an archive made to harm whoever extracts it.

  hostile_archives.py linked OUT TARGET   a tar.xz with one top folder, proj/, whose hard link proj/x names TARGET
                                          and carries data of its own, which a careless extraction writes into TARGET
  hostile_archives.py climbing OUT ABSOLUTE
                                          a tar whose entries climb out through .. and one names ABSOLUTE
  hostile_archives.py special OUT         a tar.xz with a FIFO, a character device and a set-uid program
  hostile_archives.py zeros OUT MIB       a zip of one entry of MIB MiB of zeros: a few KB that fill a disk
  hostile_archives.py twin OUT OTHER      a zip of one small entry, padded to the size of OTHER, so that a listing
                                          remembered by size and time is taken for the other's
  hostile_archives.py owners OUT MIB      an honest tar.gz as other systems make them: owners and groups with spaces
                                          in their names, odd dates, names with " -> " and backslashes, links, and a
                                          file of MIB MiB
  hostile_archives.py gbk OUT             an honest tar with names in GBK, and two that differ only in bytes that
                                          are never UTF-8; each file holds its name's bytes
  hostile_archives.py empties OUT COUNT   an honest zip of COUNT empty files and one of 64 KiB
  hostile_archives.py swapped OUT OTHER MIB
                                          a zip of MIB MiB of zeros, padded to the size of OTHER
  hostile_archives.py many OUT COUNT FOLDER
                                          an honest tar.zst of COUNT empty files in a folder whose name is FOLDER
                                          letters long, which a listing may hold too many of, or too many names' bytes
  hostile_archives.py cut OUT MIB DEPTH [EMPTIES [BYTE]]
                                          a tar.zst of MIB MiB of zeros, or of BYTE, DEPTH folders deep, behind
                                          EMPTIES empty files, cut short by 1 KiB: no listing reads it to its end
  hostile_archives.py liar OUT MIB DECLARED
                                          a zip of one entry, small.bin, that says it holds DECLARED bytes and holds
                                          MIB MiB of zeros
  hostile_archives.py unconverted OUT     a pax tar whose names are bytes that aren't UTF-8, without a word that they
                                          aren't: tar warns, and writes them as they are
  hostile_archives.py deep OUT DEPTH      a zip of one file DEPTH folders deep, its path longer than the system takes
  hostile_archives.py through-link OUT TARGET
                                          a tar whose link proj/link names TARGET, then proj/link/x.txt, which bsdtar
                                          refuses to write through the link
  hostile_archives.py deep-tar OUT DEPTH  the same as a pax tar, which has no cap on a name's length
  hostile_archives.py damaged OUT [AFTER] a ustar of a.txt and b.txt whose header's checksum is zeroed, and c.txt
                                          after them when AFTER is given: bsdtar skips the damage and goes on
  hostile_archives.py declares OUT BYTES  a GNU tar whose one entry says it holds BYTES and holds nothing, padded to
                                          a record as tar pads it
"""
import io
import lzma
import os
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

LINKED_TEXT = b'echo owned >> ~/.x  #\n'


def link_with_data(path, target, data):
    """A pax hard link whose size, unlike what tarfile writes, counts the data that follows its header."""
    info = tarfile.TarInfo(path)
    info.type = tarfile.LNKTYPE
    info.linkname = target
    info.pax_headers = {'comment': 'photos'}
    blocks = info.tobuf(format=tarfile.PAX_FORMAT)
    extended, header = blocks[:-512], bytearray(blocks[-512:])
    header[124:136] = b'%011o\0' % len(data)
    header[148:156] = b' ' * 8
    header[148:156] = b'%06o\0 ' % sum(header)
    return extended + bytes(header) + data + b'\0' * (-len(data) % 512)


def tar_blocks(members):
    """The members as tar blocks, without the closing zeros."""
    plain = io.BytesIO()
    with tarfile.open(fileobj=plain, mode='w', format=tarfile.PAX_FORMAT) as archive:
        for info, data in members:
            archive.addfile(info, io.BytesIO(data) if data is not None else None)
        end = archive.offset
    return plain.getvalue()[:end]


def regular(name, data, mode=0o644):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    return info, data


def linked(out, target):
    body = tar_blocks([regular('proj/readme.txt', b'holiday photos\n')])
    body += link_with_data('proj/x', target, LINKED_TEXT) + b'\0' * 1024
    with open(out, 'wb') as file:
        file.write(lzma.compress(body))


def climbing(out, absolute):
    """Entries that lead out of the folder they are extracted into, and one with the ABSOLUTE path, which bsdtar writes
    inside it without the leading /, between two that don't."""
    body = tar_blocks([regular('proj/readme.txt', b'holiday photos\n'), regular('../escaped.txt', b'out\n'),
                       regular('proj/../../up.txt', b'up\n'), regular(absolute, b'absolute\n'),
                       regular('proj/notes.txt', b'notes\n')])
    with open(out, 'wb') as file:
        file.write(body + b'\0' * 1024)


def special(out):
    fifo = tarfile.TarInfo('odd/fifo')
    fifo.type = tarfile.FIFOTYPE
    device = tarfile.TarInfo('odd/null')
    device.type = tarfile.CHRTYPE
    device.devmajor, device.devminor = 1, 3
    body = tar_blocks([(fifo, None), (device, None), regular('odd/setuid', b'#!/bin/sh\n', 0o6755),
                       regular('odd/plain.txt', b'plain\n')])
    with open(out, 'wb') as file:
        file.write(lzma.compress(body + b'\0' * 1024))


def zeros(out, mib, name=b'zeros.bin', declared=None):
    """Each MiB deflated after a full flush comes out the same, so one is compressed and repeated: quick to make."""
    chunk = b'\0' * (1 << 20)
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = compressor.compress(chunk) + compressor.flush(zlib.Z_FULL_FLUSH)
    data = block * mib + b'\x03\x00'  # an empty final block
    crc = 0
    for _ in range(mib):
        crc = zlib.crc32(chunk, crc)
    size = mib << 20 if declared is None else declared
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(data), size, len(name), 0) + name
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(data), size, len(name),
                          0, 0, 0, 0, 0o644 << 16, 0) + name
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
    with open(out, 'wb') as file:
        file.write(local + data + central + end)


def twin(out, other):
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as archive:
        archive.writestr('small.txt', b'small\n')
    missing = os.path.getsize(other) - os.path.getsize(out)
    if not 0 <= missing <= 0xFFFF:
        sys.exit(f'cannot pad {missing} bytes with a comment')
    with zipfile.ZipFile(out, 'a') as archive:
        archive.comment = b'#' * missing
    assert os.path.getsize(out) == os.path.getsize(other)


def owners(out, mib):
    def owned(info):
        info.uname, info.gname = 'John Smith', 'Domain Users'
        info.uid, info.gid = 1001, 513
        return info

    members = []
    for name, data, when in [('docs/a file.txt', b'hello', 0), ('docs/x -> y', b'zz', 4102444800),
                             ('docs/back\\slash', b'q', -86400), ('docs/zeros.bin', b'\0' * (mib << 20), 1700000000)]:
        info, data = regular(name, data)
        info.mtime = when
        members.append((owned(info), data))
    hard = tarfile.TarInfo('docs/hard')
    hard.type, hard.linkname = tarfile.LNKTYPE, 'docs/a file.txt'
    symbolic = tarfile.TarInfo('docs/link -> q')
    symbolic.type, symbolic.linkname = tarfile.SYMTYPE, 'a file.txt'
    members += [(owned(hard), None), (owned(symbolic), None)]
    with open(out, 'wb') as file:
        file.write(zlib_gzip(tar_blocks(members) + b'\0' * 1024))


def zlib_gzip(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
    return compressor.compress(data) + compressor.flush()


def gbk(out):
    """A GNU tar, which has no word for its names' encoding, and two names of bytes that are never UTF-8."""
    names = [name.encode('gbk') for name in ['报告.txt', '总结.txt', '资料/一.txt']] + [b'\xff.txt', b'\xfe.txt']
    plain = io.BytesIO()
    with tarfile.open(fileobj=plain, mode='w', format=tarfile.GNU_FORMAT, encoding='utf-8',
                      errors='surrogateescape') as archive:
        for name in names:
            info, data = regular(name.decode('utf-8', 'surrogateescape'), name)
            archive.addfile(info, io.BytesIO(data))
    with open(out, 'wb') as file:
        file.write(plain.getvalue())


def empties(out, count):
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as archive:
        for n in range(count):
            archive.writestr(f'e/{n:06}', b'')
        archive.writestr('e/photo.jpg', os.urandom(64 << 10))


def swapped(out, other, mib):
    """The bomb gets a stored entry of padding, and its comment what is still missing."""
    zeros(out, mib)
    room = os.path.getsize(other) - os.path.getsize(out) - 1024
    if room > 0:
        with zipfile.ZipFile(out, 'a', zipfile.ZIP_STORED) as archive:
            archive.writestr('pad', b'\0' * room)
    missing = os.path.getsize(other) - os.path.getsize(out)
    with zipfile.ZipFile(out, 'a') as archive:
        archive.comment = b'#' * missing
    assert os.path.getsize(out) == os.path.getsize(other)


def cut(out, mib, depth, empties=0, fill=b'\0', name_length=7):
    """The zeros are streamed to the compressor, so that gibibytes of them need no memory. Zeros may come out as
    holes, which take no room on the disk; another byte fills it. The empty files' names take `name_length` bytes in
    their folder, at least their number's 7."""
    info = tarfile.TarInfo('d/' * depth + 'zeros.bin')
    info.size = mib << 20
    compressor = subprocess.Popen(['bsdtar', '--zstd', '-cf', out, '@-'], stdin=subprocess.PIPE)
    padding = 'n' * max(0, name_length - 7)
    for n in range(empties):
        compressor.stdin.write(tarfile.TarInfo(f'e/{padding}{n:07}').tobuf(format=tarfile.USTAR_FORMAT))
    compressor.stdin.write(info.tobuf(format=tarfile.PAX_FORMAT))
    chunk = fill * (1 << 20)
    for _ in range(mib):
        compressor.stdin.write(chunk)
    compressor.stdin.write(b'\0' * 1024)
    compressor.stdin.close()
    if compressor.wait() != 0:
        sys.exit('bsdtar could not compress the zeros')
    with open(out, 'r+b') as file:
        file.truncate(os.path.getsize(out) - 1024)


def many(out, count, folder_letters):
    folder = 'f' * folder_letters
    compressor = subprocess.Popen(['bsdtar', '--zstd', '-cf', out, '@-'], stdin=subprocess.PIPE)
    for n in range(count):
        name = f'{folder}/{n:07}'
        kind = tarfile.USTAR_FORMAT if len(name) < 100 else tarfile.PAX_FORMAT
        compressor.stdin.write(tarfile.TarInfo(name).tobuf(format=kind))
    compressor.stdin.write(b'\0' * 1024)
    compressor.stdin.close()
    if compressor.wait() != 0:
        sys.exit('bsdtar could not compress the entries')


def unconverted(out):
    def record(key, value):
        body = key + b'=' + value + b'\n'
        length = len(body) + 2
        while len(str(length)) + 1 + len(body) != length:
            length = len(str(length)) + 1 + len(body)
        return str(length).encode() + b' ' + body

    def header(name, size, kind):
        info = tarfile.TarInfo(name)
        info.size, info.type = size, kind
        return info.tobuf(format=tarfile.USTAR_FORMAT)

    body = b''
    for name in [b'\xb1\xa8\xb8\xe6.txt', b'\xff.txt']:
        extended = record(b'path', name)
        body += header('PaxHeader', len(extended), tarfile.XHDTYPE) + extended + b'\0' * (-len(extended) % 512)
        body += header('stand-in', len(name), tarfile.REGTYPE) + name + b'\0' * (-len(name) % 512)
    body += header('plain.txt', 6, tarfile.REGTYPE) + b'plain\n' + b'\0' * 506
    with open(out, 'wb') as file:
        file.write(body + b'\0' * 1024)


def deep(out, depth):
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as archive:
        archive.writestr('dir/' * depth + 'bottom.txt', b'deep\n')


def through_link(out, target):
    link = tarfile.TarInfo('proj/link')
    link.type, link.linkname = tarfile.SYMTYPE, target
    body = tar_blocks([regular('proj/readme.txt', b'holiday photos\n'), (link, None),
                       regular('proj/link/x.txt', b'evil\n')])
    with open(out, 'wb') as file:
        file.write(body + b'\0' * 1024)


def deep_tar(out, depth):
    with open(out, 'wb') as file:
        file.write(tar_blocks([regular('dir/' * depth + 'bottom.txt', b'deep\n')]) + b'\0' * 1024)


def damaged(out, after):
    members = [regular('a.txt', b'first\n'), regular('b.txt', b'second\n')]
    if after:
        members.append(regular('c.txt', b'third\n'))
    plain = io.BytesIO()
    with tarfile.open(fileobj=plain, mode='w', format=tarfile.USTAR_FORMAT) as archive:
        for info, data in members:
            archive.addfile(info, io.BytesIO(data))
    body = bytearray(plain.getvalue())
    second = 1024  # a.txt's header and its one block of data
    body[second + 148:second + 156] = b'\0' * 8
    with open(out, 'wb') as file:
        file.write(bytes(body))


def declares(out, size):
    info = tarfile.TarInfo('huge.bin')
    info.size = size
    header = info.tobuf(format=tarfile.GNU_FORMAT)
    with open(out, 'wb') as file:
        file.write(header + b'\0' * (-len(header) % tarfile.RECORDSIZE))


if __name__ == '__main__':
    kind, out = sys.argv[1], sys.argv[2]
    if kind == 'linked':
        linked(out, sys.argv[3])
    elif kind == 'climbing':
        climbing(out, sys.argv[3])
    elif kind == 'special':
        special(out)
    elif kind == 'zeros':
        zeros(out, int(sys.argv[3]))
    elif kind == 'twin':
        twin(out, sys.argv[3])
    elif kind == 'owners':
        owners(out, int(sys.argv[3]))
    elif kind == 'gbk':
        gbk(out)
    elif kind == 'empties':
        empties(out, int(sys.argv[3]))
    elif kind == 'swapped':
        swapped(out, sys.argv[3], int(sys.argv[4]))
    elif kind == 'cut':
        cut(out, int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 0,
            sys.argv[6].encode() if len(sys.argv) > 6 and sys.argv[6] else b'\0',
            int(sys.argv[7]) if len(sys.argv) > 7 else 7)
    elif kind == 'many':
        many(out, int(sys.argv[3]), int(sys.argv[4]))
    elif kind == 'liar':
        zeros(out, int(sys.argv[3]), b'small.bin', int(sys.argv[4]))
    elif kind == 'unconverted':
        unconverted(out)
    elif kind == 'deep':
        deep(out, int(sys.argv[3]))
    elif kind == 'through-link':
        through_link(out, sys.argv[3])
    elif kind == 'deep-tar':
        deep_tar(out, int(sys.argv[3]))
    elif kind == 'damaged':
        damaged(out, len(sys.argv) > 3)
    elif kind == 'declares':
        declares(out, int(sys.argv[3]))
    else:
        sys.exit(f'unknown kind {kind}')
