/*
 * Reads the ELF header, then the program header table, and compares every loadable segment's file
 * range with the file's size, stopping at the first that does not fit.
 */
#include "ElfCheck.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

bool LuSegmentsInsideFile(const std::string& path, std::string* why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    bool inside = true;
    struct stat st {};
    ElfW(Ehdr) header{};
    // The class and entry size must match this process's own ELF types, because the table is read
    // below straight into an array of them.
    if (fstat(fd, &st) == 0 &&
        pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
        header.e_phentsize == sizeof(ElfW(Phdr))) {
        const auto size = static_cast<unsigned long long>(st.st_size);
        const unsigned long long table_end =
            header.e_phoff + static_cast<unsigned long long>(header.e_phnum) * sizeof(ElfW(Phdr));
        if (table_end > size) {
            *why = "program headers end past the end of the file";
            inside = false;
        } else {
            std::vector<ElfW(Phdr)> segments(header.e_phnum);
            const auto bytes = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
            if (pread(fd, segments.data(), static_cast<size_t>(bytes),
                      static_cast<off_t>(header.e_phoff)) == bytes) {
                for (const ElfW(Phdr) & segment : segments) {
                    // Subtracting after the offset test avoids a sum that could wrap. With size
                    // 1000 and offset 900, 100 bytes remain, so a p_filesz of 200 is refused.
                    // p_memsz is not compared, since zero-filled memory needs no file bytes.
                    if (segment.p_type == PT_LOAD &&
                        (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)) {
                        *why = "a segment ends past the end of the file (" + std::to_string(size) +
                               " bytes)";
                        inside = false;
                        break;
                    }
                }
            }
        }
    }
    close(fd);
    return inside;
}
