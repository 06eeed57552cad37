"""How the system tests' Python checks report: each check prints "ok" or "FAIL" with what it
checked, and the test's status at the end says whether any failed."""


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)
        return ok

    def status(self, name):
        """Prints the verdict; the exit status for it."""
        print(f"{name}: {'passed' if not self.failures else 'FAILED'}")
        return 1 if self.failures else 0
