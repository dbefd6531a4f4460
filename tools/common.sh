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

# drev_no_service_outlives [--grace SECONDS] COMMAND...: runs COMMAND with a mark of its own
# (DREV_RUN_MARK) in the environment of every process it starts, then fails when a machine
# service (qv-machine) of this user that carries the mark still runs GRACE seconds
# (default 15: a service's 3 s linger after its last program, and the 10 s it gives its
# machine to stop) after COMMAND has ended. Each such service is named, with its runtime
# directory, and ended. Services of other runs and of the user's session do not carry the
# mark and are left alone. Fails too when COMMAND does, with its status.
drev_no_service_outlives() {
    local grace=15 mark status=0 left pid waited deadline
    if [ "${1:-}" = --grace ]; then
        grace=$2
        shift 2
    fi
    mark=$$-$(date +%s%N)-$RANDOM
    (
        export DREV_RUN_MARK=$mark
        "$@"
    ) || status=$?
    # The grace is counted on the clock, not in looks: a look through /proc takes a while.
    deadline=$(($(drev_now_us) + grace * 1000000))
    while [ -n "$(drev_marked_services "$mark")" ]; do
        (($(drev_now_us) >= deadline)) && break
        sleep 0.1
    done
    left=$(drev_marked_services "$mark")
    [ -z "$left" ] && return $status
    for pid in $left; do
        echo "FAILED: the machine service qv-machine $pid, started by this run, still runs ${grace} s after it" \
            "(runtime directory: $(drev_service_directory "$pid")); it is ended now" >&2
        drev_marked_service "$pid" "$mark" && kill "$pid" 2>/dev/null
    done
    # One that does not end at its signal within its bound is killed.
    for ((waited = 0; waited < 150; waited++)); do
        [ -z "$(drev_marked_services "$mark")" ] && break
        sleep 0.1
    done
    for pid in $(drev_marked_services "$mark"); do kill -KILL "$pid" 2>/dev/null; done
    return 1
}

# drev_now_us: the wall clock in microseconds. EPOCHREALTIME separates the fraction with
# the locale's decimal mark ("1797447734,058344" under de_DE), so only its digits are kept.
drev_now_us() {
    echo "${EPOCHREALTIME//[!0-9]/}"
}

# drev_marked_service PID MARK: true when PID is a machine service of this user whose
# environment carries DREV_RUN_MARK=MARK. An ended one (a zombie) shows no environment.
drev_marked_service() {
    local proc=/proc/$1 comm env
    [ -O "$proc" ] || return 1
    read -r comm 2>/dev/null <"$proc/comm" && [ "$comm" = qv-machine ] || return 1
    env=$(tr '\0' '\n' 2>/dev/null <"$proc/environ") || return 1
    grep -qxF "DREV_RUN_MARK=$2" <<<"$env"
}

# drev_marked_services MARK: the process ids of the machine services that carry MARK.
drev_marked_services() {
    local proc
    for proc in /proc/[0-9]*; do
        if drev_marked_service "${proc#/proc/}" "$1"; then echo "${proc#/proc/}"; fi
    done
}

# drev_service_directory PID: the runtime directory a machine service was started for.
drev_service_directory() {
    local env dir
    env=$(tr '\0' '\n' 2>/dev/null <"/proc/$1/environ") || true
    dir=$(sed -n 's/^QV_RUNTIME_DIR=//p' <<<"$env")
    [ -n "$dir" ] || dir=$(sed -n 's/^XDG_RUNTIME_DIR=\(.*\)/\1\/quorvane/p' <<<"$env")
    echo "${dir:-/tmp/quorvane-$(id -u)}"
}
