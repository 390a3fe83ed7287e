#include "commands/id_set.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t first_slots = 64;

std::size_t slot_of(const file_id& id, std::size_t mask)
{
    // The inode numbers of one device run close together: mixed, so that they spread.
    std::uint64_t h = (id.node ^ (id.device * 0x9e3779b97f4a7c15u)) * 0xff51afd7ed558ccdu;
    return static_cast<std::size_t>(h ^ (h >> 32)) & mask;
}

bool is_free(const file_id& id)
{
    return id.device == 0 && id.node == 0;
}

// The slots grown so that one more identity leaves them at most three quarters full.
bool make_room(id_set& set)
{
    std::size_t slots = set.slots ? set.mask + 1 : 0;
    if (set.slots && (set.count + 1) * 4 <= slots * 3)
        return true;
    std::size_t size = set.slots ? slots * 2 : first_slots;
    auto* grown = static_cast<file_id*>(std::calloc(size, sizeof(file_id)));
    if (!grown)
        return false;
    for (std::size_t i = 0; i < slots; ++i) {
        if (is_free(set.slots[i]))
            continue;
        std::size_t at = slot_of(set.slots[i], size - 1);
        while (!is_free(grown[at]))
            at = (at + 1) & (size - 1);
        grown[at] = set.slots[i];
    }
    std::free(set.slots);
    set.slots = grown;
    set.mask = size - 1;
    return true;
}

} // namespace

set_add id_set_add(id_set& set, const file_id& id)
{
    if (id_set_has(set, id))
        return set_add::present;
    if (!make_room(set))
        return set_add::no_memory;
    std::size_t at = slot_of(id, set.mask);
    while (!is_free(set.slots[at]))
        at = (at + 1) & set.mask;
    set.slots[at] = id;
    ++set.count;
    return set_add::added;
}

bool id_set_has(const id_set& set, const file_id& id)
{
    if (!set.slots)
        return false;
    for (std::size_t at = slot_of(id, set.mask); !is_free(set.slots[at]); at = (at + 1) & set.mask)
        if (set.slots[at] == id)
            return true;
    return false;
}

void id_set_free(id_set& set)
{
    std::free(set.slots);
    set = id_set{};
}
