// Draws Velmora's icon, a question sheet whose lower half has become a
// picture, and writes it as a Windows icon file with thirteen images:
// 16 and 256 colours at 48, 32, 24 and 16 pixels, and 32-bit colour at
// 256 (PNG, compressed with zlib), 48, 32, 24 and 16. Each size has its own
// layout, snapped to its pixel grid, so that the small ones stay crisp.
//
// usage: make_icon OUTPUT.ico [PREVIEW.ppm]

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

// Channels run from 0 to 1 and are not multiplied by alpha; Render does that while it sums.
struct Color {
    double r, g, b, a;
};

struct Point {
    double x, y;
};

// The drawing of one size, in that size's pixels.
struct Layout {
    int size;
    double left, top, right, bottom;  // the sheet
    double fold;                      // the turned-down corner
    double stroke;                    // outline width
    int lines;                        // text lines above the picture
    // lineRight is an x position like lineLeft, while linePitch is the distance from the top of
    // one line to the top of the next.
    double lineLeft, lineTop, lineHeight, linePitch, lineRight;
    double pictureLeft, pictureTop, pictureRight, pictureBottom;
    double sunX, sunY, sunRadius;
};

// The values follow Layout's field order, so a field added in the middle shifts every row. In the
// first row the sheet spans x 2 to 14 and y 1 to 15 with a fold of 4. That row is also what
// LayoutFor falls back to.
const Layout kLayouts[] = {
    {16, 2, 1, 14, 15, 4, 1, 2, 4, 3, 1, 2, 10, 4, 8, 12, 13, 10, 9.5, 1.3},
    {24, 3, 1, 21, 23, 6, 1, 3, 6, 5, 1, 2, 15, 6, 12, 18, 20, 15, 14, 1.8},
    {32, 4, 2, 28, 30, 7, 1.25, 3, 8, 8, 2, 3, 20, 8, 17, 24, 27, 20, 19.5, 2.3},
    {48, 6, 3, 42, 45, 10, 2, 3, 12, 11, 2, 4, 30, 12, 25, 36, 41, 30, 29, 3.2},
    {256, 32, 12, 224, 244, 52, 8, 4, 64, 54, 10, 18, 160, 64, 132, 192, 216, 158, 154, 14},
};

constexpr Color kClear{0, 0, 0, 0};
constexpr Color kOutline{0x2b / 255., 0x3a / 255., 0x4c / 255., 1};
constexpr Color kPaper{0xfd / 255., 0xfd / 255., 0xfb / 255., 1};
constexpr Color kFold{0xc9 / 255., 0xd3 / 255., 0xde / 255., 1};
constexpr Color kText{0x5b / 255., 0x6b / 255., 0x7e / 255., 1};
constexpr Color kSkyTop{0x3f / 255., 0x9b / 255., 0xe0 / 255., 1};
constexpr Color kSkyLow{0x9c / 255., 0xd4 / 255., 0xf5 / 255., 1};
constexpr Color kHill{0x2f / 255., 0x9a / 255., 0x4a / 255., 1};
constexpr Color kHillFar{0x6c / 255., 0xbf / 255., 0x6a / 255., 1};
constexpr Color kSun{0xf7 / 255., 0xc3 / 255., 0x2b / 255., 1};

// Even-odd test: a ray from the point toward greater x flips the answer at each edge it crosses.
// The last corner joins the first, so the list need not repeat it.
bool InPolygon(const std::vector<Point>& polygon, double x, double y) {
    bool inside = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point& a = polygon[i];
        const Point& b = polygon[j];
        // The first condition skips horizontal edges, which also keeps the division from having a
        // zero divisor. Comparing with > at both ends counts a corner shared by two edges once as
        // the ray passes through.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) {
            inside = !inside;
        }
    }
    return inside;
}

// Projects the point onto the line through a and b, where t is 0 at a and 1 at b. The two ends
// must differ, or the division is 0 by 0.
double SegmentDistance(Point a, Point b, double x, double y) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy);
    // Past either end the nearest point is the end itself, not a point on the extended line.
    t = std::clamp(t, 0.0, 1.0);
    double px = a.x + t * dx - x, py = a.y + t * dy - y;
    return std::sqrt(px * px + py * py);
}

// The distance has no sign and is the same on both sides of an edge, so Sample asks InPolygon
// first.
double EdgeDistance(const std::vector<Point>& polygon, double x, double y) {
    double best = 1e9;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        best = std::min(best, SegmentDistance(polygon[j], polygon[i], x, y));
    }
    return best;
}

// The result is opaque whatever the alpha of the two colours.
Color Mix(Color a, Color b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}

