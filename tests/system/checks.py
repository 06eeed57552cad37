"""How the system tests' Python checks report: each check prints "ok" or "FAIL" with what it
checked, and the test's status at the end says whether any failed. A failed check may name its
places (times in ms on the clicks' clock), so that a test can tell whether every failure lies
at a place it can explain (all_at)."""


class Checks:
    def __init__(self):
        self.failures = []
        self.places = []

    def __call__(self, ok, what, at=None):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)
            self.places.append(list(at) if at else None)
        return ok

    def all_at(self, near):
        """Whether every failed check named its places and each lies where near(ms) holds."""
        return bool(self.failures) and all(
            places is not None and all(near(t) for t in places) for places in self.places)

    def status(self, name):
        """Prints the verdict; the exit status for it."""
        print(f"{name}: {'passed' if not self.failures else 'FAILED'}")
        return 1 if self.failures else 0
