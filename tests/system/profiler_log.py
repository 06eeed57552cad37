"""What PipeWire's profiler logged of one node's graph cycles: whether it missed any, and why.

pw-profiler writes a row for every cycle of the graph: four columns of the driver's (the first its
period, from its previous signal to this one, in microseconds), then eight of each follower's (its
node's id; the times it was signalled, woke and finished, counted from the driver's signal; its
wait; its run; its state when the driver began the next cycle; a 0). The nodes' names are read
from pw-dump's objects, saved while the node was there. A follower that had not finished when the
next cycle began missed that cycle: the sink played silence in place of its frames. Its state then tells why. Still "triggered", it had
not been woken in time, which the machine's scheduler decides (the thread waits at a real-time
priority, and nothing of the node runs before its wake). Still "awake" at the end of a cycle of its
due length, it was woken but had not finished its work, which is the node's own doing. Not so in a
cycle that began late (its period over 1.3 cycles, which the profiler logs as 1.4: the driver's own
thread was held up, and so were the nodes with it) or one cut short (the graph catching up after
such a stall): there the machine left it no fair chance. A cycle that was not completed in time can
be logged twice, the second row with a period of 0; it is counted once.
"""

import json
import os

TRIGGERED, AWAKE, FINISHED = 1, 2, 3
DRIVER_COLUMNS, FOLLOWER_COLUMNS = 4, 8


class NodeCycles:
    """One node's cycles while it played, from the first it finished to the last: how many, the
    ones it missed not woken in time or in a cycle the machine held up (late) and still running at
    the end of one of its due length (slow), and its longest run of a cycle it finished, in
    microseconds. Cycles before its first finished one (its stream starting) and after its last
    (its stream closing) are outside: the sink has nothing of it to play then. slow_spells counts
    the spells of missed cycles in a row with a slow one among them: a stall of the machine's in
    the middle of a render makes one, a fault of the node's that recurs makes one each time.
    cycles holds each cycle as "finished", "late" or "slow"."""

    def __init__(self, cycles, runs):
        finished = [i for i, c in enumerate(cycles) if c == "finished"]
        playing = cycles[finished[0]:finished[-1] + 1] if finished else []
        self.cycles = len(playing)
        self.late = playing.count("late")
        self.slow = playing.count("slow")
        spells = "".join(c[0] for c in playing).split("f")
        self.slow_spells = sum("s" in spell for spell in spells)
        self.longest_run = max(runs, default=0.0)

    @property
    def missed(self):
        return self.late + self.slow


def node_ids(objects_path, node):
    """The ids of the nodes named node among pw-dump's objects; none where they cannot be read."""
    try:
        with open(objects_path) as f:
            objects = json.load(f)
    except (OSError, ValueError):
        return set()
    return {str(o["id"]) for o in objects
            if isinstance(o, dict) and o.get("type") == "PipeWire:Interface:Node"
            and ((o.get("info") or {}).get("props") or {}).get("node.name") == node}


def load(log_path, objects_path, node):
    """The cycles of the follower named node (its id from pw-dump's objects), or None where the
    profiler logged none of it."""
    ids = node_ids(objects_path, node)
    if not ids or not os.path.exists(log_path):
        return None
    cycles, runs = [], []
    with open(log_path) as f:
        for line in f:
            columns = line.rstrip("\n").split("\t")
            if len(columns) < DRIVER_COLUMNS:
                continue
            period, nominal = float(columns[0]), float(columns[3])
            if period == 0.0:
                continue  # a cycle logged a second time
            for at in range(DRIVER_COLUMNS, len(columns) - FOLLOWER_COLUMNS + 1, FOLLOWER_COLUMNS):
                if columns[at].strip() not in ids:
                    continue
                if columns[at + 7].strip() != "0":
                    return None  # columns of another kind than these: nothing is known of it
                state = int(columns[at + 6])
                if state == FINISHED:
                    cycles.append("finished")
                    runs.append(float(columns[at + 5]))
                elif state == AWAKE and 0.9 * nominal <= period <= 1.3 * nominal:
                    cycles.append("slow")
                elif state in (TRIGGERED, AWAKE):
                    cycles.append("late")
    return NodeCycles(cycles, runs) if cycles else None
