// Allocation whose failure the caller sees and reports: what the program allocates where memory
// may lack (anything whose size follows the spool or the files it reads) comes from the C
// allocator, through here. Any other allocation, by operator new (alloc.cpp), ends the program
// with a report when it fails.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

// A default-initialised T, or null when there is no memory for it.
template <class T> T* alloc_new()
{
    static_assert(alignof(T) <= alignof(std::max_align_t));
    void* at = std::malloc(sizeof(T));
    return at ? ::new (at) T : nullptr;
}

// Destroys and frees what alloc_new made; `object` may be null.
template <class T> void alloc_delete(T* object)
{
    if (!object)
        return;
    object->~T();
    std::free(object);
}

// `count` default-initialised Ts, or null when there is no memory for them.
template <class T> T* alloc_new_array(std::size_t count)
{
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (count > SIZE_MAX / sizeof(T))
        return nullptr;
    void* at = std::malloc(count == 0 ? 1 : count * sizeof(T));
    if (!at)
        return nullptr;
    T* objects = static_cast<T*>(at);
    for (std::size_t i = 0; i < count; ++i)
        ::new (objects + i) T;
    return objects;
}

// Destroys and frees the `count` objects that alloc_new_array made; `objects` may be null.
template <class T> void alloc_delete_array(T* objects, std::size_t count)
{
    if (!objects)
        return;
    for (std::size_t i = count; i > 0; --i)
        objects[i - 1].~T();
    std::free(objects);
}

// An owner of what alloc_new made.
template <class T> struct alloc_deleter {
    void operator()(T* object) const { alloc_delete(object); }
};
template <class T> using alloc_ptr = std::unique_ptr<T, alloc_deleter<T>>;
