/* Gathers the driver library's writable data into one section with bounds,
   so that the board can put it back as a freshly loaded image has it. */
SECTIONS
{
  .driver_state : ALIGN(64)
  {
    __driver_state_start = .;
    *libsmmdriver.a:*(.data .data.* .bss .bss.* COMMON)
    __driver_state_end = .;
  }
}
INSERT AFTER .data;
