// The table of seven file callbacks through which the kernel does its file I/O:
// sixteen 32-bit words, passed and copied by value. Each callback is paired with a
// user-data word that is passed back to it as its last argument.
#pragma once
#include <stdint.h>

struct IoCallbackTable {
    uint32_t size;      // 64
    uint32_t reserved;  // 0
    uintptr_t open, openUser;
    uintptr_t read, readUser;
    uintptr_t write, writeUser;
    uintptr_t seek, seekUser;
    uintptr_t close, closeUser;
    uintptr_t copy, copyUser;
    uintptr_t remove, removeUser;
};
static_assert(sizeof(IoCallbackTable) == 64, "the callback table is sixteen words");

const uint32_t IO_CALLBACK_TABLE_SIZE = 64;
