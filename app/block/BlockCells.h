// BlockCells: this process's block as the set of its removed cells
// (BlockLedger), held once, with the regions each reader has not looked at
// since they changed.
//
// A process keeps one, whatever replicates its block: the cluster object its
// master passes and the messages it exchanges with other sites are both read
// from it, and every carve is recorded in it once, whoever brought it (this
// copy's stylus, an opened block, another site). What a carve removes is the
// same whichever writer records it first, so a reader that must know whether
// something changed asks for its changed regions (takeChanged, readChanged)
// rather than for what its own call removed: another thread may have
// recorded the same carve a moment before.
//
// Threads: written by the application thread (this copy's carves) and the
// network thread (the carves and region states of other sites); read by the
// application thread (the cluster object), SiteShare's sender thread
// (digests, region states) and any thread asking for the count. Everything
// is guarded by m_lock, the innermost lock: a caller may hold its own lock
// when calling in, and nothing is called under m_lock but the reading
// function handed to read() or readChanged(), which must take no lock.
#ifndef VOXMOLD_BLOCKCELLS_H
#define VOXMOLD_BLOCKCELLS_H

#include "BlockLedger.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class BlockCells {
  public:
    // A reader's index; each reader's changed regions are its own.
    using Reader = int;

    BlockCells() = default;
    BlockCells(const BlockCells &) = delete;
    BlockCells &operator=(const BlockCells &) = delete;

    // A new reader: every region that changes from now on is changed for it
    // until it takes it.
    Reader addReader();

    // Removes the carve's cells; returns how many of them were still there.
    // An invalid carve removes nothing.
    int remove(const CarveCell &carve);
    // Removes every cell of `mask` in `region`; returns how many were new.
    int removeMask(int region, const RegionMask &mask);

    // The regions (bit r: region r) that changed since `reader` last took
    // them; they are taken.
    std::uint64_t takeChanged(Reader reader);

    // Calls f(ledger) under the lock: the cells cannot change while f reads.
    template <class F> auto read(F &&f) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::forward<F>(f)(static_cast<const BlockLedger &>(m_ledger));
    }
    // Calls f(ledger, changed) with the regions changed since `reader` last
    // took them, which are taken, in one hold of the lock: what f reads is
    // exactly what `changed` describes.
    template <class F> auto readChanged(Reader reader, F &&f)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const std::uint64_t changed = takeLocked(reader);
        return std::forward<F>(f)(static_cast<const BlockLedger &>(m_ledger), changed);
    }

    int removedCount() const;

  private:
    std::uint64_t takeLocked(Reader reader);
    void changed(std::uint64_t regions); // under m_lock

    mutable std::mutex m_lock;
    BlockLedger m_ledger;
    // Per reader, the regions changed since it last took them.
    std::vector<std::uint64_t> m_changed;
};

#endif
