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

# Compiler cache: drev_ccache sets DREV_CCACHE to the CMake arguments that compile through
# ccache, when it is installed and CCACHE_DISABLE is not set, and exports its settings.
# Paths under the checkout are hashed relative to it and the working directory is not
# hashed, so a clone in another folder hits the cache an earlier build filled. The tests'
# precompiled GoogleTest header is left out then: it records the absolute paths of the
# build, so no file that used it would hit from another folder (without it a cold build
# takes about 8 % more CPU time).
drev_ccache() {
    DREV_CCACHE=()
    if command -v ccache >/dev/null && [ -z "${CCACHE_DISABLE:-}" ]; then
        export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
        export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
        export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
        DREV_CCACHE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
                     -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON)
    fi
}

# drev_no_rebuild DIR [TARGET...]: a tree just built must have nothing left to build, so
# that the next build does nothing. Asks ninja what a second build of the targets (all by
# default) would run, without running it; when anything is left, prints ninja's reasons
# and fails.
drev_no_rebuild() {
    local dir=$1
    shift
    local plan
    plan=$(ninja -C "$dir" -n -d explain "$@" 2>&1) || { echo "$plan" >&2; return 1; }
    if ! grep -q '^ninja: no work to do\.$' <<<"$plan"; then
        echo "A second build of $dir would build again:" >&2
        grep -v '^ninja: Entering directory' <<<"$plan" | head -n 40 >&2
        return 1
    fi
}
