// Reads the 7 x 5 colour pattern BMP named on the command line through the
// installed library and checks every pixel.
#include <cstdio>

#include "velmora/image/PixelImage.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        printf("usage: read_bmp FILE.bmp\n");
        return 2;
    }
    CPixelImage image;
    if (!image.ReadImageFile(argv[1]))
    {
        printf("read_bmp: could not read %s\n", argv[1]);
        return 1;
    }
    if (image.width != 7 || image.height != 5 || image.type != Rgb24)
    {
        printf("read_bmp: unexpected format %dx%d type %d\n", image.width, image.height, image.type);
        return 1;
    }
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
        {
            // Pixels are packed at 3 bytes each, so a row takes 21 bytes in memory, while the BMP
            // format pads the same row to 24 in the file.
            const unsigned char* p = image.pixels + 3 * (y * 7 + x);
            // Each channel follows its own rule, so exchanged channels, rows or columns show up.
            // The third one wraps: at (6, 4) it is 29 * 10 + 101 = 391, which becomes 135.
            const int expected[3] = {(37 * x + 11) % 256, (53 * y + 17) % 256, (29 * (x + y) + 101) % 256};
            if (p[0] != expected[0] || p[1] != expected[1] || p[2] != expected[2])
            {
                printf("read_bmp: pixel (%d, %d) is %d %d %d, expected %d %d %d\n", x, y, p[0], p[1], p[2],
                       expected[0], expected[1], expected[2]);
                return 1;
            }
        }
    printf("read_bmp: %s holds the expected 7x5 pattern\n", argv[1]);
    return 0;
}
