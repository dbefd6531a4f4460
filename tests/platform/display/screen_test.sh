# Sourced first by the on-screen tests: `fail` ends the test with a failure, `skip` ends it as
# skipped (77), each saying why.
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
skip() {
    echo "skipped: $* (the on-screen test needs a virtual X server)"
    exit 77
}
