#!/usr/bin/env bash
# Boots a 4 MiB OVMF code image with SMM under QEMU (TCG, no KVM needed) into
# the UEFI Shell, which runs startup.nsh (by default: print the memory map
# with memmap on the serial port and power off with reset -s).
#   boot-ovmf.sh CODE_IMAGE OUT_PREFIX
# writes OUT_PREFIX.serial.log (the serial console), OUT_PREFIX.qemu.log
# (QEMU's log: every access no device answered, and what BOOT_QEMU_LOG adds)
# and OUT_PREFIX.debug.log (what the firmware wrote to the debug port 0x402).
# The boot ends after BOOT_TIMEOUT seconds (default 300) at the latest.
# Each boot starts from a fresh copy of the variable store. Optional:
#   BOOT_STARTUP   the Shell script to run, lines separated by \r\n
#   BOOT_QEMU_LOG  more of QEMU's log items (-d), e.g. int: each interrupt
#                  and SMM entry with the registers
#   BOOT_RAM_FILE  keep the guest's RAM in this file (it holds the RAM as the
#                  guest left it when QEMU ends)
#   BOOT_REBOOT=1  let a warm reset restart the guest instead of ending QEMU
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 CODE_IMAGE OUT_PREFIX" >&2
  exit 2
fi
code=$1
out=$2
vars_template=/usr/share/OVMF/OVMF_VARS_4M.fd
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The variable store is written during boot: each boot gets a fresh copy.
cp "$vars_template" "$work/vars.fd"
mkdir "$work/fat"
printf '%b' "${BOOT_STARTUP:-memmap\r\nreset -s\r\n}" > "$work/fat/startup.nsh"

memory=()
if [ -n "${BOOT_RAM_FILE:-}" ]; then
  memory=(-object memory-backend-file,id=ram,size=1G,mem-path="$BOOT_RAM_FILE",share=on
          -machine memory-backend=ram)
fi
reboot=(-no-reboot)
[ "${BOOT_REBOOT:-0}" = 1 ] && reboot=()

rm -f "$out.serial.log" "$out.qemu.log" "$out.debug.log"
timeout "${BOOT_TIMEOUT:-300}" qemu-system-x86_64 \
  -machine q35,smm=on,accel=tcg -m 1024 "${memory[@]}" \
  -global driver=cfi.pflash01,property=secure,value=on \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive file=fat:rw:"$work/fat",format=raw \
  -display none -net none "${reboot[@]}" \
  -chardev file,id=debugport,path="$out.debug.log" \
  -device isa-debugcon,iobase=0x402,chardev=debugport \
  -serial file:"$out.serial.log" \
  -d "guest_errors${BOOT_QEMU_LOG:+,$BOOT_QEMU_LOG}" -D "$out.qemu.log"
