#include "SimulatedHand.h"

#include <cmath>

namespace {

double dot(const gstPoint &a, const gstPoint &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double length(const gstPoint &a) { return std::sqrt(dot(a, a)); }

bool finite(const gstPoint &a)
{
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

// A setting that is not a number or below zero means zero.
double nonNegative(double v) { return v >= 0.0 && std::isfinite(v) ? v : 0.0; }

} // namespace

SimulatedHand::SimulatedHand(const Settings &settings)
    : m_settings(settings), m_started(false), m_tip(0.0, 0.0, 0.0), m_waited_s(0.0),
      m_pressing(false), m_normal(0.0, 0.0, 0.0), m_held_mm(0.0, 0.0, 0.0)
{
    m_settings.depth_mm = nonNegative(m_settings.depth_mm);
    m_settings.sink_mm_per_s = nonNegative(m_settings.sink_mm_per_s);
}

gstPoint SimulatedHand::limitDepth(const gstPoint &target, const gstPoint &surface,
                                   const gstPoint &normal, double depth_mm) const
{
    const double excess = dot(target - surface, normal) - depth_mm;
    return excess > 0.0 ? target - normal * excess : target;
}

gstPoint SimulatedHand::step(const gstPoint &wand_mm, const gstPoint &tip_mm,
                             const gstPoint &contact_mm, bool button, double dt_s)
{
    if (!(dt_s >= 0.0) || !std::isfinite(dt_s))
        dt_s = 0.0;
    if (!finite(wand_mm))
        return m_tip;
    if (!m_started) {
        m_started = true;
        m_tip = wand_mm;
        m_waited_s = 0.0;
        return m_tip;
    }

    // Time passes for the hand whether or not the loop has answered: while
    // it digs, the surface it holds the tip against sinks.
    if (m_pressing && button)
        m_held_mm = m_held_mm + m_normal * (m_settings.sink_mm_per_s * dt_s);

    // Until the loop has seen the last tip, what it published is about an
    // older one; moving on would let the tip run into material unseen.
    const bool answered = length(tip_mm - m_tip) <= kSameTip_mm;
    if (answered) {
        m_waited_s = 0.0;
    } else {
        m_waited_s += dt_s;
        if (m_waited_s < kServoWait_s)
            return m_tip;
    }

    // The loop keeps its contact point on the surface while the tip is in
    // material; from the one to the other is the surface's normal, inwards.
    const gstPoint into = tip_mm - contact_mm;
    const double penetration_mm = length(into);
    const bool touching = finite(into) && penetration_mm > kContact_mm;
    const gstPoint normal = touching ? into * (1.0 / penetration_mm) : gstPoint(0.0, 0.0, 0.0);
    bool wall = false; // touching something other than the surface pushed on
    if (touching && !m_pressing) {
        m_pressing = true;
        m_normal = normal;
        m_held_mm = contact_mm;
    } else if (touching && dot(normal, m_normal) >= kSameSurfaceCos) {
        // The surface pushed on. Nearer than where the hand holds the tip (it
        // slid onto higher ground), or not digging: the hand rests on it.
        // Farther (the tip sank into a hole and met its floor): the held
        // depth stays where sinking took it.
        const double below_mm = dot(contact_mm - m_held_mm, normal);
        m_held_mm = (button && below_mm > 0.0) ? contact_mm - normal * below_mm : contact_mm;
        m_normal = normal;
    } else if (touching) {
        wall = true;
    } else if (m_pressing && !button) {
        // Out of material without digging: the tip moves with the wand.
        m_pressing = false;
    }

    gstPoint target = wand_mm;
    if (m_pressing) {
        if (dot(wand_mm - m_held_mm, m_normal) <= m_settings.depth_mm)
            m_pressing = false; // the wand no longer pushes past what the hand reaches
        else
            target = limitDepth(wand_mm, m_held_mm, m_normal, m_settings.depth_mm);
    }
    if (wall && m_pressing) {
        // A wall met on the way (the side of a groove) holds the tip across
        // the push only: in a corner the direction from contact point to tip
        // also leans along the push, and limiting along it would lift the
        // tip out of the surface pushed on and drop it back, step by step.
        gstPoint across = normal - m_normal * dot(normal, m_normal);
        const double across_length = length(across);
        if (across_length > kContact_mm) {
            across = across * (1.0 / across_length);
            target = limitDepth(target, contact_mm, across, m_settings.depth_mm);
        }
    } else if (wall) {
        target = limitDepth(target, contact_mm, normal, m_settings.depth_mm);
    }

    gstPoint move = target - m_tip;
    const double distance_mm = length(move);
    if (distance_mm > kStep_mm)
        move = move * (kStep_mm / distance_mm);
    if (distance_mm > 0.0) {
        m_tip = m_tip + move;
        m_waited_s = 0.0;
    }
    return m_tip;
}
