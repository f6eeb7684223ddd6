// stlrender: draws a binary STL file into a PNG picture, in software, so
// that a picture of an exported piece comes from the file itself and not
// from any program's window: a z-buffer over the triangles seen from above
// the front right corner, each lit by its own normal (two lights) and
// darkened with its distance from the eye (so the floor of a pit shows
// apart from the face around it), on white.
//   stlrender <in.stl> <out.png> [width height]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Vec = std::array<double, 3>;

Vec sub(const Vec &a, const Vec &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec &a, const Vec &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec &a, const Vec &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero-length vector comes back unchanged, so a degenerate triangle gets the normal (0,0,0); its
// dot with the view direction is then 0 and the triangle is skipped as facing away.
Vec unit(const Vec &a)
{
    const double l = std::sqrt(dot(a, a));
    return l > 0 ? Vec{a[0] / l, a[1] / l, a[2] / l} : a;
}

struct Triangle {
    Vec v[3];
};

// Reads the binary STL layout: an 80-byte header, a little-endian triangle count, then 50-byte
// records (12-byte normal, three 12-byte vertices, 2 attribute bytes). The stored normal is
// ignored. Triangles are appended to *out, which is not cleared first.
bool readStl(const char *path, std::vector<Triangle> *out)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    unsigned char header[84];
    if (std::fread(header, 1, 84, f) != 84) {
        std::fclose(f);
        return false;
    }
    std::uint32_t count = 0;
    // Builds the count from bytes 80..83 least significant first, so it does not depend on host
    // byte order. For example, bytes 02 01 00 00 give 0x102 = 258.
    for (int i = 3; i >= 0; --i)
        count = count << 8 | header[80 + i];
    unsigned char r[50];
    // Stops at the stated count or at the first short record. Bytes past the last counted record
    // are never read.
    for (std::uint32_t t = 0; t < count && std::fread(r, 1, 50, f) == 50; ++t) {
        Triangle tri;
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i) {
                std::uint32_t bits = 0;
                for (int b = 3; b >= 0; --b)
                    bits = bits << 8 | r[12 + 12 * k + 4 * i + b];
                float v;
                std::memcpy(&v, &bits, 4);
                tri.v[k][std::size_t(i)] = v;
            }
        out->push_back(tri);
    }
    std::fclose(f);
    // Fails when the file held fewer records than its count claimed, or when the count is zero.
    return !out->empty() && out->size() == count;
}

// PNG: one IDAT chunk of zlib-compressed rows, no filtering.
std::uint32_t crcTable(int n)
{
    // Entry n of the standard reflected CRC-32 table (polynomial 0xedb88320) used by PNG: byte n
    // pushed through eight shift-and-xor rounds.
    std::uint32_t c = std::uint32_t(n);
    for (int k = 0; k < 8; ++k)
        c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    return c;
}

