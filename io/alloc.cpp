// The program's own operator new and delete, over the C allocator. The program is built without
// exceptions, so a std::bad_alloc thrown by the runtime's own operator new would be caught by
// nothing and abort the program (status 134, and on a worker thread or before main without a
// word); under an address-space limit the runtime may not even have the memory to throw it.
// Here a failed allocation is reported as a lack of memory and ends the program as the fatal
// path does, on whatever thread it happens. What the program allocates where memory may lack
// comes from alloc.h, whose failures the caller reports and goes on from; this is the backstop
// for the rest, small and fixed in size.
#include <cerrno>
#include <cstdlib>
#include <new>

#include "io/report.h"

namespace {

[[noreturn]] void lacked()
{
    errno = ENOMEM;
    fatal("Out of memory");
}

void* take(std::size_t size)
{
    if (void* at = std::malloc(size == 0 ? 1 : size))
        return at;
    lacked();
}

} // namespace

void* operator new(std::size_t size)
{
    return take(size);
}

void* operator new[](std::size_t size)
{
    return take(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* at) noexcept
{
    std::free(at);
}

void operator delete[](void* at) noexcept
{
    std::free(at);
}

void operator delete(void* at, std::size_t) noexcept
{
    std::free(at);
}

void operator delete[](void* at, std::size_t) noexcept
{
    std::free(at);
}

void operator delete(void* at, const std::nothrow_t&) noexcept
{
    std::free(at);
}

void operator delete[](void* at, const std::nothrow_t&) noexcept
{
    std::free(at);
}