// The colour of the drawing at one point of a size's pixel plane.
Color Sample(const Layout& l, double x, double y) {
    // The tests below run from front to back and the first match decides the colour, so their
    // order is the stacking order. The sheet is a rectangle whose top right corner is cut off by
    // the fold.
    const std::vector<Point> sheet = {{l.left, l.top},
                                      {l.right - l.fold, l.top},
                                      {l.right, l.top + l.fold},
                                      {l.right, l.bottom},
                                      {l.left, l.bottom}};
    if (!InPolygon(sheet, x, y)) return kClear;
    // Points outside have already returned, so the whole stroke lies within the sheet's edge and
    // the drawing never grows beyond its layout.
    if (EdgeDistance(sheet, x, y) < l.stroke) return kOutline;

    // The triangle's long side is the sheet's cut corner, where the sheet's own outline has
    // already been drawn.
    const std::vector<Point> fold = {
        {l.right - l.fold, l.top}, {l.right - l.fold, l.top + l.fold}, {l.right, l.top + l.fold}};
    if (InPolygon(fold, x, y)) {
        return EdgeDistance(fold, x, y) < l.stroke * 0.75 ? kOutline : kFold;
    }

    for (int i = 0; i < l.lines; ++i) {
        // At 16 pixels the two lines start at y 3 and 5; the second ends at 4 + 6 * 0.7 = 8.2
        // instead of 10.
        double top = l.lineTop + i * l.linePitch;
        // Every other line is shorter, as text runs.
        double right = (i % 2 == 1) ? l.lineLeft + (l.lineRight - l.lineLeft) * 0.7 : l.lineRight;
        if (x >= l.lineLeft && x < right && y >= top && y < top + l.lineHeight) return kText;
    }

    if (x >= l.pictureLeft && x < l.pictureRight && y >= l.pictureTop && y < l.pictureBottom) {
        double w = l.pictureRight - l.pictureLeft, h = l.pictureBottom - l.pictureTop;
        // u and v run from 0 to 1 across the picture, with v growing downward, so a point is
        // inside a hill when its v is greater than the crest's.
        double u = (x - l.pictureLeft) / w, v = (y - l.pictureTop) / h;
        // A near hill on the left, a far one on the right, and the sun.
        double nearHill = 0.55 + 0.45 * std::pow(std::abs(u - 0.3) / 0.7, 1.4);
        // A crest is highest where its value is smallest: the far hill peaks at u = 0.78 with v =
        // 0.45, the near one at u = 0.3 with v = 0.55.
        double farHill = 0.45 + 0.5 * std::pow(std::abs(u - 0.78) / 0.6, 1.2);
        // The near hill is tested first so that it covers the far one, and both come before the
        // sun so that they can hide part of it.
        if (v > nearHill) return kHill;
        if (v > farHill) return kHillFar;
        double sx = x - l.sunX, sy = y - l.sunY;
        if (sx * sx + sy * sy < l.sunRadius * l.sunRadius) return kSun;
        return Mix(kSkyTop, kSkyLow, v);
    }
    return kPaper;
}

// Straight RGBA, rows from the top, averaged over 8 x 8 samples a pixel.
std::vector<std::array<uint8_t, 4>> Render(const Layout& l) {
    constexpr int kSamples = 8;
    std::vector<std::array<uint8_t, 4>> pixels(static_cast<size_t>(l.size * l.size));
    for (int py = 0; py < l.size; ++py) {
        for (int px = 0; px < l.size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Samples sit at the centres of their cells, at 1/16, 3/16 and so on to 15/16
                    // of the pixel, so none falls on a pixel border.
                    Color c = Sample(l, px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
                    // Weighting by alpha keeps clear samples, whose channels are black, from
                    // darkening the edges. A pixel half covered by paper keeps the paper's colour
                    // and gets alpha 128.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            auto& p = pixels[static_cast<size_t>(py * l.size + px)];
            double n = kSamples * kSamples;
            // Dividing by the summed alpha gives straight colour again; a pixel with no cover
            // would divide by zero, so it is stored as 0.
            p[0] = a > 0 ? static_cast<uint8_t>(std::lround(255 * r / a)) : 0;
            p[1] = a > 0 ? static_cast<uint8_t>(std::lround(255 * g / a)) : 0;
            p[2] = a > 0 ? static_cast<uint8_t>(std::lround(255 * b / a)) : 0;
            p[3] = static_cast<uint8_t>(std::lround(255 * a / n));
        }
    }
    return pixels;
}

using Bytes = std::vector<uint8_t>;

// Low byte first, as the icon and bitmap headers need; bits above the sixteenth are dropped.
void Put16(Bytes& out, uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}
void Put32(Bytes& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// PNG stores its numbers high byte first, unlike the icon around it.
void Put32BigEndian(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((v >> shift) & 0xFF);
}

// The 16 colours of the standard Windows palette.
std::vector<std::array<uint8_t, 3>> Palette16() {
    // Black must stay at index 0, because BitmapImage writes that index for transparent pixels.
    // Palette256 begins with black as well.
    return {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
}

// A 6 x 6 x 6 colour cube, then grey steps.
std::vector<std::array<uint8_t, 3>> Palette256() {
    std::vector<std::array<uint8_t, 3>> palette;
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                palette.push_back({static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                                   static_cast<uint8_t>(b * 51)});
            }
        }
    }
    // The cube fills 216 entries, which leaves 40 greys from 8 to 242 in steps of 6.
    for (int i = 0; palette.size() < 256; ++i) {
        auto grey = static_cast<uint8_t>(8 + i * 6);
        palette.push_back({grey, grey, grey});
    }
    return palette;
}

