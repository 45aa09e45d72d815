// The SMRAM mailbox that start-up leaves for a firmware component outside this
// driver: three 32-bit words, offsets from the base of the last SMM reserved
// region, the last 12 bytes of its first 4 KiB page.
#pragma once

#include "platform/Uefi.h"

constexpr UINT64 MAILBOX_BUFFER_ADDRESS = 0xFF4;  // the NVS buffer's address
constexpr UINT64 MAILBOX_BUFFER_SIZE = 0xFF8;     // the NVS buffer's size
constexpr UINT64 MAILBOX_MEMORY_TOTAL = 0xFFC;    // installed system memory
constexpr UINTN MAILBOX_WORDS = 3;                // the words, in this order, 4 bytes apart
// A region smaller than the page that holds the words cannot take them.
constexpr UINT64 MAILBOX_REGION_MINIMUM_SIZE = 0x1000;
