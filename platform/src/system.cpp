#include "kelvane/platform/system.h"

#include "kelvane/platform/build_id.h"
#include "kelvane/platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

namespace kv::platform {

namespace {

// Links followed from the started path: a command in PREFIX/bin is a link
// into the program directory, perhaps through one more of the packager's.
constexpr int kMaxLinks = 8;

// The note segment that holds the build ID is a few dozen bytes; anything
// far larger is not what this looks for.
constexpr size_t kMaxNotes = 1024;

// The path execve was given (the kernel keeps it in the auxiliary vector),
// absolute. A relative one is taken against the current directory, which is
// the one the process started in unless it has changed since; another file
// found there then is refused by the note check below.
std::string started_path() {
    const char* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (!execfn || !*execfn) return {};
    if (execfn[0] == '/') return execfn;
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return {};
    std::string path = std::string(cwd) + "/" + execfn;
    std::free(cwd);
    return path;
}

struct NoteSegment {
    const char* memory;  // where the running program has it
    off_t offset;        // where its file has it
    size_t size;
};

// The running program's note segment with its build ID, found through the
// program headers the kernel names in the auxiliary vector. These are the
// main program's even when a shared library asks.
bool find_build_id_notes(NoteSegment& out) {
    const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
    const size_t count = getauxval(AT_PHNUM);
    if (!headers || count == 0) return false;
    const ElfW(Phdr)* self = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (headers[i].p_type == PT_PHDR) self = &headers[i];
    if (!self) return false;
    const uintptr_t bias = reinterpret_cast<uintptr_t>(headers) - self->p_vaddr;
    for (size_t i = 0; i < count; ++i) {
        const ElfW(Phdr)& h = headers[i];
        if (h.p_type != PT_NOTE || h.p_filesz == 0 || h.p_filesz > kMaxNotes || h.p_memsz != h.p_filesz)
            continue;
        const auto* notes = reinterpret_cast<const char*>(bias + h.p_vaddr);
        if (build_id_in_notes(notes, h.p_filesz, h.p_align == 8 ? 8 : 4)) {
            out = {notes, static_cast<off_t>(h.p_offset), h.p_filesz};
            return true;
        }
    }
    return false;
}

// Whether the file at path has the same notes as the running program at the
// same place: then it is this program (or a byte-true copy of it), not one
// put there since or another build.
bool same_notes(const std::string& path, const NoteSegment& notes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    std::string bytes(notes.size, '\0');
    const ssize_t n = pread(fd, bytes.data(), notes.size, notes.offset);
    close(fd);
    return n == static_cast<ssize_t>(notes.size) && std::memcmp(bytes.data(), notes.memory, notes.size) == 0;
}

std::string proc_self_exe() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) == path.size()) return {};
    path.resize(static_cast<size_t>(n));
    return path;
}

}  // namespace

std::string started_program_file() {
    NoteSegment notes{};
    if (!find_build_id_notes(notes)) return {};
    const std::string started = started_path();
    if (started.empty()) return {};
    // The link buffer of follow_links is the only one of these steps on the
    // stack (the others use the heap): each further few KiB of stack is a
    // page fault in a fresh process. A chain longer than kMaxLinks ends on a
    // link, which same_notes does not open.
    const std::optional<std::string> followed = follow_links(started, kMaxLinks);
    if (!followed) return {};
    const std::string file = normal_path(*followed);
    if (!same_notes(file, notes)) return {};
    return file;
}

// Asked once per process: where the program file lay when it started does not
// change while it runs, and it is asked on every settings, profile and
// registry lookup. The kernel's /proc/self/exe is the last resort: its first
// look-up in a fresh process costs more than all of the steps above.
std::string program_dir() {
    static const std::string dir = [] {
        std::string path = started_program_file();
        if (path.empty()) path = proc_self_exe();
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return std::string(".");
        if (slash == 0) return std::string("/");
        return path.substr(0, slash);
    }();
    return dir;
}

int64_t performance_counter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kPerformanceFrequency + ts.tv_nsec;
}

void sleep_ms(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void sleep_until_next_tick() {
    int64_t next = (performance_counter() / kTimerTickNs + 1) * kTimerTickNs;
    timespec until{static_cast<time_t>(next / kPerformanceFrequency),
                   static_cast<long>(next % kPerformanceFrequency)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace kv::platform
