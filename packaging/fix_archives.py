"""Rewrites the release archives so that the same files give the same bytes
on any machine: members in name order, owned by root, stamped with
SOURCE_DATE_EPOCH (the last commit's time), and the gzip stream with no name
and no time. CPack writes members in the order the build folder lists them.

Usage: fix_archives.py ARCHIVE...   (.tar.gz or .zip)"""

import gzip
import io
import os
import sys
import tarfile
import time
import zipfile

EPOCH = int(os.environ["SOURCE_DATE_EPOCH"])
ZIP_EARLIEST = 315532800  # 1980-01-01, the first time a zip can hold


def fixed_tar(path):
    members = []
    with tarfile.open(path, "r:gz") as archive:
        for member in archive.getmembers():
            data = archive.extractfile(member).read() if member.isfile() else None
            members.append((member, data))
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for member, data in sorted(members, key=lambda m: m[0].name):
            member.mtime = EPOCH
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            archive.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as f, gzip.GzipFile(filename="", mode="wb", fileobj=f,
                                              compresslevel=9, mtime=0) as packed:
        packed.write(out.getvalue())


def fixed_zip(path):
    with zipfile.ZipFile(path) as archive:
        members = [(info, archive.read(info)) for info in archive.infolist()]
    stamp = time.gmtime(max(EPOCH, ZIP_EARLIEST))[:6]
    with zipfile.ZipFile(path, "w") as archive:
        for info, data in sorted(members, key=lambda m: m[0].filename):
            fixed = zipfile.ZipInfo(info.filename, date_time=stamp)
            fixed.create_system = 3  # Unix, whatever made it
            fixed.external_attr = info.external_attr
            fixed.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(fixed, data, compresslevel=9)


for archive_path in sys.argv[1:]:
    if archive_path.endswith(".tar.gz"):
        fixed_tar(archive_path)
    elif archive_path.endswith(".zip"):
        fixed_zip(archive_path)
    else:
        sys.exit(f"fix_archives.py: not a .tar.gz or .zip: {archive_path}")
