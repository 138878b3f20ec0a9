// SPDX-License-Identifier: Apache-2.0
// The retain file: one generation of the application's snapshots, replaced atomically.
#include "zelvo/retain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/crc32.hpp"

namespace {

// Stores one block of bytes and a generation number in a file, and reads them back only if the
// whole file checks out. The layout is a 16-byte header, the payload, then a CRC over both.
// Writing fills a temporary file, flushes it, renames it over the target and flushes the
// directory, so a reader opening the path finds the old content or the new, not a mixture. Reading
// tests the header, then the exact file size, then the caller's buffer size and last the CRC. No
// state is kept between calls.
constexpr unsigned char kMagic[4] = {'Z', 'L', 'V', 'R'};
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kCrcSize = 4;
constexpr std::uint32_t kFormat = 1;

void PutLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// The lowest byte comes first whatever the host's byte order: bytes 10 00 in hex give 16. The
// width must not exceed 4, or the shift would pass the 32 bits of the result.
std::uint32_t GetLe(const unsigned char* p, int width) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

// Moves all of size bytes with ::read or ::write, which may move fewer at a time.
template <class Byte, class Io>
bool Whole(Byte* p, std::size_t size, Io io) {
    // A size of 0 succeeds without calling io, which is why an empty payload may come with a null
    // pointer.
    while (size > 0) {
        const ssize_t n = io(p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read returns 0 at the end of the file, so a file that became shorter after its size
        // was taken ends here as a failure instead of looping.
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    return Whole(static_cast<const unsigned char*>(data), size,
                 [fd](const unsigned char* p, std::size_t n) { return ::write(fd, p, n); });
}

bool ReadAll(int fd, void* data, std::size_t size) {
    return Whole(static_cast<unsigned char*>(data), size,
                 [fd](unsigned char* p, std::size_t n) { return ::read(fd, p, n); });
}

// The directory that holds path, flushed so that a rename in it is on the disk.
bool SyncDirectory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "/data/a.bin" gives "/data", "/a.bin" gives "/" and a bare "a.bin" gives the current
    // directory.
    const std::string dir =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL; // some file systems sync no directory
    ::close(fd);
    return ok;
}

} // namespace

extern "C" ZelvoDINT ZelvoHostRetainWrite(const char* path, const void* data, size_t size,
                                          ZelvoUDINT generation) {
    if (path == nullptr || (data == nullptr && size > 0)) {
        return ZELVO_E_RETAIN_NULL;
    }
    // Keeps header, payload and CRC together within 32 bits, so the length field can hold the size
    // without loss.
    if (size > 0xFFFFFFFFu - kHeaderSize - kCrcSize) {
        errno = EFBIG;
        return ZELVO_E_RETAIN_IO;
    }
    unsigned char header[kHeaderSize];
    std::memcpy(header, kMagic, 4);
    // Format and header size are 16-bit little-endian fields at offsets 4 and 6; generation and
    // payload length follow at 8 and 12. ZelvoHostRetainRead uses the same offsets, so both must
    // change together.
    header[4] = static_cast<unsigned char>(kFormat);
    header[5] = 0;
    header[6] = static_cast<unsigned char>(kHeaderSize);
    header[7] = 0;
    PutLe32(header + 8, generation);
    PutLe32(header + 12, static_cast<std::uint32_t>(size));
    unsigned char crc[kCrcSize];
    // The CRC runs on from the header into the payload, so a damaged generation is detected as
    // well.
    PutLe32(crc, zelvo::Crc32(data, size, zelvo::Crc32(header, kHeaderSize)));

    const std::string target(path);
    // The temporary file sits beside the target because rename cannot cross file systems. Its name
    // is fixed per target, so writes to one path must not overlap.
    const std::string temporary = target + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return ZELVO_E_RETAIN_IO;
    }
    // The flush must come before the rename; otherwise a power loss could leave the new name on
    // disk without its data.
    bool ok = WriteAll(fd, header, kHeaderSize) && WriteAll(fd, data, size) &&
              WriteAll(fd, crc, kCrcSize) && ::fsync(fd) == 0;
    const int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = saved;
        return ZELVO_E_RETAIN_IO;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0 || !SyncDirectory(target)) {
        return ZELVO_E_RETAIN_IO;
    }
    return ZELVO_STATUS_OK;
}

extern "C" ZelvoDINT ZelvoHostRetainRead(const char* path, void* buffer, size_t size,
                                         size_t* length, ZelvoUDINT* generation) {
    if (path == nullptr || (buffer == nullptr && size > 0)) {
        return ZELVO_E_RETAIN_NULL;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? ZELVO_E_RETAIN_NO_FILE : ZELVO_E_RETAIN_IO;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ZELVO_E_RETAIN_IO;
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    unsigned char header[kHeaderSize];
    if (fileSize < kHeaderSize + kCrcSize || !ReadAll(fd, header, kHeaderSize)) {
        ::close(fd);
        return fileSize >= 4 && fileSize < kHeaderSize + kCrcSize &&
                       std::memcmp(header, kMagic, 4) != 0
                   ? ZELVO_E_RETAIN_FORMAT
                   : ZELVO_E_RETAIN_TRUNCATED;
    }
    if (std::memcmp(header, kMagic, 4) != 0 || GetLe(header + 4, 2) != kFormat ||
        GetLe(header + 6, 2) != kHeaderSize) {
        ::close(fd);
        return ZELVO_E_RETAIN_FORMAT;
    }
    const std::uint32_t dataSize = GetLe(header + 12, 4);
    // Computed in 64 bits, since a length field near the 32-bit maximum would wrap. With a length
    // of 100 the file must have 120 bytes: 110 is reported as truncated, 130 as a format error.
    if (fileSize != std::uint64_t{kHeaderSize} + dataSize + kCrcSize) {
        ::close(fd);
        return fileSize < std::uint64_t{kHeaderSize} + dataSize + kCrcSize
                   ? ZELVO_E_RETAIN_TRUNCATED
                   : ZELVO_E_RETAIN_FORMAT;
    }
    // Set before the buffer check, so a caller whose buffer is too small learns the size it needs.
    if (length != nullptr) {
        *length = dataSize;
    }
    if (dataSize > size) {
        ::close(fd);
        return ZELVO_E_RETAIN_BUFFER_SIZE;
    }
    unsigned char crc[kCrcSize];
    const bool ok = ReadAll(fd, buffer, dataSize) && ReadAll(fd, crc, kCrcSize);
    ::close(fd);
    if (!ok) {
        return ZELVO_E_RETAIN_IO;
    }
    // The payload is already in the caller's buffer here, so after a CRC error its content must
    // not be used. The generation is handed over only once the check has passed.
    if (zelvo::Crc32(buffer, dataSize, zelvo::Crc32(header, kHeaderSize)) != GetLe(crc, 4)) {
        return ZELVO_E_RETAIN_CRC;
    }
    if (generation != nullptr) {
        *generation = GetLe(header + 8, 4);
    }
    return ZELVO_STATUS_OK;
}
