// The temporary files the program is in the middle of making: removed on every way out that does
// not finish them, the fatal path and the signals that end the program included, so that nothing
// half-made stays behind. The output files are made under such names (spool/fs.h).
#pragma once

// The most temporary files held at once: "c" makes two.
constexpr int leftover_slots = 2;

// The longest path a slot holds, its terminator included: far more than the fixed paths under
// /tmp need, and little of the address space the program takes before it starts.
constexpr int leftover_path_room = 1024;

// Notes the file at `path`, just created, as one to remove if the program ends before it is
// finished. Returns its slot, or -1 when every slot is taken or the path is too long (then the
// file cannot be made safely, and the caller removes it again and fails).
int leftover_hold(const char* path);

// Forgets the file of `slot` (put in place, or removed by its maker); -1 is no slot.
void leftover_release(int slot);

// Removes every file still held. Safe from a signal handler and from any thread.
void leftover_remove_all();
