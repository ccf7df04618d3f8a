// SPDX-License-Identifier: MIT
/* PNG encoding and output. */
#include "png_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <png.h>

#include "options.h"

namespace kqrender {

namespace {

// Bounds the loop in followSymlinks. One pass is needed to see that the end of the chain is no
// link, so at most 39 links are followed.
constexpr int kMaxSymlinkHops = 40;

// libpng calls this for each piece of the encoded stream, in order. The vector comes back through
// the io pointer that encodePng registered with png_set_write_fn.
void appendPngBytes(png_structp pPng, png_bytep pData, png_size_t length)
{
    auto *pBytes = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(pPng));
    pBytes->insert(pBytes->end(), pData, pData + length);
}

// There is nothing to flush in memory, but a null callback would make libpng fall back on its own
// flush, which takes the io pointer for a FILE.
void flushNothing(png_structp) {}

/* The path a chain of symbolic links ends at; the last one may name a file
 * that does not exist yet. */
std::string followSymlinks(const std::string &path)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxSymlinkHops; hop++) {
        struct stat info;
        // A path that cannot be examined also ends the walk. This lets a link to a file yet to be
        // created resolve, and writeOutput's own stat then reports other errors.
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), target, sizeof target);
        if (length < 0 || static_cast<size_t>(length) >= sizeof target)
            fail("cannot follow the symbolic link '%s': %s", current.c_str(), std::strerror(errno));
        // readlink adds no terminating null, so the string is built from the returned length.
        const std::string link(target, static_cast<size_t>(length));
        // A relative link counts from the directory that holds the link, not from the working
        // directory: /out/a.png pointing to b.png becomes /out/b.png.
        const size_t slash = current.rfind('/');
        current = link[0] == '/' || slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
    }
    fail("cannot write '%s': %s", path.c_str(), std::strerror(ELOOP));
}

/* Writes all bytes to fd; false with errno set on failure. */
bool writeAll(int fd, const std::vector<uint8_t> &bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        // write may take only part of the buffer, so each pass continues after the bytes already
        // accepted; a signal that interrupts it just repeats the pass.
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

void writeInPlace(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // Without O_CREAT or O_TRUNC the existing node is used as it is, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0)
        fail("cannot write '%s': %s", path.c_str(), std::strerror(errno));
    const bool written = writeAll(fd, bytes);
    // close can overwrite errno, so the write's error is kept for the message. A close error is
    // reported only when the write itself succeeded.
    const int writeError = errno;
    if (close(fd) != 0 && written)
        fail("cannot write '%s': %s", path.c_str(), std::strerror(errno));
    if (!written)
        fail("cannot write '%s': %s", path.c_str(), std::strerror(writeError));
}

/* Writes a file beside target and renames it over target, so that target
 * never holds a partial picture.  The new file keeps the permissions of the
 * one it replaces. */
void replaceFile(const std::string &target, const std::vector<uint8_t> &bytes, const struct stat *pExisting)
{
    // The temporary file shares the target's directory because rename works only within one file
    // system. mkstemp replaces the six X's in the string itself.
    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0)
        fail("cannot write '%s': %s", target.c_str(), std::strerror(errno));

    mode_t mode = 0;
    if (pExisting != nullptr) {
        // mkstemp creates the file readable and writable by its owner alone, so the mode has to be
        // set explicitly.
        mode = pExisting->st_mode & 07777;
    } else {
        // The umask can only be read by setting it, hence the second call that restores it. A mask
        // of 022 gives 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, bytes);
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // This must come before fail, which does not return and would leave the temporary file
        // behind.
        unlink(temporary.c_str());
        fail("cannot write '%s': %s", target.c_str(), std::strerror(error));
    }
}

} // namespace

namespace {

/* A channel of c * alpha / 255, rounded, and back. */
uint8_t premultiplied(uint32_t c, uint32_t alpha) { return static_cast<uint8_t>((c * alpha + 127) / 255); }
uint8_t straight(uint32_t c, uint32_t alpha)
{
    return alpha == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + alpha / 2) / alpha));
}

} // namespace

