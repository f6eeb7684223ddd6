#include "CarveTrigger.h"

#include "haptics/gstPHANToM.h"

#include <cmath>
#include <iostream>

SbVec3f CarveTrigger::wholeMillimetres(double x, double y, double z)
{
    // Down, not towards zero: cut towards zero, a coordinate between -1 and
    // 0 would name the cell on the other side of the centre plane, and the
    // carve would land beside the tip on half of the block.
    return SbVec3f(float(std::floor(x)), float(std::floor(y)), float(std::floor(z)));
}

int CarveTrigger::pass(bool carving_pass, const Carve &carve)
{
    gstPoint tip;
    int button = 0;
    unsigned long long presses = 0;
    m_device->getStylusSample(tip, button, presses);

    // The presses first: a press that began in this very sample is then the
    // one held, and carving where the tip is settles it.
    takePresses(presses, carve);
    if (button && carving_pass && carve(wholeMillimetres(tip.x, tip.y, tip.z)))
        m_pressOwed = false;
    if (m_pressOwed && !button) {
        // Pressed and released between passes that carve.
        carve(m_pressAt);
        m_pressOwed = false;
    }
    return button;
}

void CarveTrigger::takePresses(unsigned long long count, const Carve &carve)
{
    if (count <= m_pressesTaken)
        return;
    unsigned long long first = m_pressesTaken + 1;
    unsigned long long lost = 0;
    if (count - m_pressesTaken > (unsigned long long)gstPHANToM::kRememberedPresses) {
        first = count - gstPHANToM::kRememberedPresses + 1;
        lost = first - m_pressesTaken - 1;
    }
    for (unsigned long long n = first; n <= count; ++n) {
        // A newer press means the one before it has ended.
        if (m_pressOwed)
            carve(m_pressAt);
        gstPoint where;
        m_pressOwed = m_device->getStylusPress(n, where);
        if (m_pressOwed)
            m_pressAt = wholeMillimetres(where.x, where.y, where.z);
        else
            ++lost;
    }
    m_pressesTaken = count;
    if (lost > 0)
        std::cerr << "ERROR: VoxmoldApp::update: " << lost
                  << " stylus presses came and went before they could be carved" << std::endl;
}
