#!/usr/bin/env python3
"""Prints the names in a ZIP file as Python's zipfile reads them, one a line."""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        archive.read(info)
        print(info.filename)
