import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The staging tree of the build: the stand-ins with the built modules in the
# host package (a sanitizer build has its own).
STANDIN = os.environ.get("OSTREL_STANDIN", os.path.join(ROOT, "build", "stage"))
BUILD = os.environ.get("OSTREL_BUILD", os.path.join(ROOT, "build"))
for path in (STANDIN, os.path.join(BUILD, "probe")):
    if path not in sys.path:
        sys.path.insert(0, path)


# Checks that measure something keep their figures with their reports, as
# user properties under this key; the run ends with a summary of them.
FIGURES = "hardening figures"
_figures = []


def pytest_runtest_logreport(report):
    if report.when == "call":
        lines = [text for key, text in report.user_properties if key == FIGURES]
        if lines:
            _figures.append((report.nodeid, lines))


def pytest_terminal_summary(terminalreporter):
    if not _figures:
        return
    terminalreporter.section(FIGURES)
    for nodeid, lines in sorted(_figures):
        terminalreporter.write_line(nodeid)
        for line in lines:
            terminalreporter.write_line("    " + line)
