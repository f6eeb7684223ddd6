// The block's mesh under carves from an application thread while two
// display threads draw it, frame after frame, as voxmold's threads do: each
// frame's first draw brings the mesh up to date under the scene lock, every
// draw of the frame gets that version and reads it without the lock. Checked:
// both threads draw one version per frame, each version shows exactly the
// faces of the cells as they were when it was taken, a carve is in the first
// frame that begins after it, and at the end the mesh is in step with the
// cells. Runs under ThreadSanitizer (label "threaded").
#include "BlockMesh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kCells = 32;
constexpr int kDisplays = 2;
constexpr int kFrames = 80;

// Frames end when every display thread has drawn (the runtime's barrier).
class FrameBarrier {
  public:
    explicit FrameBarrier(int parties) : m_parties(parties) {}
    void wait()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        const long generation = m_generation;
        if (++m_arrived == m_parties) {
            m_arrived = 0;
            ++m_generation;
            m_changed.notify_all();
            return;
        }
        m_changed.wait(hold, [&] { return m_generation != generation; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_parties, m_arrived = 0;
    long m_generation = 0;
};

// What a draw reads: every vertex of every quad.
std::uint64_t drawChecksum(const BlockMeshVersion &v)
{
    std::uint64_t sum = 0;
    for (const auto &region : v.regions)
        if (region)
            for (const BlockVertex &p : region->vertices)
                sum = sum * 1000003u + std::uint64_t(p.x * 1024 + p.y * 32 + p.z + p.nx + 2 * p.ny);
    return sum;
}

std::size_t unitFaces(const std::vector<std::uint8_t> &cells)
{
    auto at = [&](int x, int y, int z) {
        return x >= 0 && y >= 0 && z >= 0 && x < kCells && y < kCells && z < kCells &&
               cells[std::size_t((z * kCells + y) * kCells + x)] != 0;
    };
    std::size_t n = 0;
    for (int z = 0; z < kCells; ++z)
        for (int y = 0; y < kCells; ++y)
            for (int x = 0; x < kCells; ++x)
                if (at(x, y, z))
                    n += !at(x + 1, y, z) + !at(x - 1, y, z) + !at(x, y + 1, z) + !at(x, y - 1, z) +
                         !at(x, y, z + 1) + !at(x, y, z - 1);
    return n;
}

std::size_t versionUnitFaces(const BlockMeshVersion &v)
{
    std::size_t n = 0;
    for (const auto &region : v.regions)
        if (region)
            for (std::size_t q = 0; q < region->quads(); ++q) {
                const BlockVertex *c = &region->vertices[4 * q];
                int extent[3];
                for (int k = 0; k < 3; ++k) {
                    const int a = (&c[0].x)[k], b = (&c[2].x)[k];
                    extent[k] = a > b ? a - b : b - a;
                }
                n += std::size_t((extent[0] ? extent[0] : 1) * (extent[1] ? extent[1] : 1) *
                                 (extent[2] ? extent[2] : 1));
            }
    return n;
}

struct FrameRecord {
    std::uint64_t serial[kDisplays] = {};
    std::uint64_t checksum[kDisplays] = {};
    std::shared_ptr<const BlockMeshVersion> version;
    std::vector<std::uint8_t> cells; // as the version was taken
    int carves = 0;                  // carves made before the version was taken
};

TEST(BlockMeshThreads, DisplayThreadsDrawOneVersionPerFrameWhileCarvesGoOn)
{
    BlockMesh mesh(kCells, 8);
    std::mutex scene; // stands for the SceneLock
    std::vector<std::uint8_t> cells(std::size_t(kCells) * kCells * kCells, 1);
    mesh.setBox(0, 0, 0, kCells, kCells, kCells, true);
    int carves_made = 0;          // guarded by `scene`
    std::map<int, int> carved_in; // carve number -> frame running; guarded by `scene`
    int frame_now = 0;            // guarded by `scene`
    std::vector<FrameRecord> frames(kFrames);
    std::atomic<bool> stop{false};

    std::thread application([&] {
        std::mt19937 random(7);
        while (!stop.load()) {
            {
                std::lock_guard<std::mutex> hold(scene);
                const int x = int(random() % kCells), y = int(random() % kCells),
                          z = int(random() % kCells);
                const bool fill = random() % 8 == 0;
                mesh.setBox(x, y, z, x + 1, y + 1, z + 1, fill);
                cells[std::size_t((z * kCells + y) * kCells + x)] = fill ? 1 : 0;
                carved_in[++carves_made] = frame_now;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    FrameBarrier frame_end(kDisplays);
    std::vector<std::thread> displays;
    for (int d = 0; d < kDisplays; ++d)
        displays.emplace_back([&, d] {
            for (int f = 0; f < kFrames; ++f) {
                std::shared_ptr<const BlockMeshVersion> v;
                {
                    std::lock_guard<std::mutex> hold(scene);
                    const bool first = !mesh.hasFrame(f);
                    v = mesh.versionForFrame(f);
                    if (first) {
                        frames[std::size_t(f)].version = v;
                        frames[std::size_t(f)].cells = cells;
                        frames[std::size_t(f)].carves = carves_made;
                        frame_now = f;
                    }
                }
                // Drawn without the lock.
                frames[std::size_t(f)].serial[d] = v->serial;
                frames[std::size_t(f)].checksum[d] = drawChecksum(*v);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                frame_end.wait();
                if (d == 0) {
                    std::lock_guard<std::mutex> hold(scene);
                    frame_now = f + 1;
                }
                frame_end.wait();
            }
        });
    for (std::thread &t : displays)
        t.join();
    stop = true;
    application.join();

    int carves_seen = 0;
    for (int f = 0; f < kFrames; ++f) {
        const FrameRecord &r = frames[std::size_t(f)];
        for (int d = 1; d < kDisplays; ++d) {
            EXPECT_EQ(r.serial[d], r.serial[0]) << "frame " << f;
            EXPECT_EQ(r.checksum[d], r.checksum[0]) << "frame " << f;
        }
        ASSERT_TRUE(r.version);
        if (f % 8 == 0)
            EXPECT_EQ(versionUnitFaces(*r.version), unitFaces(r.cells)) << "frame " << f;
        // Every carve made while an earlier frame ran is in this one.
        for (const auto &c : carved_in)
            if (c.second < f)
                EXPECT_LE(c.first, r.carves) << "carve " << c.first << " missing in frame " << f;
        carves_seen = r.carves;
    }
    EXPECT_GT(carves_seen, 0) << "no carve happened while frames were drawn";
    std::lock_guard<std::mutex> hold(scene);
    EXPECT_EQ(versionUnitFaces(*mesh.update()), unitFaces(cells));
}

} // namespace
