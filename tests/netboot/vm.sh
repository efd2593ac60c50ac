# shellcheck shell=bash
# Virtual PCs under QEMU, for the netboot and golden tests (sourced): the
# choice of KVM or the emulator, a PC started with a time bound, the wait
# for it to switch itself off, and the firmware of a BIOS or a UEFI PC.
# The caller sets $work and the array vm_pids (which its clean-up ends)
# before it starts a PC.

declare -A vm_deadline=()
vm_ovmf=/usr/share/ovmf/OVMF.fd

# vm_start SERIAL LOG SECONDS COMMAND...: runs COMMAND (qemu-system-x86_64
# with the PC's own options, also behind ip netns exec) under $accel with
# what every PC has: 512 MiB, one processor, no screen, no reboot, its serial
# console into SERIAL and QEMU's own messages into LOG. Its pid in vm_pid
# (and vm_pids), its bound in vm_deadline.
vm_start() {
    local serial="$1" log="$2" secs="$3"
    shift 3
    : >"$serial"
    "$@" -accel "$accel" -m 512 -smp 1 -display none -monitor none -no-reboot \
        -serial "file:$serial" </dev/null >"$log" 2>&1 &
    vm_pid=$!
    vm_pids+=("$vm_pid")
    vm_deadline[$vm_pid]=$((SECONDS + secs))
}

# vm_wait PID: its exit status (0 when the PC switched itself off), or 124
# when it outlived its bound (and is now ended).
vm_wait() {
    local pid="$1"
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$SECONDS" -ge "${vm_deadline[$pid]}" ]; then
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            return 124
        fi
        # A process that has ended but is not yet reaped still answers kill -0.
        [[ "$(ps -o stat= -p "$pid" 2>/dev/null)" != Z* ]] || break
        sleep 0.5
    done
    wait "$pid"
}

# vm_stop PID: the PC ended at once, and no longer one the clean-up ends.
vm_stop() {
    local pid="$1" p kept=()
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for p in "${vm_pids[@]}"; do
        [ "$p" = "$pid" ] || kept+=("$p")
    done
    vm_pids=("${kept[@]}")
}

# vm_choose_accel TEXT QEMU-OPTIONS...: sets accel to $OBRIX_QEMU_ACCEL, or
# to kvm where /dev/kvm opens and a PC of these options really runs under it
# (prints TEXT on its serial console within 8 s: a nested host may take the
# device and never run the guest), or else to tcg, the emulator.
vm_choose_accel() {
    local text="$1" n=0
    shift
    accel="${OBRIX_QEMU_ACCEL:-}"
    [ -z "$accel" ] || return 0
    accel=tcg
    [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 0
    accel=kvm
    vm_start "$work/probe.serial" /dev/null 10 qemu-system-x86_64 "$@"
    while [ $n -lt 16 ] && ! grep -aq -- "$text" "$work/probe.serial"; do
        sleep 0.5
        n=$((n + 1))
    done
    grep -aq -- "$text" "$work/probe.serial" || accel=tcg
    vm_stop "$vm_pid"
}

# vm_firmware bios|uefi: QEMU's options for that firmware (SeaBIOS, QEMU's
# own, or OVMF), in the array vm_fw.
vm_firmware() {
    vm_fw=()
    [ "$1" = bios ] || vm_fw=(-bios "$vm_ovmf")
}
