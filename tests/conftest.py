import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The stand-in tree the built modules were put in (a sanitizer build has its own).
STANDIN = os.environ.get("OSTREL_STANDIN", os.path.join(ROOT, "standin"))
BUILD = os.environ.get("OSTREL_BUILD", os.path.join(ROOT, "build"))
for path in (STANDIN, os.path.join(BUILD, "probe")):
    if path not in sys.path:
        sys.path.insert(0, path)
