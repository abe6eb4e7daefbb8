#!/usr/bin/env python3
"""Lists what an independent reader finds in a workbook, one fact a line, for the export tests."""
import datetime
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
print("sheets", book.sheetnames)
print("freeze", sheet.freeze_panes)
print("filter", sheet.auto_filter.ref)
for letter, dim in sorted(sheet.column_dimensions.items()):
    print("width", letter, round(dim.width, 2))
for row in sheet.iter_rows():
    for cell in row:
        value = cell.value
        if value is None:
            continue
        kind = type(value).__name__
        if isinstance(value, datetime.datetime):
            value = value.isoformat()
        bold = " bold" if cell.font and cell.font.b else ""
        print(f"{cell.coordinate} {kind} {cell.number_format}{bold} {value!r}")
