#!/usr/bin/env bash
# The driver's firmware file dispatched by a PI SMM core somebody else wrote:
# Debian's OVMF (SMM build) with the test-only TRUE-dependency file inserted
# by fwinsert, booted under QEMU beside the unmodified image.
#   ovmf_boot_test.sh FWINSERT FFS STOCK_IMAGE WORK_DIR
#
# What the q35 board and this OVMF build give the driver, and so what is
# checked:
# - The boot with the driver reaches the Shell and prints the memory map:
#   the SMM core dispatched the driver and lived on.
# - The driver's start-up ran: it reads the power-management controller's
#   vendor id (16 bits at 0x600FA000) and PM base (0x600FA040). No device
#   answers there on q35, so QEMU logs both reads as unassigned (and returns
#   zeros; with PM base 0 the driver makes no PM-block access). The stock
#   boot makes neither read.
# - OVMF's HOB list holds no SMRAM descriptor block, so the driver, by its
#   rule, reserves no ACPI NVS buffer and writes no mailbox word: the map's
#   ACPI_NVS total is the stock boot's, every range below 4 GiB. (With the
#   block it would grow by exactly 0xA00 pages.)
set -uo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 FWINSERT FFS STOCK_IMAGE WORK_DIR" >&2
  exit 2
fi
fwinsert=$1
ffs=$2
stock=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $*"
  for boot in stock driver; do
    if [ -f "$work/$boot.serial.log" ]; then
      echo "----- serial log of the $boot boot -----"
      tr -d '\r' < "$work/$boot.serial.log" | sed 's/\x1b\[[0-9;]*m//g'
    fi
    if [ -f "$work/$boot.qemu.log" ]; then
      echo "----- unassigned accesses of the $boot boot (count, access) -----"
      sort "$work/$boot.qemu.log" | uniq -c
    fi
  done
  exit 1
}

"$fwinsert" "$stock" "$ffs" -o "$work/ovmf-with-driver.fd" || fail "fwinsert refused"

start=$(date +%s)
"$here/boot-ovmf.sh" "$stock" "$work/stock" &
stock_pid=$!
"$here/boot-ovmf.sh" "$work/ovmf-with-driver.fd" "$work/driver" &
driver_pid=$!
wait $stock_pid; stock_status=$?
wait $driver_pid; driver_status=$?
echo "both boots took $(( $(date +%s) - start )) s (run side by side)"
[ $stock_status -eq 0 ] || fail "the stock boot ended with status $stock_status (124: timed out)"
[ $driver_status -eq 0 ] || fail "the boot with the driver ended with status $driver_status (124: timed out)"

# The summary line of memmap: "  ACPI_NVS  :          4,105 Pages (...)".
nvs_pages() {
  tr -d '\r' < "$1" | sed -n 's/^ *ACPI_NVS *: *\([0-9,]*\) Pages.*/\1/p' | tr -d ,
}
for boot in stock driver; do
  grep -aq 'Shell>' "$work/$boot.serial.log" || fail "the $boot boot did not reach the Shell"
  [ -n "$(nvs_pages "$work/$boot.serial.log")" ] || fail "the $boot boot printed no memory map"
done

for register in 0x600FA000 0x600FA040; do
  grep -q "Invalid read at addr $register, size 2" "$work/driver.qemu.log" ||
    fail "the driver's start-up did not read $register: it did not run"
  ! grep -q "Invalid read at addr $register" "$work/stock.qemu.log" ||
    fail "the stock boot reads $register too: the read does not show the driver ran"
done

stock_nvs=$(nvs_pages "$work/stock.serial.log")
driver_nvs=$(nvs_pages "$work/driver.serial.log")
echo "ACPI_NVS: stock $stock_nvs pages, with the driver $driver_nvs pages"
# Every ACPI_NVS range ends below 4 GiB: "ACPI_NVS 0000000000810000-000000000170FFFF ...".
if tr -d '\r' < "$work/driver.serial.log" |
    awk '$1 == "ACPI_NVS" && $2 ~ /-/ { split($2, r, "-"); if (length(r[2]) != 16 || substr(r[2], 1, 8) != "00000000") bad = 1 } END { exit !bad }'; then
  fail "an ACPI_NVS range of the boot with the driver lies above 4 GiB"
fi
[ "$driver_nvs" -eq "$stock_nvs" ] ||
  fail "ACPI_NVS grew by $((driver_nvs - stock_nvs)) pages, where this OVMF hands over no SMRAM descriptor block and the driver reserves nothing (with a block it must be exactly 2560)"
echo "PASS"
