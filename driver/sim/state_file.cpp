#include "state_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelvane/platform/files.h"
#include "kelvane/platform/locations.h"

namespace kv::sim {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'S', 'I', 'M', 'S', 'T', '\0'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kComplete = 0x600DF11E;

struct StateHeader {
    char magic[8];
    uint32_t version;
    uint32_t complete;      // kComplete once the registers are all written
    uint64_t fingerprint;   // of the profile the registers belong to
    uint64_t payload_size;
    uint64_t reserved[4];
};
static_assert(sizeof(StateHeader) == 64);

// A child process shares its parent's open lock file, and with it the
// parent's flock; each fork therefore gets a lock descriptor of its own.
std::atomic<unsigned> g_fork_generation{0};
void note_fork() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }
[[maybe_unused]] const bool g_fork_hook = [] {
    pthread_atfork(nullptr, nullptr, note_fork);
    return true;
}();

std::string system_error(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Another program may cut a mapped state file short; a load from a page
// past its new end then raises SIGBUS. Such a fault inside one of our
// mappings puts fresh zeroed memory in its place, so the process goes on
// (with registers it no longer shares) instead of dying. Any other SIGBUS
// keeps its old handling.
constexpr size_t kMaxMappings = 64;
std::atomic<uintptr_t> g_mapping_start[kMaxMappings];
std::atomic<size_t> g_mapping_size[kMaxMappings];
struct sigaction g_previous_bus_action;

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (size_t i = 0; i < kMaxMappings; ++i) {
        uintptr_t start = g_mapping_start[i].load();
        size_t size = g_mapping_size[i].load();
        if (start == 0 || address < start || address >= start + size) continue;
        if (mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            break;
        static const char message[] =
            "kelvane sim: the machine state file was cut short by another program; this process "
            "goes on with registers of its own\n";
        ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        return;
    }
    // Not ours: the old handling, by the old handler or by the default action
    // when the faulting load repeats.
    if (g_previous_bus_action.sa_flags & SA_SIGINFO) {
        if (g_previous_bus_action.sa_sigaction) return g_previous_bus_action.sa_sigaction(signal, info, context);
    } else if (g_previous_bus_action.sa_handler != SIG_DFL && g_previous_bus_action.sa_handler != SIG_IGN) {
        return g_previous_bus_action.sa_handler(signal);
    }
    ::signal(SIGBUS, SIG_DFL);
}

void watch_mapping(void* map, size_t size) {
    // A static's initialisation rather than std::call_once, which ends with
    // a futex call whether or not another thread waits.
    [[maybe_unused]] static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &g_previous_bus_action) == 0;
    }();
    for (size_t i = 0; i < kMaxMappings; ++i) {
        uintptr_t expected = 0;
        if (g_mapping_start[i].compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(map))) {
            g_mapping_size[i].store(size);
            return;
        }
    }
}

void forget_mapping(void* map) {
    for (size_t i = 0; i < kMaxMappings; ++i) {
        uintptr_t expected = reinterpret_cast<uintptr_t>(map);
        if (g_mapping_start[i].load() == expected) {
            g_mapping_size[i].store(0);
            g_mapping_start[i].store(0);
            return;
        }
    }
}

// The state directory is the user's own: registers of a machine are nobody
// else's to read or change. Made 0700 whatever the umask; a directory that
// already exists is left as its owner made it.
bool make_state_directory(const std::string& dir, std::string& error) {
    // The reason is the first folder's that failed (a read-only home: no
    // permission), not that the next one has no parent.
    if (!platform::make_folders(platform::parent_path(dir))) {
        error = system_error("cannot create the machine state directory", dir);
        return false;
    }
    if (::mkdir(dir.c_str(), 0700) == 0) {
        if (::chmod(dir.c_str(), 0700) == 0) return true;
    } else if (errno == EEXIST && platform::is_directory(dir)) {
        return true;
    }
    error = system_error("cannot create the machine state directory", dir);
    return false;
}

}  // namespace

