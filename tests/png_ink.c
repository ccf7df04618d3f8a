/* SPDX-License-Identifier: MIT */
/* What a PNG file that kqrender wrote shows, read back through libpng, for
 * the shell tests: its size, how many pixels have ink (alpha above 0), the
 * box they span (inclusive; "- - - -" for none) and the RGBA of each pixel
 * asked for, as RRGGBBAA.
 * Usage: png_ink FILE [X,Y...]
 * Prints: WIDTH HEIGHT INKED LEFT TOP RIGHT BOTTOM [RRGGBBAA...] */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    png_image image;
    png_bytep pixels = NULL;
    unsigned long inked = 0;
    long left = -1, top = -1, right = -1, bottom = -1;
    int status = 2;

    if (argc < 2) {
        fputs("usage: png_ink FILE [X,Y...]\n", stderr);
        return 2;
    }
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1]))
        goto Fail;
    image.format = PNG_FORMAT_RGBA;
    pixels = malloc(PNG_IMAGE_SIZE(image));
    if (pixels == NULL || !png_image_finish_read(&image, NULL, pixels, 0, NULL))
        goto Fail;

    for (png_uint_32 y = 0; y < image.height; y++) {
        for (png_uint_32 x = 0; x < image.width; x++) {
            if (pixels[((size_t)y * image.width + x) * 4 + 3] == 0)
                continue;
            inked++;
            left = left < 0 || (long)x < left ? (long)x : left;
            top = top < 0 ? (long)y : top;
            right = (long)x > right ? (long)x : right;
            bottom = (long)y;
        }
    }
    printf("%lu %lu %lu", (unsigned long)image.width, (unsigned long)image.height, inked);
    if (inked == 0)
        printf(" - - - -");
    else
        printf(" %ld %ld %ld %ld", left, top, right, bottom);
    for (int i = 2; i < argc; i++) {
        unsigned long x = 0, y = 0;
        if (sscanf(argv[i], "%lu,%lu", &x, &y) != 2 || x >= image.width || y >= image.height) {
            fprintf(stderr, "png_ink: '%s' is no pixel of the picture\n", argv[i]);
            goto Fail;
        }
        const png_bytep pPixel = &pixels[((size_t)y * image.width + x) * 4];
        printf(" %02X%02X%02X%02X", pPixel[0], pPixel[1], pPixel[2], pPixel[3]);
    }
    putchar('\n');
    status = 0;

Fail:
    if (status != 0 && image.warning_or_error != 0)
        fprintf(stderr, "png_ink: %s: %s\n", argv[1], image.message);
    png_image_free(&image);
    free(pixels);
    return status;
}
