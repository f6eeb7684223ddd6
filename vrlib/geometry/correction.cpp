// Position correction: a tracker's raw positions are corrected by trilinear
// interpolation in a grid of measured-to-true positions read from a text
// file. Loaded once by the tracker's start-up; read only by the tracker
// thread afterwards, so it takes no lock.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "zozo_config.h"
#include "zozo_projection.h"

namespace {

// Grids larger than this per axis are taken for a malformed header rather
// than allocated (a 1 cm grid over 10 m is 1001 points).
constexpr long kMaxPointsPerAxis = 4096;
constexpr long kMaxPoints = 1L << 24;

struct CorrectionTable {
    float spacing = 0;
    float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
    int last[3] = {0, 0, 0};     // last cell index per axis
    int n[3] = {0, 0, 0};        // grid points per axis
    std::vector<float> table[3]; // x, y, z; [i][j][k] flattened

    size_t at(int i, int j, int k) const
    {
        return (static_cast<size_t>(i) * n[1] + static_cast<size_t>(j)) * n[2] +
               static_cast<size_t>(k);
    }
};

std::unique_ptr<CorrectionTable> correction; // null until a table is loaded
bool debug_calibration = false;

// Grid index of a coordinate, rounded to the nearest point; -1 off the grid.
int grid_index(float value, float min, float spacing, int count)
{
    double index = std::trunc((static_cast<double>(value) - min) / spacing + 0.5);
    if (!(index >= 0 && index < count))
        return -1;
    return static_cast<int>(index);
}

std::unique_ptr<CorrectionTable> init_correction_table(const char *file)
{
    FILE *in = std::fopen(file, "r");
    if (!in) {
        int saved = errno;
        ZOZOFPrintf(stderr, "VURE ERROR (init_correction_table): Can't open %s!\n", file);
        errno = saved;
        std::perror(file);
        return nullptr;
    }
    auto t = std::make_unique<CorrectionTable>();
    bool header = std::fscanf(in, "%f", &t->spacing) == 1;
    for (int a = 0; a < 3 && header; a++)
        header = std::fscanf(in, "%f %f", &t->min[a], &t->max[a]) == 2;
    long total = 1;
    for (int a = 0; a < 3 && header; a++) {
        double points = std::trunc((static_cast<double>(t->max[a]) - t->min[a]) / t->spacing + 1.0);
        header = std::isfinite(t->spacing) && t->spacing > 0 && points >= 1 &&
                 points <= kMaxPointsPerAxis;
        if (header) {
            t->n[a] = static_cast<int>(points);
            t->last[a] = t->n[a] - 1;
            total *= t->n[a];
        }
    }
    if (!header || total > kMaxPoints) {
        ZOZOFPrintf(stderr,
                    "VURE ERROR (init_correction_table): %s has no valid grid description\n", file);
        std::fclose(in);
        return nullptr;
    }
    // A grid of up to 2^24 points takes 64 MiB per table: running out of
    // memory is reported and abandons the load, like any other bad table.
    for (int a = 0; a < 3; a++) {
        try {
            t->table[a].assign(static_cast<size_t>(total), 0.0f);
        } catch (const std::bad_alloc &) {
            ZOZOFPrintf(stderr,
                        "VURE ERROR (init_correction_table): calloc of table_%c[i][j] failed\n",
                        "xyz"[a]);
            std::fclose(in);
            return nullptr;
        }
    }

    long read = 0, skipped = 0;
    for (; read < total; read++) {
        float measured[3], truth[3];
        if (std::fscanf(in, "%f %f %f %f %f %f", &measured[0], &measured[1], &measured[2],
                        &truth[0], &truth[1], &truth[2]) != 6)
            break;
        int idx[3];
        bool inside = true;
        for (int a = 0; a < 3; a++) {
            idx[a] = grid_index(measured[a], t->min[a], t->spacing, t->n[a]);
            inside = inside && idx[a] >= 0;
        }
        if (!inside) {
            skipped++;
            continue;
        }
        for (int a = 0; a < 3; a++)
            t->table[a][t->at(idx[0], idx[1], idx[2])] = truth[a];
    }
    std::fclose(in);
    if (read < total)
        ZOZOFPrintf(stderr,
                    "VURE WARNING (init_correction_table): %s holds %ld of %ld grid points; the "
                    "rest stay 0\n",
                    file, read, total);
    if (skipped)
        ZOZOFPrintf(stderr,
                    "VURE WARNING (init_correction_table): %ld points of %s lie outside the grid "
                    "and were skipped\n",
                    skipped, file);
    return t;
}

} // namespace

