#include "profile_image.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

#include <fcntl.h>
#include <unistd.h>

namespace kv::sim {
namespace {

using platform::FileVersion;

constexpr char kMagic[8] = {'K', 'V', 'S', 'I', 'M', 'I', 'M', 'G'};
// Raise with every change to the header or to the fields transfer() writes.
constexpr uint32_t kVersion = 4;

// The file: this header, then the description that transfer() writes.
struct ImageHeader {
    char magic[8];
    uint32_t version;
    uint32_t has_dump;     // 1 when dump_version names the profile's dump
    uint64_t fingerprint;  // the description's, of the two texts
    uint64_t body_size;    // the description's bytes
    uint64_t hash;         // of this header (hash 0) and the description, against damage
    // The files the description was read from: the image stands for them
    // while they are these versions.
    FileVersion profile_version;
    FileVersion dump_version;
};
static_assert(sizeof(ImageHeader) == 104 && sizeof(FileVersion) == 32);

// FNV-1a over 8-byte words: damage shows, and a whole image costs a few
// thousand instructions.
uint64_t word_hash(uint64_t hash, const uint8_t* data, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        hash = (hash ^ word) * 0x100000001B3ull;
    }
    for (; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash;
}

uint64_t image_hash(ImageHeader header, const uint8_t* body) {
    header.hash = 0;
    const uint64_t hash = word_hash(0xCBF29CE484222325ull, reinterpret_cast<const uint8_t*>(&header), sizeof header);
    return word_hash(hash, body, header.body_size);
}

// Whether the header is ours and its size adds up to a file of file_size bytes.
bool header_fits(const ImageHeader& header, uint64_t file_size) {
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kVersion) return false;
    return file_size >= sizeof header && header.body_size == file_size - sizeof header && header.has_dump <= 1;
}

// transfer(io, value) appends value to a Writer or fills it from a Reader:
// one list of fields serves both directions, so they cannot drift apart.
class Writer {
public:
    static constexpr bool reading = false;
    void bytes(const void* data, size_t size) {
        const auto* first = static_cast<const uint8_t*>(data);
        out.insert(out.end(), first, first + size);
    }
    std::vector<uint8_t> out;
};

class Reader {
public:
    static constexpr bool reading = true;
    Reader(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}

