#pragma once

namespace voxhaptics {

// How a touched surface pushes back: the spring between proxy and stylus tip.
// Kept apart from the proxy solver (which only decides where the proxy goes)
// and from the device (which only carries positions and forces).
struct SurfaceMaterial {
    double stiffness_n_per_mm = 0.8;
    double damping_n_s_per_mm = 0.0;
};

} // namespace voxhaptics
