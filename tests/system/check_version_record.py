"""Checks a Windows executable's version record: 1.0.0.0 as numbers, "1.00" as the file's and the
product's version texts (what Explorer shows in the file's properties).
    check_version_record.py EXE
"""

import re
import struct
import sys

from checks import Checks

data = open(sys.argv[1], "rb").read()
check = Checks()
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
if check(fixed > 0, "a fixed version info"):
    numbers = struct.unpack_from("<4I", data, fixed + 8)
    check(numbers == (1 << 16, 0, 1 << 16, 0), f"file and product version 1.0.0.0: {numbers}")
for key in ("FileVersion", "ProductVersion"):
    # A String entry: its key in UTF-16, padded to 32 bits, then its value.
    pattern = (key + "\0").encode("utf-16-le") + b"(?:\0\0)?" + "1.00\0".encode("utf-16-le")
    check(re.search(pattern, data) is not None, f'{key} "1.00"')
sys.exit(check.status("version record"))
