/*
 * Finds the GNU build id of the running program: dl_iterate_phdr visits the first loaded object,
 * each of its PT_NOTE segments is walked note by note, and the matching note's bytes are written
 * as lowercase hexadecimal into a fixed array kept in a function-local static.
 */
#include "platform/ProgramBuild.h"

#include <elf.h>
#include <link.h>

#include <array>
#include <cstddef>
#include <cstring>

namespace ProgramBuild {

namespace {

// Room for the longest id a linker writes (a SHA-1 is 20 bytes), in hexadecimal.
using Text = std::array<char, 2 * 64 + 1>;

constexpr std::size_t aligned(std::size_t size)
{
    // Note names and descriptors are padded to four bytes: 5 rounds to 8, 4 stays 4.
    return (size + 3) & ~std::size_t(3);
}

// The build id among the notes of `size` bytes at `notes`.
bool readNotes(const char* notes, std::size_t size, Text& text)
{
    std::size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header {};
        std::memcpy(&header, notes + at, sizeof header);
        const std::size_t name = at + sizeof header;
        const std::size_t desc = name + aligned(header.n_namesz);
        // A note that runs past the segment ends the search.
        if (desc + header.n_descsz > size) return false;
        // The id must fit with its terminator: 20 bytes need 41 characters of the 129.
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4
            && std::memcmp(notes + name, "GNU", 4) == 0 && header.n_descsz * 2 < text.size()) {
            static constexpr char digits[] = "0123456789abcdef";
            for (std::size_t i = 0; i < header.n_descsz; ++i) {
                const auto byte = static_cast<unsigned char>(notes[desc + i]);
                text[2 * i] = digits[byte >> 4];
                text[2 * i + 1] = digits[byte & 15];
            }
            text[2 * header.n_descsz] = '\0';
            return true;
        }
        at = desc + aligned(header.n_descsz);
    }
    return false;
}

Text read()
{
    Text text {};
    // The program itself comes first among the loaded objects.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& found = *static_cast<Text*>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_NOTE) continue;
                const auto* notes = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
                if (readNotes(notes, segment.p_memsz, found)) break;
            }
            // Returning nonzero stops the walk after the first object.
            return 1;
        },
        &text);
    return text;
}

} // namespace

const char* id()
{
    // Computed on the first call only; later calls return the same storage.
    static const Text text = read();
    return text.data();
}

} // namespace ProgramBuild
