# Shared by the tools/ scripts (sourced, not run).

# Parallel jobs for builds and tests: DREV_JOBS, or the processors this process may use,
# at most 4.
drev_jobs() {
    local n=${DREV_JOBS:-}
    if [ -z "$n" ]; then
        n=$(nproc)
        ((n > 4)) && n=4
    fi
    echo "$n"
}

# drev_phase NAME COMMAND...: runs COMMAND; when DREV_TIMES names a file, appends
# "NAME <wall> <user> <sys>" (seconds; CPU time of COMMAND and its children) to it.
drev_phase() {
    local name=$1
    shift
    if [ -z "${DREV_TIMES:-}" ]; then
        "$@"
        return
    fi
    local TIMEFORMAT="$name %R %U %S" status=0
    { time "$@" 2>&3 || status=$?; } 3>&2 2>>"$DREV_TIMES"
    return $status
}