std::vector<uint8_t> pictureToRgba(const Picture &picture)
{
    const size_t pixelCount = static_cast<size_t>(picture.width) * picture.height;
    std::vector<uint8_t> rgba(pixelCount * 4);
    const uint32_t format = picture.format.format;
    const bool target = picture.format.target;
    for (size_t i = 0; i < pixelCount; i++) {
        uint8_t *pRgba = &rgba[i * 4];
        if (target && format == KQFontRenderPixelRgb565) {
            const uint32_t pixel = picture.pixels[i * 2] | static_cast<uint32_t>(picture.pixels[i * 2 + 1]) << 8;
            pRgba[0] = static_cast<uint8_t>((pixel >> 8 & 0xF8) | (pixel >> 13));
            pRgba[1] = static_cast<uint8_t>((pixel >> 3 & 0xFC) | (pixel >> 9 & 3));
            pRgba[2] = static_cast<uint8_t>((pixel << 3 & 0xF8) | (pixel >> 2 & 7));
            pRgba[3] = 0xFF;
        } else if (target && format == KQFontRenderPixelA8) {
            std::memset(pRgba, picture.pixels[i], 3);
            pRgba[3] = 0xFF;
        } else if (target &&
                   (format == KQFontRenderPixelXrgb8888 || format == KQFontRenderPixelArgb8888Premultiplied)) {
            const uint8_t *pPixel = &picture.pixels[i * 4];
            const bool opaque = format == KQFontRenderPixelXrgb8888;
            const uint32_t alpha = opaque ? 0xFF : pPixel[3];
            for (int c = 0; c < 3; c++)
                pRgba[c] = opaque ? pPixel[2 - c] : straight(pPixel[2 - c], alpha);
            pRgba[3] = static_cast<uint8_t>(alpha);
        } else if (format == KQFontRenderFormatArgb8888) {
            const uint8_t *pPixel = &picture.pixels[i * 4];
            pRgba[0] = pPixel[2];
            pRgba[1] = pPixel[1];
            pRgba[2] = pPixel[0];
            pRgba[3] = pPixel[3];
        } else {
            const uint8_t pixel = picture.pixels[i];
            pRgba[0] = static_cast<uint8_t>(((pixel >> 4) & 3) * 0x55);
            pRgba[1] = static_cast<uint8_t>(((pixel >> 2) & 3) * 0x55);
            pRgba[2] = static_cast<uint8_t>((pixel & 3) * 0x55);
            pRgba[3] = static_cast<uint8_t>((pixel >> 6) * 0x55);
        }
    }
    return rgba;
}

void rgbaToPicture(const std::vector<uint8_t> &rgba, Picture *pPicture)
{
    const size_t pixelCount = static_cast<size_t>(pPicture->width) * pPicture->height;
    const uint32_t format = pPicture->format.format;
    const uint32_t bytes = bytesPerPixel(pPicture->format);
    for (size_t i = 0; i < pixelCount; i++) {
        const uint8_t *pRgba = &rgba[i * 4];
        uint8_t *pPixel = &pPicture->pixels[i * bytes];
        const uint32_t alpha = pRgba[3];
        if (pPicture->format.target && format == KQFontRenderPixelRgb565) {
            const uint32_t pixel = (pRgba[0] >> 3) << 11 | (pRgba[1] >> 2) << 5 | pRgba[2] >> 3;
            pPixel[0] = static_cast<uint8_t>(pixel);
            pPixel[1] = static_cast<uint8_t>(pixel >> 8);
        } else if (pPicture->format.target && format == KQFontRenderPixelA8) {
            pPixel[0] = static_cast<uint8_t>(alpha);
        } else if (bytes == 1) {
            pPixel[0] =
                static_cast<uint8_t>((alpha & 0xC0) | (pRgba[0] >> 2 & 0x30) | (pRgba[1] >> 4 & 0x0C) | pRgba[2] >> 6);
        } else {
            const bool premultiply = pPicture->format.target && format == KQFontRenderPixelArgb8888Premultiplied;
            for (int c = 0; c < 3; c++)
                pPixel[2 - c] = premultiply ? premultiplied(pRgba[c], alpha) : pRgba[c];
            pPixel[3] =
                pPicture->format.target && format == KQFontRenderPixelXrgb8888 ? 0xFF : static_cast<uint8_t>(alpha);
        }
    }
}