std::uint32_t crc(const std::vector<unsigned char> &bytes, std::size_t from)
{
    // Filled once on the first call and reused by every later call.
    static std::uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (int n = 0; n < 256; ++n)
            table[n] = crcTable(n);
        made = true;
    }
    std::uint32_t c = 0xffffffffu;
    // Covers bytes from `from` to the end, so a chunk's CRC includes its type and data but not the
    // length written before it.
    for (std::size_t i = from; i < bytes.size(); ++i)
        c = table[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void put32(std::vector<unsigned char> &out, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Appends one PNG chunk: big-endian data length, the 4-byte type, the data, then the CRC. The
// length counts only the data.
void chunk(std::vector<unsigned char> &png, const char *type,
           const std::vector<unsigned char> &data)
{
    put32(png, std::uint32_t(data.size()));
    const std::size_t from = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, crc(png, from));
}

// rgb must hold w*h*3 bytes, rows top to bottom. Each row gets a leading filter byte 0, so a
// 640x480 picture compresses 480 × (1 + 1920) = 922080 raw bytes.
bool writePng(const char *path, int w, int h, const std::vector<unsigned char> &rgb)
{
    std::vector<unsigned char> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), rgb.begin() + std::ptrdiff_t(y) * w * 3,
                   rgb.begin() + std::ptrdiff_t(y + 1) * w * 3);
    }
    // compressBound gives the worst-case output size; compress2 then overwrites packed with the
    // real length, which is why z is resized afterwards.
    uLongf packed = compressBound(uLong(raw.size()));
    std::vector<unsigned char> z(packed);
    if (compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 9) != Z_OK)
        return false;
    z.resize(packed);
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> ihdr;
    put32(ihdr, std::uint32_t(w));
    put32(ihdr, std::uint32_t(h));
    // Bit depth 8, colour type 2 (truecolour), then compression, filter and interlace methods all
    // 0.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // The close result is checked because buffered write errors can surface only at close.
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: stlrender <in.stl> <out.png> [width height]\n");
        return 2;
    }
    // atoi turns a non-number into 0, which the range check below rejects.
    const int w = argc == 5 ? std::atoi(argv[3]) : 640, h = argc == 5 ? std::atoi(argv[4]) : 480;
    if (w < 16 || h < 16 || w > 8192 || h > 8192) {
        std::fprintf(stderr, "stlrender: picture size %d x %d out of 16 .. 8192\n", w, h);
        return 2;
    }
    std::vector<Triangle> tris;
    if (!readStl(argv[1], &tris)) {
        std::fprintf(stderr, "stlrender: %s is not a binary STL file with triangles\n", argv[1]);
        return 1;
    }
    // The camera: looking at the piece's centre from the front, right and
    // above (y up, z towards the viewer), orthographic.
    Vec lo = tris[0].v[0], hi = lo;
    for (const Triangle &t : tris)
        for (const Vec &v : t.v)
            for (int i = 0; i < 3; ++i) {
                lo[std::size_t(i)] = std::min(lo[std::size_t(i)], v[std::size_t(i)]);
                hi[std::size_t(i)] = std::max(hi[std::size_t(i)], v[std::size_t(i)]);
            }
    const Vec centre = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const Vec back = unit({0.55, 0.6, 1.0}); // from the centre towards the eye
    const Vec right = unit(cross({0, 1, 0}, back));
    const Vec up = cross(back, right);
    // Radius is half the box diagonal, so every vertex lies within it of the centre. The scale
    // fits that diameter into 92% of the shorter side: a 10×10×10 box at 640x480 gives radius 8.66
    // and about 25.5 pixels per unit.
    const double radius = std::sqrt(dot(sub(hi, lo), sub(hi, lo))) / 2;
    const double scale = 0.92 * std::min(w, h) / (2 * radius);
    const Vec light1 = unit({0.3, 0.8, 0.6}), light2 = unit({-0.7, 0.2, 0.4});
    // Depth is measured along `back` towards the eye, so a larger value is nearer; minus infinity
    // means nothing has been drawn yet.
    std::vector<double> depth(std::size_t(w) * h, -std::numeric_limits<double>::infinity());
    std::vector<unsigned char> rgb(std::size_t(w) * h * 3, 255);
    for (const Triangle &t : tris) {
        // The normal comes from the vertex order, so faces wound clockwise as seen from outside
        // are culled as back faces.
        const Vec n = unit(cross(sub(t.v[1], t.v[0]), sub(t.v[2], t.v[0])));
        if (dot(n, back) <= 0)
            continue; // facing away
        double sx[3], sy[3], sz[3];
        for (int k = 0; k < 3; ++k) {
            const Vec d = sub(t.v[k], centre);
            sx[k] = w / 2.0 + scale * dot(d, right);
            // Screen y grows downward, hence the subtraction.
            sy[k] = h / 2.0 - scale * dot(d, up);
            sz[k] = dot(d, back);
        }
        // Ranges from 0.25 (ambient only) up to 1.1 with both lights full on; colours are clamped
        // at 255 below.
        const double light =
            0.25 + 0.6 * std::max(0.0, dot(n, light1)) + 0.25 * std::max(0.0, dot(n, light2));
        const double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
        // Triangles seen edge-on are skipped, which also avoids dividing by zero below.
        if (std::fabs(area) < 1e-12)
            continue;
        const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
        const int x1 = std::min(w - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
        const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
        const int y1 = std::min(h - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                // Barycentric weights at the pixel centre, each a sub-triangle's signed area over
                // the whole. Dividing by the signed area makes the inside test work for either
                // screen winding.
                const double b0 =
                    ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
                const double b1 =
                    ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
                const double b2 = 1 - b0 - b1;
                if (b0 < 0 || b1 < 0 || b2 < 0)
                    continue;
                // Linear interpolation of depth is exact here because the projection is
                // orthographic.
                const double z = b0 * sz[0] + b1 * sz[1] + b2 * sz[2];
                double &d = depth[std::size_t(y) * w + x];
                // On equal depth the triangle drawn first keeps the pixel.
                if (z <= d)
                    continue;
                d = z;
                // Nearest 1, farthest 0.45.
                const double near = 1.0 - 0.55 * (radius - z) / (2 * radius);
                const double shade = light * near;
                unsigned char *p = &rgb[(std::size_t(y) * w + x) * 3];
                // For example, shade 1 gives (240, 108, 80). Shade above about 1.07 would pass 255
                // in red, hence the clamp.
                p[0] = static_cast<unsigned char>(std::min(255.0, 225 * shade + 15));
                p[1] = static_cast<unsigned char>(std::min(255.0, 100 * shade + 8));
                p[2] = static_cast<unsigned char>(std::min(255.0, 72 * shade + 8));
            }
    }
    if (!writePng(argv[2], w, h, rgb)) {
        std::fprintf(stderr, "stlrender: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
