// Runs ConvertImage once on matching and once on mismatched images and prints
// what came out; the binding's start-up lines come before it.
#include "image/ImageProcessor.h"
#include "image/PerformanceLibrary.h"
#include "image/PixelImage.h"

#include <cstdio>

int main()
{
    printf("entry point: %s\n", Optimized_ConvertImage != nullptr ? "set" : "none");

    CPixelImage colour(2, 1, Rgb24);
    const unsigned char redThenGreen[] = {255, 0, 0, 0, 255, 0};
    for (int i = 0; i < 6; ++i) colour.pixels[i] = redThenGreen[i];
    CPixelImage gray(2, 1, GrayScale);
    gray.pixels[0] = gray.pixels[1] = 7;
    ImageProcessor::ConvertImage(&colour, &gray);
    printf("converted: %d %d\n", gray.pixels[0], gray.pixels[1]);

    CPixelImage wider(3, 1, GrayScale);
    ImageProcessor::ConvertImage(&colour, &wider);
    printf("done\n");
    return 0;
}