std::vector<uint8_t> readPng(const std::string &path, uint32_t *pWidth, uint32_t *pHeight)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        fail("cannot read the picture '%s': %s", path.c_str(), image.message);
    image.format = PNG_FORMAT_RGBA;
    const std::string failure = pictureSizeFailure(image.width, image.height);
    if (!failure.empty()) {
        png_image_free(&image);
        fail("the picture '%s': %s", path.c_str(), failure.c_str());
    }
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        fail("cannot read the picture '%s': %s", path.c_str(), image.message);
    *pWidth = image.width;
    *pHeight = image.height;
    return rgba;
}

void compositeOver(std::vector<uint8_t> &rgba, uint32_t color)
{
    // The top byte of color is ignored, since the background counts as opaque.
    const uint32_t under[3] = {(color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF};
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint32_t alpha = rgba[i + 3];
        for (size_t channel = 0; channel < 3; channel++) {
            // The colours are not premultiplied. Adding 127 rounds to nearest: 200 at alpha 128
            // over 100 gives 25600 + 12700 = 38300, and (38300 + 127) / 255 is 150.
            const uint32_t mixed = rgba[i + channel] * alpha + under[channel] * (255 - alpha);
            rgba[i + channel] = static_cast<uint8_t>((mixed + 127) / 255);
        }
        rgba[i + 3] = 0xFF;
    }
}

// rgba must hold width * height * 4 bytes, because the rows are handed to libpng by address with
// no size check.
std::vector<uint8_t> encodePng(const std::vector<uint8_t> &rgba, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> bytes;
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = pPng != nullptr ? png_create_info_struct(pPng) : nullptr;
    // A libpng error in any later call jumps back here and takes this branch. The null test comes
    // first so that png_jmpbuf never sees a null pPng.
    if (pInfo == nullptr || setjmp(png_jmpbuf(pPng))) {
        png_destroy_write_struct(&pPng, &pInfo);
        fail("cannot encode the picture as PNG");
    }
    png_set_write_fn(pPng, &bytes, appendPngBytes, flushNothing);
    png_set_IHDR(pPng, pInfo, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(pPng, pInfo);
    for (uint32_t y = 0; y < height; y++)
        png_write_row(pPng, &rgba[static_cast<size_t>(y) * width * 4]);
    png_write_end(pPng, pInfo);
    png_destroy_write_struct(&pPng, &pInfo);
    return bytes;
}

void writeOutput(const std::string &path, const std::vector<uint8_t> &bytes)
{
    if (path == "-") {
        if (!writeAll(STDOUT_FILENO, bytes))
            fail("cannot write to standard output: %s", std::strerror(errno));
        return;
    }
    // Renaming over a symbolic link would replace the link itself, so the file it leads to becomes
    // the target.
    const std::string target = followSymlinks(path);
    struct stat info;
    if (stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT)
            fail("cannot write '%s': %s", path.c_str(), std::strerror(errno));
        replaceFile(target, bytes, nullptr);
    } else if (S_ISREG(info.st_mode)) {
        replaceFile(target, bytes, &info);
    } else {
        // Renaming over a device or FIFO would put a regular file in its place. A directory also
        // gets here and fails when opened for writing.
        writeInPlace(target, bytes);
    }
}

} // namespace kqrender
