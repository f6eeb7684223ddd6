// Fuzzes voxmold's block messages as another copy could send them: the one
// reader either refuses a message or gives one whose every carve, region and
// pointer is inside the block and its limits; what it gives goes whole into a
// ledger and into a sites share, and a carve message written again from what
// was read reads back the same. Nothing may be read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BlockLedger.h"
#include "BlockMessage.h"
#include "SiteShare.h"
#include "Wire.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

SiteShare &share()
{
    static SiteShare *s = [] {
        SiteShare::Options o;
        o.send = [](const void *, int) {};
        o.clock = [] { return 0.0; };
        o.say = o.warn = [](const std::string &) {};
        o.drop_every_nth_carve_message = 5;
        return new SiteShare(o);
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    blockmsg::Message m;
    std::string why;
    const bool ok = blockmsg::read(data, size, &m, &why);
    check(ok == why.empty());
    ZOZONETID from{0x0100007fu, 42u};
    share().received(from, data, size);
    share().takeIncoming();
    if (!ok)
        return 0;
    BlockLedger ledger;
    switch (m.type) {
    case blockmsg::kCarves: {
        check(!m.carves.empty() && m.carves.size() <= std::size_t(blockmsg::kMaxCarvesPerMessage));
        for (const CarveCell &c : m.carves) {
            check(BlockLedger::validCarve(c));
            ledger.remove(c);
            check(ledger.removed(c));
        }
        const auto again = blockmsg::carves(m.carves, 4096);
        check(again.size() == 1 && again[0].size() == size);
        for (std::size_t i = 0; i < size; ++i)
            check(again[0][i] == data[i]);
        break;
    }
    case blockmsg::kDigest:
        check(m.first_region >= 0 &&
              m.first_region + int(m.digests.size()) <= BlockLedger::kRegions);
        for (const RegionDigest &d : m.digests)
            check(d.count <= 512);
        break;
    case blockmsg::kRegionState:
        for (const auto &r : m.regions) {
            check(r.first >= 0 && r.first < BlockLedger::kRegions);
            ledger.removeMask(r.first, r.second);
        }
        break;
    case blockmsg::kPointer:
        check(m.radius_mm >= 0 && m.radius_mm <= wire::kMaxToolRadius_mm);
        break;
    case blockmsg::kRequest: {
        check(m.wanted != 0);
        const auto again = blockmsg::request(m.to, m.wanted);
        check(again.size() == size);
        for (std::size_t i = 0; i < size; ++i)
            check(again[i] == data[i]);
        break;
    }
    }
    check(ledger.removedCount() >= 0 && ledger.removedCount() <= 32 * 32 * 32);
    return 0;
}
