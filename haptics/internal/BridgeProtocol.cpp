/*
 * Formats and parses the text records of the bridge protocol. Both parsers share parseCommon,
 * which reads the keyword, the sequence number and three bounded doubles from a NUL-terminated
 * copy; each parser then checks what remains after those. For example, "state 7 1.0 2.0 3.0 1\n"
 * gives seq 7, position (1, 2, 3) and button true.
 */
#include "haptics/internal/BridgeProtocol.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace voxhaptics {

namespace {

// Reads "<word> <u64> <d> <d> <d>" from a NUL-terminated copy; `tail` gets
// what follows the third double.
bool parseCommon(const char *buf, std::size_t len, const char *word, std::uint64_t &seq, Vec3 &v,
                 const char *&tail, char (&copy)[kBridgeRecordMax + 1])
{
    // Checking the length first keeps the copy within the caller's buffer of kBridgeRecordMax + 1
    // bytes.
    if (len == 0 || len > kBridgeRecordMax)
        return false;
    std::memcpy(copy, buf, len);
    copy[len] = '\0';
    if (std::strlen(copy) != len)
        return false; // embedded NUL
    const std::size_t wlen = std::strlen(word);
    // The keyword must be followed directly by one space, so "stateX 1 ..." is rejected.
    if (std::strncmp(copy, word, wlen) != 0 || copy[wlen] != ' ')
        return false;
    char *p = copy + wlen + 1;
    if (*p < '0' || *p > '9')
        return false; // no sign, no space: strtoull would take "-1" as 2^64 - 1
    char *end = nullptr;
    const unsigned long long s = std::strtoull(p, &end, 10);
    if (end == p)
        return false;
    seq = s;
    p = end;
    for (int a = 0; a < 3; ++a) {
        const double d = std::strtod(p, &end);
        // The 1e6 bound also rejects values strtod reads as inf or nan. strtod skips leading
        // whitespace, so several spaces between numbers are accepted.
        if (end == p || !std::isfinite(d) || std::fabs(d) > 1e6)
            return false;
        v[a] = d;
        p = end;
    }
    tail = p;
    return true;
}

bool onlySpace(const char *p)
{
    // Allows trailing spaces and a final CR/LF after the last field.
    while (*p == ' ' || *p == '\n' || *p == '\r')
        ++p;
    return *p == '\0';
}

} // namespace

// Returns the length snprintf would have written, which can be cap or more; callers compare it
// with cap to catch truncation.
int formatBridgeState(char *buf, std::size_t cap, std::uint64_t seq, const Vec3 &p, bool button)
{
    return std::snprintf(buf, cap, "state %llu %.6f %.6f %.6f %d", (unsigned long long)seq, p.x,
                         p.y, p.z, button ? 1 : 0);
}

int formatBridgeForce(char *buf, std::size_t cap, std::uint64_t seq, const Vec3 &f)
{
    return std::snprintf(buf, cap, "force %llu %.6f %.6f %.6f", (unsigned long long)seq, f.x, f.y,
                         f.z);
}

bool parseBridgeState(const char *buf, std::size_t len, std::uint64_t &seq, Vec3 &position_mm,
                      bool &button)
{
    char copy[kBridgeRecordMax + 1];
    const char *tail = nullptr;
    if (!parseCommon(buf, len, "state", seq, position_mm, tail, copy))
        return false;
    char *end = nullptr;
    const long b = std::strtol(tail, &end, 10);
    // The button must be exactly 0 or 1, followed by nothing but trailing space; "2" and "1 x" are
    // both rejected.
    if (end == tail || (b != 0 && b != 1) || !onlySpace(end))
        return false;
    button = b == 1;
    return true;
}

bool parseBridgeForce(const char *buf, std::size_t len, std::uint64_t &seq, Vec3 &force_n)
{
    char copy[kBridgeRecordMax + 1];
    const char *tail = nullptr;
    return parseCommon(buf, len, "force", seq, force_n, tail, copy) && onlySpace(tail);
}

} // namespace voxhaptics
