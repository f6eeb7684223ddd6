/*
 * Records each carve's removed cells in the ledger under m_lock and ORs the regions it touched
 * into every reader's pending mask. A reader takes its mask, which clears it.
 */
#include "BlockCells.h"

BlockCells::Reader BlockCells::addReader()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A reader is its slot's index; slots are never removed, so every index handed out stays
    // valid.
    m_changed.push_back(0);
    return Reader(m_changed.size() - 1);
}

void BlockCells::changed(std::uint64_t regions)
{
    // ORing means a region changed twice before a take is reported once, e.g. 0b01 then 0b11
    // leaves 0b11.
    for (std::uint64_t &r : m_changed)
        r |= regions;
}

int BlockCells::remove(const CarveCell &carve)
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::uint64_t regions = 0;
    const int added = m_ledger.remove(carve, &regions);
    changed(regions);
    return added;
}

int BlockCells::removeMask(int region, const RegionMask &mask)
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::uint64_t regions = 0;
    const int added = m_ledger.removeMask(region, mask, &regions);
    changed(regions);
    return added;
}

std::uint64_t BlockCells::takeLocked(Reader reader)
{
    // An unknown reader gets 0, as if nothing changed.
    if (reader < 0 || std::size_t(reader) >= m_changed.size())
        return 0;
    const std::uint64_t out = m_changed[std::size_t(reader)];
    m_changed[std::size_t(reader)] = 0;
    return out;
}

std::uint64_t BlockCells::takeChanged(Reader reader)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return takeLocked(reader);
}

int BlockCells::removedCount() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ledger.removedCount();
}
