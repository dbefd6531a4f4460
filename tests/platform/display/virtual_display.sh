# Sourced by the on-screen tests, after they define `work` (their scratch directory) and
# `skip` (ends the test as skipped, saying why): starts Xvfb on a free display and exports
# DISPLAY. Processes the test starts go into `pids`; each is ended by its own process id when
# the test exits, and then the machine service of the test's runtime directory, which the
# test's explorer (`explorer`, beside the service program) started.
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
pids=()
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    local machine=${explorer:+$(dirname "$explorer")/qv-machine}
    if [ -n "$machine" ] && [ -x "$machine" ]; then "$machine" --stop >/dev/null; fi
}
trap finish EXIT
# Xvfb picks a free display and writes its number when it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=("$!")
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "${pids[0]}" 2>/dev/null || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
    sleep 0.1
done
[ -s "$work/display" ] || skip "Xvfb gave no display within 10 s"
export DISPLAY=":$(head -n 1 "$work/display")"