// Compares colour only and ignores alpha. On a tie the lower index wins, since a later entry must
// be strictly closer.
uint8_t Nearest(const std::vector<std::array<uint8_t, 3>>& palette,
                const std::array<uint8_t, 4>& p) {
    int best = 0;
    // The largest possible distance is 9 * 255 * 255 = 585225, so the first entry always replaces
    // this start value.
    long bestDistance = 1L << 30;
    for (size_t i = 0; i < palette.size(); ++i) {
        long dr = p[0] - palette[i][0], dg = p[1] - palette[i][1], db = p[2] - palette[i][2];
        // Weighted toward green, as the eye is.
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return static_cast<uint8_t>(best);
}

// A device-independent bitmap image of an icon: header, palette, colour rows
// from the bottom, then the 1-bit transparency mask.
Bytes BitmapImage(int size, int bits, const std::vector<std::array<uint8_t, 4>>& pixels) {
    // At 32 bits the palette stays empty, so the header's colour count is 0 and no table is
    // written.
    std::vector<std::array<uint8_t, 3>> palette;
    if (bits == 4) palette = Palette16();
    if (bits == 8) palette = Palette256();
    Bytes out;
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(size));
    // An icon's bitmap header gives twice the height, because the colour rows and the mask count
    // as one stack: 96 for a 48-pixel image.
    Put32(out, static_cast<uint32_t>(size * 2));
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(bits));
    Put32(out, 0);
    // Rows are padded to a multiple of 4 bytes. At 24 pixels and 4 bits a row holds 96 bits and
    // takes 12 bytes; its mask row holds 24 bits and takes 4.
    int rowBytes = ((size * bits + 31) / 32) * 4;
    int maskRowBytes = ((size + 31) / 32) * 4;
    Put32(out, static_cast<uint32_t>((rowBytes + maskRowBytes) * size));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(palette.size()));
    Put32(out, 0);
    for (const auto& c : palette) {
        // Palette entries are stored as blue, green, red and a zero byte.
        out.insert(out.end(), {c[2], c[1], c[0], 0});
    }
    for (int y = size - 1; y >= 0; --y) {
        Bytes row(static_cast<size_t>(rowBytes), 0);
        for (int x = 0; x < size; ++x) {
            const auto& p = pixels[static_cast<size_t>(y * size + x)];
            if (bits == 32) {
                row[x * 4 + 0] = p[2];
                row[x * 4 + 1] = p[1];
                row[x * 4 + 2] = p[0];
                row[x * 4 + 3] = p[3];
                continue;
            }
            // Transparent pixels must be black, since Windows combines the colours with the
            // background by XOR where the mask bit is set, and anything else would show. The
            // threshold has to match the one used for the mask below.
            uint8_t index = p[3] >= 128 ? Nearest(palette, p) : 0;
            if (bits == 8) {
                row[x] = index;
            } else {
                // Two pixels share a byte, the left one in the high half: pixel 4 goes to the high
                // half of byte 2, pixel 5 to the low half.
                row[x / 2] |= (x % 2 == 0) ? index << 4 : index;
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = size - 1; y >= 0; --y) {
        Bytes row(static_cast<size_t>(maskRowBytes), 0);
        for (int x = 0; x < size; ++x) {
            // A set bit means transparent, with the leftmost pixel in the highest bit: x = 10 sets
            // 0x20 in byte 1.
            if (pixels[static_cast<size_t>(y * size + x)][3] < 128) row[x / 8] |= 0x80 >> (x % 8);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The length counts the data alone, while the checksum covers the four type letters and the data;
// hence the joined copy.
void PutChunk(Bytes& png, const char* type, const Bytes& data) {
    Put32BigEndian(png, static_cast<uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    Put32BigEndian(png,
                   static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A PNG of the image, its rows unfiltered and compressed by zlib at its best.
Bytes PngImage(int size, const std::vector<std::array<uint8_t, 4>>& pixels) {
    Bytes raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < size; ++x) {
            const auto& p = pixels[static_cast<size_t>(y * size + x)];
            raw.insert(raw.end(), p.begin(), p.end());
        }
    }
    // compress2 takes the buffer's capacity in packedSize and replaces it with the length used, so
    // the buffer starts at the worst case and is trimmed afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        // An empty result stands for failure; main tests for it before adding the image.
        return {};
    }
    packed.resize(packedSize);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Put32BigEndian(header, static_cast<uint32_t>(size));
    Put32BigEndian(header, static_cast<uint32_t>(size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

// The reference points into the static table and stays valid. A size without a row gets the
// 16-pixel layout, so a new size needs its own row.
const Layout& LayoutFor(int size) {
    for (const Layout& l : kLayouts) {
        if (l.size == size) return l;
    }
    return kLayouts[0];
}

struct Image {
    int size;
    int bits;
    Bytes data;
};

bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed even after a short write, because fclose stands first. Its result counts,
    // as buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && ok;
}

// All sizes side by side on grey, for looking at the drawing.
Bytes Preview() {
    // Five images and six gaps of 8 make the width 424; the height leaves 8 above and below the
    // largest image.
    int width = 16 + 24 + 32 + 48 + 256 + 6 * 8, height = 256 + 16;
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    Bytes canvas(static_cast<size_t>(width * height * 3), 0xB0);
    int x0 = 8;
    for (int size : {16, 24, 32, 48, 256}) {
        auto pixels = Render(LayoutFor(size));
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const auto& p = pixels[static_cast<size_t>(y * size + x)];
                size_t at = static_cast<size_t>(((y + 8) * width + x0 + x) * 3);
                for (int c = 0; c < 3; ++c) {
                    // Blends the pixel over the grey already on the canvas: alpha 255 replaces it,
                    // alpha 0 leaves it.
                    canvas[at + c] =
                        static_cast<uint8_t>((p[c] * p[3] + canvas[at + c] * (255 - p[3])) / 255);
                }
            }
        }
        x0 += size + 8;
    }
    out.insert(out.end(), canvas.begin(), canvas.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: make_icon OUTPUT.ico [PREVIEW.ppm]\n", stderr);
        return 2;
    }
    std::vector<Image> images;
    for (int bits : {4, 8}) {
        for (int size : {48, 32, 24, 16}) {
            images.push_back({size, bits, BitmapImage(size, bits, Render(LayoutFor(size)))});
        }
    }
    Bytes png = PngImage(256, Render(LayoutFor(256)));
    if (png.empty()) {
        std::fputs("make_icon: zlib could not compress the 256-pixel image\n", stderr);
        return 1;
    }
    images.push_back({256, 32, png});
    for (int size : {48, 32, 24, 16}) {
        images.push_back({size, 32, BitmapImage(size, 32, Render(LayoutFor(size)))});
    }

    Bytes ico;
    Put16(ico, 0);
    Put16(ico, 1);
    Put16(ico, static_cast<uint32_t>(images.size()));
    // Image data begins after the 6-byte header and one 16-byte entry per image, at 214 for
    // thirteen images.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (const Image& image : images) {
        // The field is one byte, so 256 does not fit and is written as 0, which the format reads
        // as 256.
        ico.push_back(image.size == 256 ? 0 : static_cast<uint8_t>(image.size));
        ico.push_back(image.size == 256 ? 0 : static_cast<uint8_t>(image.size));
        // The colour count also has one byte; 0 is written for 8 bits and more.
        ico.push_back(image.bits == 4 ? 16 : 0);
        ico.push_back(0);
        Put16(ico, 1);
        Put16(ico, static_cast<uint32_t>(image.bits));
        Put32(ico, static_cast<uint32_t>(image.data.size()));
        Put32(ico, offset);
        // Offsets add up in list order, so the loop that appends the data must go through the
        // images in the same order.
        offset += static_cast<uint32_t>(image.data.size());
    }
    for (const Image& image : images) ico.insert(ico.end(), image.data.begin(), image.data.end());

    if (!WriteFile(argv[1], ico)) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    // The preview is drawn only when asked for, after the icon is written; if it fails, the icon
    // file remains although the exit code is 1.
    if (argc == 3 && !WriteFile(argv[2], Preview())) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
