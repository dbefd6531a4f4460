#!/usr/bin/env bash
# Prints where CI's time goes: configure, build and tests of each build directory in wall
# and CPU time (user + system), and the test time of each CTest label.
#
#   tools/ci-times.sh              clones the committed tree into a fresh directory, runs
#                                  .ci/run there without ccache, then prints the figures
#   tools/ci-times.sh DIR          the same in DIR (which must not exist)
#   tools/ci-times.sh --report DIR prints the figures of a run already made in DIR
#
# Pin CI to some processors with taskset: taskset -c 0,1 bash tools/ci-times.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

report() {
    local dir=$1
    python3 - "$dir" <<'PY'
import os, re, sys
d = sys.argv[1]
rows = []
for line in open(os.path.join(d, "ci-times.txt")):
    name, wall, user, sys_ = line.rsplit(None, 3)
    # bash's time writes the locale's decimal mark: "12,5" under de_DE.
    num = lambda text: float(text.replace(",", "."))
    rows.append((name, num(wall), num(user) + num(sys_)))
total_wall = sum(r[1] for r in rows)
total_cpu = sum(r[2] for r in rows)
print(f"{'phase':32} {'wall s':>9} {'cpu s':>9} {'cpu %':>6}")
for name, wall, cpu in rows:
    print(f"{name:32} {wall:9.1f} {cpu:9.1f} {100 * cpu / max(total_cpu, 1e-9):6.1f}")
print(f"{'total':32} {total_wall:9.1f} {total_cpu:9.1f}   ({total_wall / 60:.1f} min wall, {total_cpu / 60:.1f} CPU-min)")
# Each build directory's test run: ctest's time per label (seconds of test processes).
for name, _, _ in rows:
    if not name.endswith(" test"):
        continue
    build = name[: -len(" test")]
    log = os.path.join(d, build, "ctest.log")
    if not os.path.exists(log):
        continue
    text = open(log, errors="replace").read()
    m = re.search(r"Label Time Summary:\n((?:.+\n)+?)\n", text)
    if not m:
        continue
    print(f"\n{build}: test time by label (sum over tests)")
    for entry in m.group(1).splitlines():
        label, rest = entry.split("=", 1)
        print(f"  {label.strip():20} {rest.strip()}")
    slow = re.findall(r"Test +#\d+: (\S+) \.+\s+Passed\s+([\d.]+) sec", text)
    slow.sort(key=lambda t: -float(t[1]))
    if slow:
        print(f"  slowest: " + ", ".join(f"{n} {float(s):.1f}s" for n, s in slow[:5]))
PY
}

if [ "${1:-}" = --report ]; then
    report "$2"
    exit 0
fi
dir=${1:-$(mktemp -d /tmp/ci-times.XXXXXX)/tree}
git clone -q "$repo" "$dir"
: >"$dir/ci-times.txt"
status=0
(cd "$dir" && CCACHE_DISABLE=1 DREV_TIMES="$dir/ci-times.txt" bash .ci/run >"$dir/ci.log" 2>&1) || status=$?
echo "CI in $dir: exit status $status (log: $dir/ci.log)"
report "$dir"
exit $status
