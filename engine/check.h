// Checks of the walk's protocol at each change of state. They are on in the debug and the
// sanitizer builds (SPINDREL_CHECKS), where a hand-over that breaks the protocol stops the
// program at once, naming the condition; the other builds leave them out.
#pragma once

#if SPINDREL_CHECKS
#define protocol_check(condition)                                                                  \
    ((condition) ? static_cast<void>(0) : protocol_failed(#condition, __FILE__, __LINE__))
#else
#define protocol_check(condition) static_cast<void>(0)
#endif

// Writes the condition that did not hold, and where, to standard error and aborts.
[[noreturn]] void protocol_failed(const char* condition, const char* file, int line);
