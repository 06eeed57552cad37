"""The sound tests' timeline: when a recording began (RAW.start, milliseconds of the wall clock,
written as the recorder starts) and the events log's named times (lines "NAME MS"), both read
here once for every check."""


def started_ms(raw):
    """When the recording RAW began, in ms of the wall clock."""
    with open(raw + ".start") as f:
        return int(f.read())


def events_ms(path, since=0):
    """The events log's times by name, in ms after @p since (the wall clock's own when 0)."""
    with open(path) as f:
        return {name: int(ms) - since for name, ms in (line.split() for line in f if line.strip())}


def events_in(raw, path):
    """The events log's times by name, in ms after the recording RAW began."""
    return events_ms(path, started_ms(raw))
