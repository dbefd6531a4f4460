#!/usr/bin/env bash
# Five qv-register runs at once on one saved registry, as installations and first starts
# may run, in ROUNDS rounds for each kind of lock beside the registry:
#   register_at_once_test.sh QV_REGISTER REGISTRY_PROBE WORK_DIR ROUNDS
# Every run's module is in the saved registry afterwards (a sixth program reads it), or the
# run exited non-zero and said why on standard error, never "registered". With a regular
# lock every run registers its module; with a folder in the lock's place no run saves
# anything (there is no lock to save under), and each says so.
set -uo pipefail
register=$1 probe=$2 work=$3 rounds=$4
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
modules=(KqControls QVMotionInitControls QVMCInteractive.kxx QVMCCalibration.kxx KqControls)
records='HKLM\Software\Quorvane\Kexarium\Modules'
unset QV_REGISTRY
export QV_MACHINE_HOST=process

for kind in "a regular file" "a folder"; do
    for round in $(seq "$rounds"); do
        dir=$work/round
        rm -rf "$dir"
        mkdir -p "$dir/data" "$dir/runtime"
        export QV_DATA_DIR=$dir/data QV_RUNTIME_DIR=$dir/runtime
        [ "$kind" = "a folder" ] && mkdir "$dir/data/registry.qvreg.lock"
        pids=()
        for i in "${!modules[@]}"; do
            timeout 60 "$register" "${modules[$i]}" >"$dir/out.$i" 2>"$dir/err.$i" &
            pids+=($!)
        done
        codes=()
        for i in "${!modules[@]}"; do
            wait "${pids[$i]}"
            codes+=($?)
        done
        where="lock as $kind, round $round"
        for i in "${!modules[@]}"; do
            module=${modules[$i]} code=${codes[$i]}
            said=$(cat "$dir/out.$i" "$dir/err.$i")
            if [ "$code" = 0 ]; then
                grep -q "registered\|listed in the catalogue" "$dir/out.$i" || fail "$where: $module exited 0 without a word: $said"
                "$probe" value "$records" "$module" >/dev/null 2>&1 ||
                    fail "$where: $module said it was registered and is not in the saved registry: $said"
            else
                [ "$code" = 1 ] || fail "$where: $module ended with $code: $said"
                grep -q "registered\|listed in the catalogue" "$dir/out.$i" &&
                    fail "$where: $module said it was registered and exited $code: $said"
                grep -q "cannot be saved in the registry $dir/data/registry.qvreg" "$dir/err.$i" ||
                    fail "$where: $module did not say that it cannot be saved: $said"
                grep -q "registry.qvreg cannot be written (its lock $dir/data/registry.qvreg.lock is not a regular file)" \
                    "$dir/err.$i" || fail "$where: $module did not say why: $said"
            fi
            if [ "$kind" = "a folder" ]; then
                [ "$code" = 1 ] || fail "$where: $module was saved without the lock: $said"
            else
                [ "$code" = 0 ] || fail "$where: $module failed beside a regular lock: $said"
            fi
        done
        if [ "$kind" = "a folder" ] && [ -e "$dir/data/registry.qvreg" ]; then
            fail "$where: the registry was saved without its lock"
        fi
    done
done

# A saved registry that cannot be used at all (a named pipe or a folder in its place, a
# corrupt file) leaves the registry in memory: a registration there is lost at exit, so the
# run fails and says so, never "registered".
for kind in "a named pipe" "a folder" "a corrupt file"; do
    dir=$work/unusable
    rm -rf "$dir"
    mkdir -p "$dir/data" "$dir/runtime"
    export QV_DATA_DIR=$dir/data QV_RUNTIME_DIR=$dir/runtime
    case $kind in
    "a named pipe") mkfifo "$dir/data/registry.qvreg" ;;
    "a folder") mkdir "$dir/data/registry.qvreg" ;;
    *) echo "not a registry" >"$dir/data/registry.qvreg" ;;
    esac
    timeout 60 "$register" KqControls >"$dir/out" 2>"$dir/err"
    code=$?
    said=$(cat "$dir/out" "$dir/err")
    [ "$code" = 1 ] || fail "registry as $kind: qv-register ended with $code: $said"
    grep -q "registered" "$dir/out" && fail "registry as $kind: qv-register said registered: $said"
    grep -q "KqControls cannot be saved in the registry $dir/data/registry.qvreg" "$dir/err" ||
        fail "registry as $kind: qv-register did not say that it cannot be saved: $said"
    grep -q "cannot be used; it stays in memory" "$dir/err" || fail "registry as $kind: no word of why: $said"
done
# A lock another program holds (stopped in a debugger or by Ctrl+Z during its save) is waited
# on for a bounded time: qv-register ends within 10 s, exits 1 and names the lock and its
# holder. A link at the lock that leads nowhere is not followed: nothing is made at its target.
for kind in "held by another program" "a link that leads nowhere"; do
    dir=$work/lock
    rm -rf "$dir"
    mkdir -p "$dir/data" "$dir/runtime"
    export QV_DATA_DIR=$dir/data QV_RUNTIME_DIR=$dir/runtime
    lock=$dir/data/registry.qvreg.lock holder=
    if [ "$kind" = "a link that leads nowhere" ]; then
        ln -s "$dir/elsewhere" "$lock"
        why="its lock $lock is a symbolic link"
    else
        flock "$lock" sleep 300 </dev/null >/dev/null 2>&1 &
        holder=$!
        for _ in $(seq 50); do flock -n "$lock" true || break; sleep 0.1; done
        why="its lock $lock is held by another program ("
    fi
    start=$SECONDS
    timeout 60 "$register" "${modules[@]:0:4}" >"$dir/out" 2>"$dir/err"
    code=$? took=$((SECONDS - start))
    [ -n "$holder" ] && pkill -P "$holder" sleep
    said=$(cat "$dir/out" "$dir/err")
    [ "$code" = 1 ] || fail "lock $kind: qv-register ended with $code: $said"
    ((took < 10)) || fail "lock $kind: qv-register took $took s: $said"
    grep -q "registered" "$dir/out" && fail "lock $kind: qv-register said registered: $said"
    grep -qF "$why" "$dir/err" || fail "lock $kind: qv-register did not say \"$why\": $said"
    [ -e "$dir/elsewhere" ] && fail "lock $kind: a file was made at the link's target"
    [ -e "$dir/data/registry.qvreg" ] && fail "lock $kind: the registry was saved without its lock"
done
rm -rf "$work"
echo "five qv-register runs at once: every module saved or its failure said, in every round;" \
    "a registry that cannot be used, a held lock or a link at the lock fails the registration, said"
