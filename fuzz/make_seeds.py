#!/usr/bin/env python3
"""Cuts small fuzz seeds out of the fixture images (made by mkfs.vfat, mkfs.exfat, mkntfs and
sfdisk/sgdisk through tests/fixtures/make-fixtures.sh). Usage:
    fuzz/make_seeds.py UNPACKED_FIXTURE_DIR
writes fuzz/seeds/<target>/<name>. The seeds are committed; run again when the fixtures change.
Layouts follow the fuzz targets' own (see the comment at the top of each fuzz_*.cpp)."""
import os
import re
import sys

S = 512
here = os.path.dirname(os.path.abspath(__file__))
fixtures = sys.argv[1]


def image(name):
    with open(os.path.join(fixtures, name), 'rb') as f:
        return f.read()


def sectors(data, first, count):
    return data[first * S:(first + count) * S]


def write(target, name, data):
    folder = os.path.join(here, 'seeds', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def config_sector(byte):
    return bytes([byte]) + bytes(S - 1)


# FAT32 fixture: 1 sector per cluster, FAT at 32 (630 sectors), cluster 2 at sector 1292. The
# fuzz layout puts cluster c at sector 2 + c, so fixture clusters 2..65 keep their numbers.
fat32 = image('fat32-hard.img')
write('fuzz_fat_directory', 'fat32-hard-root',
      config_sector(0x00) + sectors(fat32, 32, 1) + bytes(2 * S) + sectors(fat32, 1292, 64))
# FAT16 fixture: 4 sectors per cluster, FAT at 4, root at 196 (32 sectors), cluster 2 at 228. The
# fuzz layout: root in sectors 2-9, cluster c at sector 2 + 4c.
fat16 = image('fat16-superfloppy.img')
write('fuzz_fat_directory', 'fat16-root',
      config_sector(0x82) + sectors(fat16, 4, 1) + sectors(fat16, 196, 8) + sectors(fat16, 228, 64))
# Directory sectors as a scan meets them (long names, deleted entries).
fat32r = image('deep-fat32-reformat.img')
starts = [m.start() // S for m in re.finditer(rb'\.          \x10', fat32r) if m.start() % S == 0][:2]
for n, first in enumerate(starts):
    write('fuzz_fat_directory', f'deep-fat32-directory-{n}', config_sector(0x00) + sectors(fat32r, first, 8))


# exFAT fixture: 8 sectors per cluster, FAT at 2048, heap at 4096, root cluster 5. The fuzz layout
# (FAT at 1, cluster c at 2 + 8 (c − 2), root cluster 2) gets the root in cluster 2 and the
# fixture's clusters 6..17 at their own numbers.
exfat = image('exfat-hard.img')


def exfat_cluster(c):
    return sectors(exfat, 4096 + (c - 2) * 8, 8)


heap = exfat_cluster(5) + bytes(3 * S * 8) + b''.join(exfat_cluster(c) for c in range(6, 18))
write('fuzz_exfat_directory', 'exfat-hard-root', config_sector(0x83) + sectors(exfat, 2048, 1) + heap)
write('fuzz_exfat_directory', 'exfat-hard-root-only', config_sector(0x03) + sectors(exfat, 2048, 1) + exfat_cluster(5))
deep_exfat = image('deep-exfat-noboot.img')
for m in re.finditer(rb'\x85[\x02-\x12]', deep_exfat):
    if m.start() % 32 == 0:
        first = m.start() // S
        write('fuzz_exfat_directory', 'deep-exfat-entry-sets',
              config_sector(0x00) + bytes(S) + sectors(deep_exfat, first, 8))
        break

# NTFS index records (4 KiB) of the live volume and of the one without boot sectors.
ntfs = image('ntfs-hard.img')
for n, m in enumerate([m for m in re.finditer(rb'INDX', ntfs) if m.start() % S == 0][:3]):
    write('fuzz_ntfs_index', f'ntfs-hard-index-{n}', sectors(ntfs, m.start() // S, 8))
deep_ntfs = image('deep-ntfs-noboot.img')
for m in re.finditer(rb'INDX', deep_ntfs):
    if m.start() % S == 0:
        write('fuzz_ntfs_index', 'deep-ntfs-index', sectors(deep_ntfs, m.start() // S, 8))
        break

# Compressed units of the compressed NTFS volume (4 KiB clusters, 64 KiB units): clusters that
# begin with a compressed LZNT1 chunk header, with the clusters after them. The first byte picks
# the 64 KiB unit size in the fuzz target.
packed = image('ntfs-compressed.img')
units = [c for c in range(len(packed) // 4096)
         if packed[c * 4096 + 1] & 0xF0 == 0xB0 and packed[c * 4096] | packed[c * 4096 + 1] & 0x0F][:3]
for n, c in enumerate(units):
    write('fuzz_lznt1', f'ntfs-compressed-unit-{n}', bytes([3]) + packed[c * 4096:(c + 4) * 4096])

# Volume starts (boot sectors and their backups) and partition tables.
write('fuzz_boot_sector', 'fat32-boot', sectors(fat32, 0, 16))
write('fuzz_boot_sector', 'fat16-boot', sectors(fat16, 0, 4))
write('fuzz_boot_sector', 'exfat-boot', sectors(exfat, 0, 24))
write('fuzz_boot_sector', 'ntfs-boot', sectors(ntfs, 0, 16))
gpt = image('gpt-mixed.img')
write('fuzz_partition_table', 'gpt-mixed-head', sectors(gpt, 0, 34))
mbr = image('mbr-extended.img')
write('fuzz_partition_table', 'mbr-extended-head', sectors(mbr, 0, 1))

# Signature definition files as shipped.
data = os.path.join(here, '..', 'data')
for name in ('KVQSigAdv.dll', 'KVQExt2.dll'):
    with open(os.path.join(data, name), 'rb') as f:
        write('fuzz_definitions', name, f.read())


# Carving end rules: the small files of the trailing-data carving fixture, each behind the byte
# that picks its rule (the order of EndRule, from 1) and a 0 (no cut).
import json  # noqa: E402
rules = {'jpg': 1, 'png': 2, 'gif': 3, 'bmp': 4, 'tif': 5, 'webp': 6, 'avi': 6, 'wav': 6,
         'mp4': 7, 'mov': 7, '3gp': 7, 'm4a': 7, 'heic': 7, 'avif': 7, 'mkv': 8, 'webm': 8,
         'mp3': 9, 'pdf': 10, 'zip': 11, 'docx': 11, 'odt': 11, 'epub': 11, 'sqlite': 12,
         'psd': 13, 'ivf': 14, 'wma': 15, 'wmv': 15, 'ogg': 16, 'ogv': 16, 'opus': 16, 'flv': 17,
         'aiff': 18, 'mid': 19, 'tar': 20, 'jp2': 21, 'voc': 22, 'mpg': 23, 'xml': 24, 'rtf': 25,
         'pem': 26, 'ics': 27, 'vcf': 28, 'bz2': 29, 'zst': 30, 'xz': 31, 'rm': 32, 'y4m': 33,
         'au': 34, 'gz': 35, 'f4v': 7}
for fixture in ('carving-trailing', 'carving'):
    carved = image(fixture + '.img')
    with open(os.path.join(fixtures, fixture + '.carving.json')) as f:
        placed = json.load(f)['files']
    for item in placed:
        if item['type'] in rules and item['size'] <= 32768:
            start = item['sector'] * S
            write('fuzz_file_ends', '%s-%d' % (item['type'], item['sector']),
                  bytes([rules[item['type']] - 1, 0]) + carved[start:start + item['size'] + 64])
