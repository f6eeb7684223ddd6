// Wire: the little-endian reading and writing every block encoding uses (the
// messages between sites, the cluster's display-data object), and the limits
// every reader of them holds received values to.
//
// Threads: plain values, no shared state.
#ifndef VOXMOLD_WIRE_H
#define VOXMOLD_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wire {

// A pointer farther than this from the block's centre (per axis) or a tool
// radius outside [0, this] is no tool any copy could have: refused.
constexpr float kMaxPointerDistance_mm = 1000.0f;
constexpr float kMaxToolRadius_mm = 100.0f;

// A bounded cursor over received bytes: every read checks the length first,
// and a failed read leaves the cursor failed.
class Reader {
  public:
    Reader(const void *data, std::size_t length)
        : m_data(static_cast<const std::uint8_t *>(data)), m_length(data ? length : 0)
    {
    }
    bool u8(std::uint8_t *v)
    {
        if (!take(1))
            return false;
        *v = m_data[m_at - 1];
        return true;
    }
    bool u16(std::uint16_t *v)
    {
        if (!take(2))
            return false;
        const std::uint8_t *p = m_data + m_at - 2;
        *v = std::uint16_t(p[0] | (p[1] << 8));
        return true;
    }
    bool u32(std::uint32_t *v)
    {
        if (!take(4))
            return false;
        const std::uint8_t *p = m_data + m_at - 4;
        *v = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
             (std::uint32_t(p[3]) << 24);
        return true;
    }
    bool u64(std::uint64_t *v)
    {
        std::uint32_t lo = 0, hi = 0;
        if (!u32(&lo) || !u32(&hi))
            return false;
        *v = std::uint64_t(lo) | (std::uint64_t(hi) << 32);
        return true;
    }
    bool f32(float *v)
    {
        std::uint32_t bits = 0;
        if (!u32(&bits))
            return false;
        std::memcpy(v, &bits, sizeof bits);
        return true;
    }
    std::size_t left() const { return m_length - m_at; }

  private:
    bool take(std::size_t n)
    {
        if (n > left())
            return false;
        m_at += n;
        return true;
    }
    const std::uint8_t *m_data;
    std::size_t m_length;
    std::size_t m_at = 0;
};

class Writer {
  public:
    void u8(unsigned v) { m_bytes.push_back(std::uint8_t(v)); }
    void u16(unsigned v)
    {
        u8(v & 0xffu);
        u8((v >> 8) & 0xffu);
    }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8((v >> (8 * i)) & 0xffu);
    }
    void u64(std::uint64_t v)
    {
        u32(std::uint32_t(v));
        u32(std::uint32_t(v >> 32));
    }
    void f32(float f)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        u32(bits);
    }
    std::vector<std::uint8_t> &bytes() { return m_bytes; }

  private:
    std::vector<std::uint8_t> m_bytes;
};

// 32-bit FNV-1a of `n` bytes, continuing from `h`.
inline std::uint32_t fnv1a(const void *data, std::size_t n, std::uint32_t h = 2166136261u)
{
    const std::uint8_t *p = static_cast<const std::uint8_t *>(data);
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

} // namespace wire

#endif
