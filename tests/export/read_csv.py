#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads a CSV file as a spreadsheet set to a locale would: split by that locale's list
separator, a cell made of digits with that locale's decimal mark (and an optional exponent) is a
number, anything else is text. Prints one line per row, cells joined by " | ": numbers as
"=<value>" (Python's repr of the float), texts as they are. A leading UTF-8 byte order mark is
taken off as spreadsheets do; "bom" or "nobom" is printed first."""
import csv
import re
import sys

path, separator, mark = sys.argv[1], sys.argv[2], sys.argv[3]
if separator == "tab":
    separator = "\t"
with open(path, "rb") as f:
    data = f.read()
print("bom" if data.startswith(b"\xef\xbb\xbf") else "nobom")
text = data.decode("utf-8-sig")
number = re.compile(r"^[+-]?\d+(" + re.escape(mark) + r"\d+)?([eE][+-]?\d+)?$")
for row in csv.reader(text.splitlines(keepends=True), delimiter=separator):
    cells = []
    for cell in row:
        if number.match(cell):
            cells.append("=" + repr(float(cell.replace(mark, "."))))
        else:
            cells.append(cell)
    print(" | ".join(cells))