    void bytes(void* data, size_t size) {
        if (!ok_ || static_cast<size_t>(end_ - at_) < size) {
            ok_ = false;
            std::memset(data, 0, size);
            return;
        }
        std::memcpy(data, at_, size);
        at_ += size;
    }
    // A count of items, each at least one byte long, must fit in what is
    // left: a damaged count never becomes a huge allocation.
    bool room(uint64_t count) {
        if (count > static_cast<size_t>(end_ - at_)) ok_ = false;
        return ok_;
    }
    void fail() { ok_ = false; }
    bool ok() const { return ok_; }
    bool finished() const { return ok_ && at_ == end_; }

private:
    const uint8_t* at_;
    const uint8_t* end_;
    bool ok_ = true;
};

template <typename T>
constexpr bool kPlainNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

template <typename Io, typename T>
    requires kPlainNumber<T>
void transfer(Io& io, T& value) {
    io.bytes(&value, sizeof value);
}

template <typename Io>
void transfer(Io& io, bool& value) {
    uint8_t byte = value ? 1 : 0;
    io.bytes(&byte, 1);
    if constexpr (Io::reading) {
        if (byte > 1) io.fail();
        value = byte == 1;
    }
}

template <typename Io, typename T, size_t N>
void transfer(Io& io, std::array<T, N>& values) {
    if constexpr (kPlainNumber<T>) {
        io.bytes(values.data(), sizeof values);
    } else {
        for (T& value : values) transfer(io, value);
    }
}

template <typename Io>
void transfer(Io& io, std::string& text) {
    uint64_t size = text.size();
    transfer(io, size);
    if constexpr (Io::reading) {
        if (!io.room(size)) return;
        text.resize(size);
    }
    io.bytes(text.data(), text.size());
}

template <typename Io, typename T>
void transfer(Io& io, std::vector<T>& items) {
    uint64_t count = items.size();
    transfer(io, count);
    if constexpr (Io::reading) {
        if (!io.room(count)) return;
        items.resize(count);
    }
    for (T& item : items) transfer(io, item);
}

template <typename Io, typename K, typename V>
void transfer(Io& io, std::map<K, V>& items) {
    uint64_t count = items.size();
    transfer(io, count);
    if constexpr (Io::reading) {
        if (!io.room(count)) return;
        items.clear();
        for (uint64_t i = 0; i < count && io.ok(); ++i) {
            K key{};
            V value{};
            transfer(io, key);
            transfer(io, value);
            items.emplace_hint(items.end(), key, value);
        }
        if (items.size() != count) io.fail();  // a key twice
    } else {
        for (auto& [key, value] : items) {
            K copy = key;
            transfer(io, copy);
            transfer(io, value);
        }
    }
}

template <typename Io, typename T>
void transfer(Io& io, std::optional<T>& value) {
    bool present = value.has_value();
    transfer(io, present);
    if constexpr (Io::reading) {
        value.reset();
        if (present) value.emplace();
    }
    if (present && value) transfer(io, *value);
}

template <typename Io, typename... T>
void transfer_all(Io& io, T&... fields) {
    (transfer(io, fields), ...);
}

template <typename Io>
void transfer(Io& io, OsFacts::Drive& d) {
    transfer_all(io, d.root, d.total_bytes, d.free_bytes, d.free_to_caller);
}

template <typename Io>
void transfer(Io& io, OsFacts& os) {
    transfer_all(io, os.system, os.nt_family, os.major, os.minor, os.computer_name, os.processors,
                 os.memory_load, os.total_phys, os.avail_phys, os.total_page, os.avail_page,
                 os.total_virtual, os.avail_virtual, os.fixed_drives);
}
// A new field in OsFacts changes its size: add it to transfer() above, raise
// kVersion, then these figures (64-bit and 32-bit builds).
constexpr bool kWide = sizeof(void*) == 8;
static_assert(sizeof(OsFacts) == (kWide ? 160 : 128) && sizeof(OsFacts::Drive) == (kWide ? 56 : 48),
              "OsFacts changed: the profile image must carry the new field");

template <typename Io>
void transfer(Io& io, MsrDef& m) {
    transfer_all(io, m.reg, m.power_on, m.writable, m.readonly);
}

template <typename Io>
void transfer(Io& io, CpuidGate& g) {
    transfer_all(io, g.ccr, g.bit);
}

template <typename Io>
void transfer(Io& io, ProcessorDef& p) {
    transfer_all(io, p.clock_mhz, p.clock_hz, p.loop_clocks, p.has_cpuid, p.cpuid, p.max_basic_leaf,
                 p.max_extended_leaf, p.other_ranges, p.cpuid_gate, p.has_tsc, p.cr0, p.msrs, p.has_ccr,
                 p.ccr_present, p.ccr);
}

template <typename Io>
void transfer(Io& io, PciFunctionDef& f) {
    transfer_all(io, f.bus, f.device, f.function, f.power_on, f.writable, f.write_one_clear, f.known_bytes,
                 f.unknown_bars);
}

// Everything but where the profile was read from and its fingerprint, which
// belong to the files rather than to the machine.
template <typename Io>
void transfer(Io& io, MachineDescription& d) {
    transfer_all(io, d.name, d.description, d.os, d.processors, d.pci, d.pci_dump, d.has_lm78, d.lm78,
                 d.has_smbus, d.smbus, d.notices);
}

// What the simulated machine relies on without checking again: load_profile
// never gives anything else, and a damaged image must not either.
bool sound(const MachineDescription& d) {
    if (!valid_machine_name(d.name)) return false;  // it names the state file
    if (d.processors.empty() || d.processors.size() > 32) return false;
    if (d.os.processors != d.processors.size()) return false;
    for (const ProcessorDef& p : d.processors) {
        if (!(p.clock_mhz >= 1.0 && p.clock_mhz <= 10000.0) || p.clock_hz == 0) return false;
        if (p.loop_clocks == 0 || p.loop_clocks > 16) return false;
        for (size_t i = 1; i < p.msrs.size(); ++i)
            if (p.msrs[i - 1].reg >= p.msrs[i].reg) return false;  // searched by halves
        if (p.cpuid_gate && (!p.has_cpuid || !p.has_ccr || !p.ccr_present[p.cpuid_gate->ccr] ||
                             p.cpuid_gate->bit > 7))
            return false;
    }
    if (d.pci_dump.empty() && !d.pci.empty()) return false;  // functions come only from a dump
    std::vector<unsigned> addresses;
    for (const PciFunctionDef& f : d.pci) {
        if (f.device > 31 || f.function > 7) return false;
        if (f.known_bytes != 64 && f.known_bytes != 256) return false;
        addresses.push_back(static_cast<unsigned>(f.bus) << 8 | f.device << 3 | f.function);
    }
    std::sort(addresses.begin(), addresses.end());
    if (std::adjacent_find(addresses.begin(), addresses.end()) != addresses.end()) return false;
    for (const auto& [address, data] : d.smbus)
        if (address > 0x7F) return false;
    return true;
}

}  // namespace

