#!/usr/bin/env bash
# Boots a 4 MiB OVMF code image with SMM under QEMU (TCG, no KVM needed) into
# the UEFI Shell, which prints the memory map (memmap) on the serial port and
# powers off (reset -s).
#   boot-ovmf.sh CODE_IMAGE OUT_PREFIX
# writes OUT_PREFIX.serial.log (the serial console) and OUT_PREFIX.qemu.log
# (QEMU's guest-error log: every access no device answered). The boot ends
# after BOOT_TIMEOUT seconds (default 300) at the latest.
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
printf 'memmap\r\nreset -s\r\n' > "$work/fat/startup.nsh"

rm -f "$out.serial.log" "$out.qemu.log"
timeout "${BOOT_TIMEOUT:-300}" qemu-system-x86_64 \
  -machine q35,smm=on,accel=tcg -m 1024 \
  -global driver=cfi.pflash01,property=secure,value=on \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive file=fat:rw:"$work/fat",format=raw \
  -display none -net none -no-reboot \
  -serial file:"$out.serial.log" \
  -d guest_errors -D "$out.qemu.log"
