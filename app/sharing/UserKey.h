// The one key by which sharing files what it knows of another copy (its
// digests, its pointer, the user drawn for it): the copy's network id as one
// 64-bit number, and a hash of that id that is the same at every site.
#ifndef VOXMOLD_USERKEY_H
#define VOXMOLD_USERKEY_H

#include "Wire.h"
#include "zozo_net.h"

#include <cstdint>

inline std::uint64_t userKey(const ZOZONETID &id)
{
    return (std::uint64_t(id.addr) << 32) | id.pid;
}

// FNV-1a of the id's address then its pid, each little-endian.
inline std::uint32_t userHash(const ZOZONETID &id)
{
    wire::Writer w;
    w.u32(id.addr), w.u32(id.pid);
    return wire::fnv1a(w.bytes().data(), w.bytes().size());
}

#endif
