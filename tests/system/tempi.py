"""The program's seven tempos, read from its own table (core/tempo_table.h), top row first."""

import os
import re

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core",
                     "tempo_table.h")


def _rows():
    with open(TABLE, encoding="utf-8") as f:
        rows = re.findall(r"\{\s*\d+,\s*(\d+),\s*ms\{(\d+)\}", f.read())
    if len(rows) != 7:
        raise RuntimeError(f"{TABLE}: {len(rows)} tempo rows read, not 7")
    return [(int(tempo), int(period)) for tempo, period in rows]


TEMPI = [tempo for tempo, _ in _rows()]
PERIODS_MS = [period for _, period in _rows()]
