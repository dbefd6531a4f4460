#!/usr/bin/env python3
"""Every test of a build tree has a time limit: fails, naming them, when CTest lists a test
without a TIMEOUT, the GoogleTest cases listed at build time included.

    time_limits_check.py CTEST BUILD_DIR
"""
import json
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build], capture_output=True, text=True,
                         timeout=100)
if listing.returncode != 0:
    sys.exit("ctest could not list the tests: " + listing.stderr)
tests = json.loads(listing.stdout)["tests"]
if not tests:
    sys.exit("ctest lists no tests in " + build)
missing = [t["name"] for t in tests if not any(p["name"] == "TIMEOUT" for p in t.get("properties", []))]
if missing:
    sys.exit("tests without a time limit (TIMEOUT): " + ", ".join(missing))
print(f"{len(tests)} tests, each with a time limit")
