// Viewport mask files: polygons drawn black over a channel.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/pipes.h"

namespace {

// Counts in a mask file size the allocations; these bounds keep a corrupt
// count from asking for gigabytes. Real masks have a handful of polygons.
constexpr int kMaxPolygons = 4096;
constexpr int kMaxVertices = 65536;

// Deleter for the unique_ptr, so every return of ZOZOLoadViewmask closes the file.
struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};

FILE *open_mask(const char *name)
{
    // A relative name is tried first under etc/ as ZOZOFullPathName resolves it, then as given;
    // the resolved path is released with free.
    if (name[0] != '/') {
        std::string relative = std::string("etc/") + name;
        std::unique_ptr<char, decltype(&free)> path(ZOZOFullPathName(relative.c_str()), free);
        if (path) {
            if (FILE *file = ZOZOConfigOpenRegularFile(path.get()))
                return file;
        }
    }
    return ZOZOConfigOpenRegularFile(name);
}

void warn(const char *name, const char *problem, int polygon)
{
    if (ZOZODebugConfig >= ZOZO_DEBUG_WARNINGS)
        ZOZOFPrintf(stderr, "VURE WARNING: viewport mask %s: %s at polygon %d; the rest is empty\n",
                    name, problem, polygon);
}

} // namespace

extern "C" {

ZOZO_VIEWMASK_ST *ZOZOLoadViewmask(const char *name)
{
    if (!name || !name[0])
        return nullptr;
    std::unique_ptr<FILE, FileCloser> file(open_mask(name));
    if (!file)
        return nullptr;

    int polygons = 0;
    // A missing or negative count gives a mask with no polygons rather than null.
    if (fscanf(file.get(), "%d", &polygons) != 1 || polygons < 0)
        polygons = 0;
    // A larger count is cut to the bound, so only the first 4096 polygons are read.
    if (polygons > kMaxPolygons) {
        warn(name, "too many polygons", kMaxPolygons);
        polygons = kMaxPolygons;
    }
    auto *mask = static_cast<ZOZO_VIEWMASK_ST *>(calloc(1, sizeof(ZOZO_VIEWMASK_ST)));
    mask->numPolygons = polygons;
    // At least one element, so a mask with no polygons still has allocated arrays for
    // ZOZOFreeViewmask to free.
    mask->numVertices = static_cast<int *>(calloc(polygons ? polygons : 1, sizeof(int)));
    mask->vertices = static_cast<float **>(calloc(polygons ? polygons : 1, sizeof(float *)));

    for (int p = 0; p < polygons; ++p) {
        int vertices = 0;
        if (fscanf(file.get(), "%d", &vertices) != 1 || vertices < 0 || vertices > kMaxVertices) {
            warn(name, "bad vertex count", p);
            // After this break the remaining polygons keep zero vertices and the null vertex
            // arrays calloc left.
            break;
        }
        // Two floats per vertex: 4 vertices take 8 floats.
        mask->vertices[p] =
            static_cast<float *>(calloc(vertices ? 2 * vertices : 1, sizeof(float)));
        int read = 0;
        // Each vertex is an x,y pair; reading stops at the first pair that does not parse.
        while (read < vertices && fscanf(file.get(), "%f,%f", &mask->vertices[p][2 * read],
                                         &mask->vertices[p][2 * read + 1]) == 2)
            ++read;
        // numVertices counts only what was read, so a drawer never reaches
        // past the pairs actually stored.
        mask->numVertices[p] = read;
        if (read < vertices) {
            warn(name, "missing vertices", p);
            break;
        }
    }
    return mask;
}

void ZOZOFreeViewmask(ZOZO_VIEWMASK_ST *mask)
{
    if (!mask)
        return;
    // Runs over every counted polygon, including the null arrays an early break left behind.
    for (int p = 0; p < mask->numPolygons; ++p)
        free(mask->vertices[p]);
    free(mask->vertices);
    free(mask->numVertices);
    free(mask);
}

} // extern "C"