extern "C" {

void ZOZOInitCorrectionTable(const char *file)
{
    if (!file) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOInitCorrectionTable): CalibrationFile was not "
                            "specified in configuration\n");
        return;
    }
    std::unique_ptr<CorrectionTable> loaded = init_correction_table(file);
    if (!loaded)
        return;
    for (int a = 0; a < 3; a++) {
        int last =
            static_cast<int>(std::trunc((loaded->max[a] - loaded->min[a]) / loaded->spacing));
        // Never beyond the points actually allocated.
        loaded->last[a] = last < loaded->n[a] ? (last < 0 ? 0 : last) : loaded->n[a] - 1;
    }
    correction = std::move(loaded);
    if (std::getenv("ZOZODEBUGCAL"))
        debug_calibration = true;
    if (debug_calibration)
        ZOZOPrintf("VURE CALIBRATION: loaded table \"%s\"\n", file);
}

void ZOZOPositionCorrect(ZOZO_SENSOR_ST *sensor)
{
    if (!sensor)
        return;
    sensor->calibrated = 0;
    const CorrectionTable *t = correction.get();
    if (!t)
        return;
    float in[3] = {sensor->x, sensor->y, sensor->z};
    for (int a = 0; a < 3; a++)
        if (!(in[a] >= t->min[a] && in[a] <= t->max[a]))
            return;
    int lo[3], hi[3];
    float f[3];
    for (int a = 0; a < 3; a++) {
        int i = static_cast<int>((in[a] - t->min[a]) / t->spacing);
        if (i > t->last[a])
            i = t->last[a];
        lo[a] = i;
        hi[a] = i < t->last[a] ? i + 1 : i;
        f[a] = (in[a] - (i * t->spacing + t->min[a])) / t->spacing;
    }
    if (debug_calibration) {
        size_t corner = t->at(lo[0], lo[1], lo[2]);
        ZOZOPrintf("VURE CALIBRATION: in pos - (%.3f,%.3f,%.3f)\n", in[0], in[1], in[2]);
        ZOZOPrintf("VURE CALIBRATION: lower corner = (%d,%d,%d)  t,u,v: (%.4f,%.4f,%.4f)\n", lo[0],
                   lo[1], lo[2], f[0], f[1], f[2]);
        ZOZOPrintf("\t lower corner table out = (%.3f,%.3f,%.3f)\n", t->table[0][corner],
                   t->table[1][corner], t->table[2][corner]);
    }
    float out[3];
    for (int a = 0; a < 3; a++) {
        const std::vector<float> &T = t->table[a];
        float sum = 0.0f;
        for (int corner = 0; corner < 8; corner++) {
            int ci = corner & 1 ? hi[0] : lo[0];
            int cj = corner & 2 ? hi[1] : lo[1];
            int ck = corner & 4 ? hi[2] : lo[2];
            float w = (corner & 1 ? f[0] : 1 - f[0]) * (corner & 2 ? f[1] : 1 - f[1]) *
                      (corner & 4 ? f[2] : 1 - f[2]);
            sum += w * T[t->at(ci, cj, ck)];
        }
        out[a] = sum;
    }
    sensor->x = out[0];
    sensor->y = out[1];
    sensor->z = out[2];
    sensor->calibrated = 1;
    if (debug_calibration)
        ZOZOPrintf("VURE CALIBRATION: out pos - (%.3f,%.3f,%.3f)\n", out[0], out[1], out[2]);
}

} // extern "C"
