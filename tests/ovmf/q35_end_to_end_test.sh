#!/usr/bin/env bash
# The whole driver in a real firmware: Debian's OVMF for q35 (SMM build) with
# the q35 board support (tests-only PEIM and SMM child dispatcher) and the
# driver's shipped firmware file, dependency expression and all, booted
# under QEMU beside the stock image and the image with the PEIM alone.
#   q35_end_to_end_test.sh FWINSERT STOCK_IMAGE PEIM_FFS DISPATCH_FFS DRIVER_FFS WORK_DIR [LEAVE_OUT]
# LEAVE_OUT (peim or driver) leaves that file out of the full boot, to show
# that the checks then fail.
#
# Every boot runs on a fresh variable store and may warm-reset. What is
# checked:
# - stock + PEIM: the PEIM prints OVMF's two SMRAM descriptors on the debug
#   port, once (no reset), and the memory map's ACPI_NVS is the stock one.
# - stock + PEIM + dispatcher + driver, the Shell running two software SMIs
#   (mm B2 A0 / A1 writes APM_CNT), memmap and reset -s:
#   * at most one warm reset (OVMF's memory-type bins grow once), then the
#     Shell; the PEIM prints once per boot, which counts them;
#   * the driver ran: its reads of the power-management controller at
#     0x600FA000 and 0x600FA040, which no q35 device answers, are logged;
#   * the mailbox, read back from the guest's RAM (a file): at the last
#     SMRAM region's base + 0xFF4, a page-aligned address below 4 GiB, the
#     size 0x00A00000 and the memory total (q35 with 1 GiB: all of it below
#     4 GiB, system memory up to TSEG, so the total is TSEG's base);
#   * the 10 MiB at that address are zero and lie inside one ACPI_NVS range
#     of the last boot's map, and ACPI_NVS has grown by at least 2,560 pages;
#   * the dispatcher dispatched 0xA0 and 0xA1 and the handlers returned
#     EFI_SUCCESS, and QEMU's interrupt log shows both SMIs entered with the
#     value in AL and APM_CNT in DX.
set -uo pipefail
if [ $# -lt 6 ] || [ $# -gt 7 ]; then
  echo "usage: $0 FWINSERT STOCK_IMAGE PEIM_FFS DISPATCH_FFS DRIVER_FFS WORK_DIR [peim|driver]" >&2
  exit 2
fi
fwinsert=$1
stock=$2
peim=$3
dispatch=$4
driver=$5
work=$6
leave_out=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
ram=$work/full.ram
trap 'rm -f "$ram"' EXIT

boots="stock peim full"
fail() {
  echo "FAIL: $*"
  for boot in $boots; do
    if [ -f "$work/$boot.serial.log" ]; then
      echo "----- serial log of the $boot boot -----"
      tr -d '\r' < "$work/$boot.serial.log" | sed 's/\x1b\[[0-9;]*m//g'
      echo
    fi
    if [ -f "$work/$boot.debug.log" ]; then
      echo "----- debug port of the $boot boot -----"
      cat "$work/$boot.debug.log"
    fi
    if [ -f "$work/$boot.qemu.log" ]; then
      echo "----- unassigned accesses of the $boot boot (count, access) -----"
      grep -a 'Invalid' "$work/$boot.qemu.log" | sort | uniq -c
      echo "SMM entries logged: $(grep -c 'SMM: enter' "$work/$boot.qemu.log")"
    fi
  done
  exit 1
}

insert() {  # insert IMAGE FILE OUT
  "$fwinsert" "$1" "$2" -o "$3" > /dev/null || fail "fwinsert refused $2"
}
insert "$stock" "$peim" "$work/peim.fd"
full_files=()
[ "$leave_out" = peim ] || full_files+=("$peim")
full_files+=("$dispatch")
[ "$leave_out" = driver ] || full_files+=("$driver")
cp "$stock" "$work/full.fd"
for file in "${full_files[@]}"; do
  insert "$work/full.fd" "$file" "$work/full.next.fd"
  mv "$work/full.next.fd" "$work/full.fd"
done

# Each boot's own time, the three side by side.
timed_boot() {  # timed_boot IMAGE NAME
  local start=$(date +%s)
  "$here/boot-ovmf.sh" "$1" "$work/$2"
  local status=$?
  echo "$(( $(date +%s) - start ))" > "$work/$2.seconds"
  return $status
}
export BOOT_REBOOT=1
timed_boot "$stock" stock &
stock_pid=$!
timed_boot "$work/peim.fd" peim &
peim_pid=$!
BOOT_RAM_FILE=$ram BOOT_QEMU_LOG=int \
  BOOT_STARTUP='mm B2 A0 -IO -w 1 -n\r\nmm B2 A1 -IO -w 1 -n\r\nmemmap\r\nreset -s\r\n' \
  timed_boot "$work/full.fd" full &
full_pid=$!
for boot in stock peim full; do
  pid_name=${boot}_pid
  wait "${!pid_name}" || fail "the $boot boot ended with status $? (124: timed out)"
done
echo "boot times, side by side: stock $(cat "$work/stock.seconds") s," \
  "with the PEIM $(cat "$work/peim.seconds") s," \
  "with the PEIM, dispatcher and driver $(cat "$work/full.seconds") s"

# The memory map the Shell printed last: the lines after its last header.
last_map() {
  tr -d '\r' < "$1" | awk '/^Type +Start/ { map = "" } { map = map $0 "\n" } END { printf "%s", map }'
}
# The summary line of memmap: "  ACPI_NVS  :          4,105 Pages (...)".
nvs_pages() {
  last_map "$1" | sed -n 's/^ *ACPI_NVS *: *\([0-9,]*\) Pages.*/\1/p' | tr -d ,
}
for boot in stock peim full; do
  grep -aq 'Shell>' "$work/$boot.serial.log" || fail "the $boot boot did not reach the Shell"
  [ -n "$(nvs_pages "$work/$boot.serial.log")" ] || fail "the $boot boot printed no memory map"
done
stock_nvs=$(nvs_pages "$work/stock.serial.log")

# --- stock + PEIM ---
descriptor_lines() {
  grep -a '^q35-pei: SMRAM descriptor [0-9a-fx]* base' "$1" || true
}
[ "$(descriptor_lines "$work/peim.debug.log" | wc -l)" -eq 2 ] ||
  fail "the PEIM printed not the two SMRAM descriptors of q35, once, on the debug port"
peim_nvs=$(nvs_pages "$work/peim.serial.log")
[ "$peim_nvs" -eq "$stock_nvs" ] ||
  fail "with the PEIM alone ACPI_NVS is $peim_nvs pages, not the stock $stock_nvs"
# "... base 0x000000003F001000 size 0x0000000000FFF000 state ...": the last
# region holds the mailbox.
region_base=$(descriptor_lines "$work/peim.debug.log" | tail -1 | awk '{ print $6 }')
smram_size=0
for size in $(descriptor_lines "$work/peim.debug.log" | awk '{ print $8 }'); do
  smram_size=$((smram_size + size))
done

# --- stock + PEIM + dispatcher + driver ---
boots_run=$(grep -ac '^q35-pei: SMRAM descriptor block HOB built' "$work/full.debug.log")
[ "$boots_run" -ge 1 ] || fail "the PEIM did not run in the full boot"
[ "$boots_run" -le 2 ] || fail "the full boot warm-reset $((boots_run - 1)) times, more than once"
echo "full boot: $((boots_run - 1)) warm reset(s) before the Shell"

for register in 0x600FA000 0x600FA040; do
  grep -aq "Invalid read at addr $register, size 2" "$work/full.qemu.log" ||
    fail "the driver's start-up did not read $register: it did not run"
done

word() {  # word OFFSET: the 32-bit little-endian word of guest RAM there
  od -A n -t u4 -j "$1" -N 4 "$ram" | tr -d ' '
}
mailbox=$((region_base + 0xFF4))
address=$(word $mailbox)
size=$(word $((mailbox + 4)))
total=$(word $((mailbox + 8)))
printf 'mailbox at 0x%X: address 0x%08X size 0x%08X total 0x%08X\n' \
  "$mailbox" "$address" "$size" "$total"
[ "$address" -ne 0 ] && [ $((address % 4096)) -eq 0 ] ||
  fail "the mailbox's address word is not a page-aligned address"
[ "$size" -eq $((0x00A00000)) ] || fail "the mailbox's size word is not 0x00A00000"
[ "$total" -eq $((0x40000000 - smram_size)) ] ||
  fail "the mailbox's memory total is not 1 GiB less SMRAM"
cmp -s -n $((0x00A00000)) -i "$address:0" "$ram" /dev/zero ||
  fail "the 10 MiB at the mailbox's address are not all zero"
# "ACPI_NVS   000000003DB49000-000000003E7FDFFF ...": one range holds them all.
inside=0
for range in $(last_map "$work/full.serial.log" | awk '$1 == "ACPI_NVS" && $2 ~ /-/ { print $2 }'); do
  if [ $((0x${range%-*})) -le "$address" ] &&
      [ $((address + 0x00A00000 - 1)) -le $((0x${range#*-})) ]; then
    inside=1
  fi
done
[ $inside -eq 1 ] ||
  fail "the 10 MiB at the mailbox's address lie in no single ACPI_NVS range of the last map"
full_nvs=$(nvs_pages "$work/full.serial.log")
echo "ACPI_NVS: stock $stock_nvs pages, with the driver $full_nvs pages"
[ "$full_nvs" -ge $((stock_nvs + 2560)) ] ||
  fail "ACPI_NVS grew by $((full_nvs - stock_nvs)) pages, less than the driver's 2,560"

for value in A0 A1; do
  grep -aq "^q35-smm: dispatch software SMI 0x$value EFI_SUCCESS" "$work/full.debug.log" ||
    fail "the dispatcher did not dispatch software SMI 0x$value to a handler returning EFI_SUCCESS"
  # "SMM: enter", then "RAX=...a0 RBX=... RCX=... RDX=00000000000000b2".
  awk -v value="$(echo "$value" | tr A-F a-f)" '
    entered { if ($1 ~ "^RAX=[0-9a-f]*" value "$" && $4 ~ /^RDX=0*b2$/) found = 1; entered = 0 }
    /^SMM: enter/ { entered = 1 }
    END { exit !found }' "$work/full.qemu.log" ||
    fail "QEMU logged no SMM entry for the software SMI 0x$value"
done
echo "PASS"
