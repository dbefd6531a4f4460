#!/usr/bin/env bash
# The explorer started as tools/run-main.sh starts it (--register, pictures of a page as
# without a display) over a saved registry that cannot take its registrations: a named pipe
# in the file's place, a lock another program holds, a link at the lock that leads nowhere.
# Each time it registers its modules for the run, says so once with why, writes the page,
# and ends with 0 within the time a held lock is waited on; nothing is made at the link's
# target. Over a sound registry a second --register says nothing of modules it renews.
#   explorer_unsaved_registry_test.sh QV_EXPLORER WORK_DIR
set -uo pipefail
explorer=$1 work=$2
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
unset QV_REGISTRY QV_MACHINE DISPLAY WAYLAND_DISPLAY
export QV_MACHINE_HOST=process
page="Board 1/Motion Controller 1/Interactive/Axis 1"

run() {  # run NAME: the explorer into $dir/NAME; sets code, out, err, took
    local start=$SECONDS
    timeout 120 "$explorer" --register --initialize --select "$page" --png "$dir/$1" --all \
        >"$dir/$1.out" 2>"$dir/$1.err"
    code=$? took=$((SECONDS - start))
    out=$(cat "$dir/$1.out") err=$(cat "$dir/$1.err")
}

for kind in "a named pipe" "a held lock" "a link at the lock"; do
    dir=$work/$kind
    rm -rf "$dir"
    mkdir -p "$dir/data" "$dir/runtime"
    export QV_DATA_DIR=$dir/data QV_RUNTIME_DIR=$dir/runtime
    holder=
    case $kind in
    "a named pipe") mkfifo "$dir/data/registry.qvreg" ;;
    "a held lock")
        lock=$dir/data/registry.qvreg.lock
        flock "$lock" sleep 300 </dev/null >/dev/null 2>&1 &
        holder=$!
        for _ in $(seq 50); do flock -n "$lock" true || break; sleep 0.1; done
        ;;
    "a link at the lock") ln -s "$dir/elsewhere" "$dir/data/registry.qvreg.lock" ;;
    esac
    run pictures
    [ -n "$holder" ] && pkill -P "$holder" sleep 2>/dev/null
    said="$err"$'\n'"$out"
    [ "$code" = 0 ] || fail "$kind: the explorer ended with $code: $said"
    ((took < 60)) || fail "$kind: the explorer took $took s"
    [[ "$out" == *"Axis 1 [Main]: "* ]] && [ -n "$(ls "$dir/pictures"/*.png 2>/dev/null)" ] ||
        fail "$kind: the page was not written: $said"
    n=$(grep -c "registered for this run only" <<<"$err")
    [ "$n" = 1 ] || fail "$kind: \"registered for this run only\" said $n times: $said"
    grep -q "QVMCInteractive.kxx, QVMCCalibration.kxx registered for this run only: the registry $dir/data/registry.qvreg" \
        <<<"$err" || fail "$kind: the modules or the registry are not named: $said"
    grep -q "not registered" <<<"$err" && fail "$kind: a module it registered is said not registered: $said"
    case $kind in
    "a held lock")
        grep -q "its lock $dir/data/registry.qvreg.lock is held by another program (" <<<"$err" ||
            fail "$kind: the lock and its holder are not named: $said"
        ;;
    "a link at the lock")
        [ -e "$dir/elsewhere" ] && fail "$kind: a file was made at the link's target"
        [ -L "$dir/data/registry.qvreg.lock" ] || fail "$kind: the link was not left in place"
        grep -q "its lock $dir/data/registry.qvreg.lock is a symbolic link" <<<"$err" ||
            fail "$kind: the link is not named: $said"
        ;;
    esac
done

# A sound registry: the first --register records the modules, the second renews them quietly.
dir=$work/sound
rm -rf "$dir"
mkdir -p "$dir/data" "$dir/runtime"
export QV_DATA_DIR=$dir/data QV_RUNTIME_DIR=$dir/runtime
run first
[ "$code" = 0 ] || fail "a sound registry: the explorer ended with $code: $err"
grep -q "registered QVMCCalibration.kxx" <<<"$err" || fail "a sound registry: the first start did not say: $err"
run second
[ "$code" = 0 ] || fail "a sound registry, again: the explorer ended with $code: $err"
grep -q "registered" <<<"$err" && fail "a sound registry, again: said what it only renewed: $err"
rm -rf "$work"
echo "the explorer registers for its run and says so once over a registry that cannot take it"
