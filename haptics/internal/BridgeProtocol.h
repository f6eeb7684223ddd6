#pragma once
#include <cstddef>
#include <cstdint>

#include "haptics/internal/Vec3.h"

namespace voxhaptics {

// Records exchanged with an outside haptic driver over a Unix SOCK_SEQPACKET
// socket, one text line per record (easy to watch with strace, easy to reject):
//   driver -> voxmold   "state <seq> <x_mm> <y_mm> <z_mm> <button 0|1>"
//   voxmold -> driver   "force <seq> <fx_n> <fy_n> <fz_n>"
// The driver listens; voxmold connects. Parsing never trusts the record: any
// record that is not exactly one of the above is rejected.
constexpr std::size_t kBridgeRecordMax = 128;

int formatBridgeState(char *buf, std::size_t cap, std::uint64_t seq, const Vec3 &position_mm,
                      bool button);
int formatBridgeForce(char *buf, std::size_t cap, std::uint64_t seq, const Vec3 &force_n);
bool parseBridgeState(const char *buf, std::size_t len, std::uint64_t &seq, Vec3 &position_mm,
                      bool &button);
bool parseBridgeForce(const char *buf, std::size_t len, std::uint64_t &seq, Vec3 &force_n);

} // namespace voxhaptics
