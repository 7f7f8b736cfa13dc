"""The one way the packaging checks say what they found."""


def report(results):
    """results: (ok, what) pairs; prints each and gives the exit status."""
    for ok, what in results:
        print(("ok    " if ok else "FAIL  ") + what)
    return 0 if all(ok for ok, _ in results) else 1