std::string profile_image_path(const std::string& dir, const std::string& profile_path) {
    if (dir.empty()) return "";
    size_t slash = profile_path.rfind('/');
    std::string stem = slash == std::string::npos ? profile_path : profile_path.substr(slash + 1);
    if (stem.ends_with(".json")) stem.resize(stem.size() - 5);
    if (!valid_machine_name(stem)) return "";
    return dir + "/" + stem + ".image";
}

std::vector<uint8_t> encode_profile_image(const MachineDescription& description,
                                          const ProfileTexts& texts) {
    const bool has_dump = !description.pci_dump.empty();
    if (!texts.profile_version || (has_dump && !texts.dump_version)) return {};
    ImageHeader header{};
    Writer writer;
    writer.out.resize(sizeof header);
    const size_t body = writer.out.size();
    // The writer only reads the fields; transfer() takes them by reference
    // because the reader fills the same list.
    transfer(writer, const_cast<MachineDescription&>(description));

    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kVersion;
    header.has_dump = has_dump ? 1 : 0;
    header.fingerprint = description.fingerprint;
    header.body_size = writer.out.size() - body;
    header.profile_version = *texts.profile_version;
    if (has_dump) header.dump_version = *texts.dump_version;
    header.hash = image_hash(header, writer.out.data() + body);
    std::memcpy(writer.out.data(), &header, sizeof header);
    return std::move(writer.out);
}

namespace {

// The description in a checked header's body; false when it is damaged.
bool decode_body(const ImageHeader& header, const uint8_t* body, MachineDescription& out) {
    if (header.hash != image_hash(header, body)) return false;
    MachineDescription d;
    Reader reader(body, header.body_size);
    transfer(reader, d);
    if (!reader.finished() || !sound(d)) return false;
    if (d.pci_dump.empty() == (header.has_dump == 1)) return false;
    d.fingerprint = header.fingerprint;
    out = std::move(d);
    return true;
}

// Reads size bytes at offset; false on a short file or an error.
bool read_at(int fd, void* data, size_t size, uint64_t offset) {
    auto* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Closes the descriptor on every way out.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Whether a file still has the version recorded for it.
bool unchanged(const std::string& path, const FileVersion& recorded) {
    const std::optional<FileVersion> now = platform::version_of(path);
    return now && *now == recorded;
}

}  // namespace

bool decode_profile_image(const uint8_t* bytes, size_t size, MachineDescription& out) {
    ImageHeader header{};
    if (size < sizeof header) return false;
    std::memcpy(&header, bytes, sizeof header);
    return header_fits(header, size) && decode_body(header, bytes + sizeof header, out);
}

bool load_profile_image(const std::string& image_path, const std::string& profile_path,
                        MachineDescription& out) {
    if (image_path.empty()) return false;
    // O_NONBLOCK: a pipe in the image's place is refused, never waited on.
    const int fd = ::open(image_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    FdCloser closer{fd};
    const std::optional<FileVersion> image_version = platform::version_of(fd);
    ImageHeader header{};
    if (!image_version || !read_at(fd, &header, sizeof header, 0) ||
        !header_fits(header, static_cast<uint64_t>(image_version->size)))
        return false;
    // Not zeroed first: every byte is read into.
    const auto body = std::make_unique_for_overwrite<uint8_t[]>(header.body_size);
    MachineDescription d;
    if (!read_at(fd, body.get(), header.body_size, sizeof header) || !decode_body(header, body.get(), d))
        return false;
    // The image stands for the files only while each is the version it was
    // made from.
    if (!unchanged(profile_path, header.profile_version)) return false;
    if (!d.pci_dump.empty() && !unchanged(dump_file_path(profile_path, d.pci_dump), header.dump_version))
        return false;

    d.profile_path = profile_path;
    out = std::move(d);
    return true;
}

void store_profile_image(const std::string& image_path, const std::vector<uint8_t>& bytes) {
    if (image_path.empty()) return;
    // A new file of its own for each writer: processes and threads may store
    // at once, and the rename puts one whole image or the other in place.
    static std::atomic<unsigned> g_writes{0};
    const std::string temp = image_path + "." + std::to_string(getpid()) + "." +
                             std::to_string(g_writes.fetch_add(1)) + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    bool written = true;
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) written = false;
    if (!written || ::rename(temp.c_str(), image_path.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace kv::sim
