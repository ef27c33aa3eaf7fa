// The NVRAM text file turned into the driver's form: one "key=value" entry
// per line, NUL-terminated, the whole ending in two NULs.
#pragma once

#include <cstddef>
#include <cstdint>

// Normalises the `readLength` bytes of `buffer` in place (the write
// position never passes the read position); the buffer must have room for
// `readLength` + 2 bytes, for the terminators. Blanks and control
// characters before an entry are skipped, runs of blanks inside one shrink
// to one and TABs are dropped, "#" starts a comment to the line end (and
// ends the entry before it, as a line end would), and entries that begin
// with macaddr, nocrc, il0macaddr, nvramver or moduleid are removed: the
// driver takes those from elsewhere.
//
// False, and nothing to load, for fewer than 3 bytes read or written or a
// byte above 0x7F (the buffer may then be partly rewritten); else true
// with the normalised length in `length`.
bool normalizeNVRAM(uint8_t* buffer, size_t readLength, size_t* length);
