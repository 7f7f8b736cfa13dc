"""The harness's own checks, one folder for each ctest entry; they import the harness from
the folder above."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
