#include "commands/id_set.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t first_slots = 64;

// A slot: the inode and, for the device, its place in the set's short list of devices plus one
// (0 for a free slot), in 12 bytes: a spool lies on one device or a few, and the slots are the
// set's whole cost.
struct id_slot {
    std::uint32_t node_low;
    std::uint32_t node_high;
    std::uint32_t device;
};
static_assert(sizeof(id_slot) == 12);

std::size_t slot_of(std::uint64_t node, std::uint32_t device, std::size_t mask)
{
    // The inode numbers of one device run close together: mixed, so that they spread.
    std::uint64_t h = (node ^ (std::uint64_t{device} * 0x9e3779b97f4a7c15u)) * 0xff51afd7ed558ccdu;
    return static_cast<std::size_t>(h ^ (h >> 32)) & mask;
}

std::uint64_t node_of(const id_slot& slot)
{
    return (std::uint64_t{slot.node_high} << 32) | slot.node_low;
}

id_slot* slots_of(const id_set& set)
{
    return static_cast<id_slot*>(set.slots);
}

// The device's number in the set, or 0 when it has none yet.
std::uint32_t device_number(const id_set& set, std::uint64_t device)
{
    for (std::size_t i = 0; i < set.device_count; ++i)
        if (set.devices[i] == device)
            return static_cast<std::uint32_t>(i + 1);
    return 0;
}

// The slots grown so that one more identity leaves them at most seven eighths full.
bool make_room(id_set& set)
{
    std::size_t slots = set.slots ? set.mask + 1 : 0;
    if (set.slots && (set.count + 1) * 8 <= slots * 7)
        return true;
    std::size_t size = set.slots ? slots * 2 : first_slots;
    auto* grown = static_cast<id_slot*>(std::calloc(size, sizeof(id_slot)));
    if (!grown)
        return false;
    id_slot* old = slots_of(set);
    for (std::size_t i = 0; i < slots; ++i) {
        if (old[i].device == 0)
            continue;
        std::size_t at = slot_of(node_of(old[i]), old[i].device, size - 1);
        while (grown[at].device != 0)
            at = (at + 1) & (size - 1);
        grown[at] = old[i];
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
    std::uint32_t device = device_number(set, id.device);
    if (device == 0) {
        if (set.device_count == UINT32_MAX - 1)
            return set_add::no_memory;
        void* grown = std::realloc(set.devices, (set.device_count + 1) * sizeof(std::uint64_t));
        if (!grown)
            return set_add::no_memory;
        set.devices = static_cast<std::uint64_t*>(grown);
        set.devices[set.device_count++] = id.device;
        device = static_cast<std::uint32_t>(set.device_count);
    }
    if (!make_room(set))
        return set_add::no_memory;
    id_slot* slots = slots_of(set);
    std::size_t at = slot_of(id.node, device, set.mask);
    while (slots[at].device != 0)
        at = (at + 1) & set.mask;
    slots[at] = {static_cast<std::uint32_t>(id.node), static_cast<std::uint32_t>(id.node >> 32),
                 device};
    ++set.count;
    return set_add::added;
}

bool id_set_has(const id_set& set, const file_id& id)
{
    if (!set.slots)
        return false;
    std::uint32_t device = device_number(set, id.device);
    if (device == 0)
        return false;
    const id_slot* slots = slots_of(set);
    for (std::size_t at = slot_of(id.node, device, set.mask); slots[at].device != 0;
         at = (at + 1) & set.mask)
        if (slots[at].device == device && node_of(slots[at]) == id.node)
            return true;
    return false;
}

void id_set_free(id_set& set)
{
    std::free(set.slots);
    std::free(set.devices);
    set = id_set{};
}
