/*
 * Lowers the process's priority classes and probes for a console through Win32, turning Windows
 * error codes into errno values.
 */
#include "io/background.h"

#include <cerrno>

#include <windows.h>

#include "io/glue_win32.h"

bool background_idle(int& io_error)
{
    HANDLE self = ::GetCurrentProcess();
    if (!::SetPriorityClass(self, IDLE_PRIORITY_CLASS)) {
        set_errno_from(::GetLastError());
        return false;
    }
    // The background mode lowers the process's I/O and memory priorities as well.
    io_error = 0;
    // A failure here leaves the idle class in force and still returns true.
    if (!::SetPriorityClass(self, PROCESS_MODE_BACKGROUND_BEGIN)) {
        set_errno_from(::GetLastError());
        io_error = errno;
    }
    return true;
}

bool background_error_screen()
{
    DWORD mode;
    // The mode query fails on a file or pipe, so redirected output gives false.
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
