// Process and system checks: whether the process is close to running out of
// handles (bitmap allocation then avoids the stores that need many), and the
// environment probes kept beside it (server edition, web server worker,
// invisible window station, service-host parent).
//
// Locks: the recorded handle limit is read and written under its spin lock.
// The cached probes take no lock: two threads asking at once both compute the
// same answer.
#pragma once
#include <windows.h>
#include <stdint.h>

const uint32_t INITIAL_PROCESS_HANDLE_LIMIT = 20000;

// 1 when the process's handle count reaches 9/10 of the recorded limit, or
// when the count cannot be read at all; 0 otherwise. A count of 0 (what a
// platform without the figure answers) is taken as unknown, not as short.
int process_handle_count_high();
// Lowers the recorded limit to the current handle count when that is smaller;
// an unreadable or zero count records nothing.
void record_process_handle_limit();

int is_server_os();         // computed at every call
int is_server_os_cached();  // computed once
// 1 when the lowered path of the process's executable contains the text (pass lower case).
int process_path_contains(const wchar_t* text);
int is_web_server_process();      // cached
int is_noninteractive_station();  // cached
int is_svchost_child();           // cached
// The service-host parent test itself, uncached.
int parent_is_svchost();

// Test hooks. The handle count probe answers 1 with the count, or 0 when no
// count can be had; null restores the platform's look-up. Both give the
// previous value.
typedef int (*ProcessHandleCountProbe)(DWORD* count);
ProcessHandleCountProbe set_process_handle_count_probe(ProcessHandleCountProbe probe);
uint32_t set_process_handle_limit(uint32_t limit);