std::string state_directory() { return platform::data_locations().state_dir; }

bool RegisterRules::plausible(const uint8_t* payload) const {
    // Word by word, without an early way out: a sound file (the usual case)
    // is read whole anyway.
    uint64_t wrong = 0;
    for (size_t at = 0; at + 8 <= power_on.size(); at += 8) {
        uint64_t value, start, keep, clear_only;
        std::memcpy(&value, payload + at, 8);
        std::memcpy(&start, power_on.data() + at, 8);
        std::memcpy(&keep, fixed.data() + at, 8);
        std::memcpy(&clear_only, only_cleared.data() + at, 8);
        wrong |= ((value ^ start) & keep) | (value & clear_only);
    }
    return wrong == 0;
}

StateFile::~StateFile() {
    unmap();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void StateFile::unmap() {
    if (map_) {
        forget_mapping(map_);
        munmap(map_, map_size_);
    }
    map_ = nullptr;
    map_size_ = 0;
    payload_ = nullptr;
}

int StateFile::open_lock_file() const {
    return ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void StateFile::lock_file() {
    // Opened at the first lock, and again in a child process.
    unsigned generation = g_fork_generation.load(std::memory_order_relaxed);
    if (lock_fd_ < 0 || generation != lock_generation_) {
        int fd = open_lock_file();
        if (fd >= 0) {
            if (lock_fd_ >= 0) ::close(lock_fd_);
            lock_fd_ = fd;
        } else if (lock_fd_ < 0) {
            std::fprintf(stderr, "%s; changes are not kept apart from other programs'\n",
                         system_error("kelvane sim: cannot open the machine state lock", lock_path_).c_str());
        }
        lock_generation_ = generation;
    }
    while (lock_fd_ >= 0 && flock(lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void StateFile::unlock_file() {
    if (lock_fd_ >= 0) flock(lock_fd_, LOCK_UN);
}

StateFile::WriteLock::WriteLock(StateFile& file) : file_(file) {
    file_.mutex_.lock();
    file_.lock_file();
}

StateFile::WriteLock::~WriteLock() {
    file_.unlock_file();
    file_.mutex_.unlock();
}

bool StateFile::map_existing(int fd, uint64_t fingerprint, const RegisterRules& registers,
                             std::string& reason) {
    const size_t size = sizeof(StateHeader) + registers.power_on.size();
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        reason = "cannot be examined";
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) < sizeof(StateHeader)) {
        reason = "is too short";
        return false;
    }
    // The header is read from the mapping, not by a read of its own; a file
    // of another size is mapped only as far as its header, to say what it is.
    const bool right_size = static_cast<uint64_t>(info.st_size) == size;
    const size_t map_size = right_size ? size : sizeof(StateHeader);
    void* map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        reason = "cannot be mapped";
        return false;
    }
    watch_mapping(map, map_size);  // before the first load: the file may be cut short already
    StateHeader header{};
    std::memcpy(&header, map, sizeof header);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) {
        reason = "is not a machine state file";
    } else if (header.version != kVersion) {
        reason = "has format version " + std::to_string(header.version);
    } else if (header.complete != kComplete) {
        reason = "was never completed";
    } else if (header.fingerprint != fingerprint) {
        reason = "";  // the profile changed: not damage, nothing to report
    } else if (header.payload_size + sizeof header != size || !right_size) {
        reason = "has the wrong size";
    } else if (!registers.plausible(static_cast<uint8_t*>(map) + sizeof header)) {
        reason = "holds register values the hardware cannot hold";
    } else {
        map_ = map;
        map_size_ = size;
        payload_ = static_cast<uint8_t*>(map) + sizeof header;
        return true;
    }
    forget_mapping(map);
    munmap(map, map_size);
    return false;
}

// A new file is written beside the old one and renamed over it: a process
// that still maps the old file keeps valid memory instead of a truncated one.
bool StateFile::create(uint64_t fingerprint, const std::vector<uint8_t>& power_on,
                       std::string& error) {
    // Made afresh, never opened through a link put in its place: whatever
    // has the name is removed first (we hold the lock, so it is no writer's).
    std::string temp = path_ + ".new";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = system_error("cannot create the machine state", temp);
        return false;
    }
    StateHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kVersion;
    header.complete = kComplete;
    header.fingerprint = fingerprint;
    header.payload_size = power_on.size();
    std::vector<uint8_t> image(sizeof header + power_on.size());
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + sizeof header, power_on.data(), power_on.size());
    // Written (not just truncated to size), so the blocks exist and a full
    // disk shows up here instead of as a fault on a later store.
    if (!write_all(fd, image.data(), image.size())) {
        error = system_error("cannot write the machine state", temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    void* map = mmap(nullptr, image.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        error = system_error("cannot map the machine state", temp);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
        error = system_error("cannot replace the machine state", path_);
        munmap(map, image.size());
        ::unlink(temp.c_str());
        return false;
    }
    unmap();
    map_ = map;
    map_size_ = image.size();
    payload_ = static_cast<uint8_t*>(map) + sizeof header;
    watch_mapping(map_, map_size_);
    return true;
}

bool StateFile::open(const std::string& dir, const std::string& name, uint64_t fingerprint,
                     const RegisterRules& registers, std::string& error) {
    if (dir.empty()) {
        error = "no directory for the machine state: set KELVANE_STATE_DIR or HOME";
        return false;
    }
    path_ = dir + "/" + name + ".state";
    lock_path_ = dir + "/" + name + ".lock";
    // Another user's folder (KELVANE_STATE_DIR naming a shared one) would
    // let them choose the registers this machine starts with.
    if (std::optional<std::string> why = platform::foreign_folder_of(path_)) {
        error = "the machine state cannot be kept there: " + *why;
        return false;
    }

    // Most starts find a sound file, which is taken without the lock: the
    // lock orders the replacement of a file, and a sound file is replaced by
    // no one who shares its profile. The lock file is then opened only when
    // a change needs it.
    if (int fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        std::string reason;
        const bool mapped = map_existing(fd, fingerprint, registers, reason);
        ::close(fd);
        if (mapped) return true;
    }

    // Anything else is judged again, and replaced, under the lock. The lock
    // file opens only in an existing directory: the directory is made (and
    // checked) when it does not.
    lock_fd_ = open_lock_file();
    if (lock_fd_ < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        if (!make_state_directory(dir, error)) return false;
        lock_fd_ = open_lock_file();
    }
    if (lock_fd_ < 0) {
        error = system_error("cannot open the machine state lock", lock_path_);
        return false;
    }
    lock_generation_ = g_fork_generation.load(std::memory_order_relaxed);

    WriteLock lock(*this);
    // A link in the state file's place is not followed; it is replaced below
    // like any other damaged state file.
    int fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) {
        std::fprintf(stderr, "kelvane sim: the machine state \"%s\" is a link; the machine starts from "
                             "its power-on values\n", path_.c_str());
    } else if (fd >= 0) {
        std::string reason;
        bool mapped = map_existing(fd, fingerprint, registers, reason);
        ::close(fd);
        if (mapped) return true;
        if (!reason.empty())
            std::fprintf(stderr,
                         "kelvane sim: the machine state \"%s\" %s; the machine starts from its "
                         "power-on values\n",
                         path_.c_str(), reason.c_str());
    } else if (errno != ENOENT) {
        error = system_error("cannot open the machine state", path_);
        return false;
    }
    return create(fingerprint, registers.power_on, error);
}

void StateFile::overwrite(const std::vector<uint8_t>& power_on) {
    WriteLock lock(*this);
    // Word stores, so that readers without the lock never see a torn word.
    for (size_t offset = 0; offset + 8 <= power_on.size(); offset += 8) {
        uint64_t word;
        std::memcpy(&word, power_on.data() + offset, 8);
        std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(payload_ + offset))
            .store(word, std::memory_order_relaxed);
    }
}

}  // namespace kv::sim
