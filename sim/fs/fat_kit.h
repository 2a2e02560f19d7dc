// The file-system kit's shared state, for its parts (fat_kit.cpp: threads, volumes, media;
// fat_files.cpp: open files; fat_names.cpp: names, folders, searches). Host calls go through
// fat_host.h only.
//
// One lock serialises the kit (recursive: media initialisers run under it). Per-thread state is
// keyed by the kernel thread (tx_thread_identify()); a host thread that is no kernel thread (a
// test, a model) gets a key of its own. Every volume is a FAT file system on a block device: the
// SD card's sectors (mmcsd.cpp) or a translation-layer drive (ftl_drives.cpp). A flash volume
// formatted at first use takes the files of its folder in the state folder from an earlier
// version (fat_legacy.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fat_api.h"
#include "fat_host.h"
#include "fat_path.h"
#include "fat_store.h"
#include "fat_time.h"
#include "flash_layer.h"
#include "sim_cpu.h"

// Media: the SD card, or a translation-layer drive over a NOR flash.
enum class Medium { card, flash };

struct F_DRIVER {
    Medium medium;
    sim::fs::BlockDevice* device = nullptr;   // its sectors
};

struct F_FILE {
    bool used = false;
    int fd = -1;
    sim::fs::KitPath path;   // names as stored on the host
    bool can_read = false;
    bool can_write = false;
    bool append = false;
    bool dirty = false;   // written since its time was last stamped
};

namespace sim::fs {

constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;   // FAT keeps sizes in 32 bits

struct ThreadState {
    View view;
    int last_error = F_NO_ERROR;
};

// A translation-layer drive: its medium and the layer over it, made by ftl_initfunc.
struct FtlDrive {
    F_DRIVER driver{Medium::flash};
    std::unique_ptr<NorMedium> medium;
    std::unique_ptr<FlashLayer> layer;
};

struct Volume {
    bool attached = false;
    bool formatted = false;
    bool flash = false;   // on a translation-layer drive
    std::unique_ptr<Store> store;
};

struct Kit {
    std::recursive_mutex lock;
    std::string state_dir;
    std::map<const void*, ThreadState> threads;
    std::array<Volume, F_MAXDRIVES> volumes;
    std::array<F_FILE, F_MAXFILES> files;
    std::array<bool, FTL_DRIVE_COUNT> ftl_mem_set{};
    uint8_t* ram_image = nullptr;   // handed over by nor_drv_mem_ram_init
    uint32_t ram_image_size = 0;
    std::array<FtlDrive, FTL_DRIVE_COUNT> ftl;
    F_DRIVER mmcsd_driver{Medium::card};
};

Kit& kit();
// The calling thread's key: its kernel thread, else a key of the host thread.
const void* thread_key();

// The kit's lock, taken off the CPU: a kernel thread leaves the CPU first (host file calls
// block) and only then waits for the lock, so no thread ever waits for it while holding the CPU.
// Nothing runs firmware code under it.
class KitLock {
public:
    KitLock() : guard_(kit().lock) {}

private:
    sim::cpu::OffCpu off_cpu_;
    std::lock_guard<std::recursive_mutex> guard_;
};

// One call into the kit: knows the calling thread's state and, for calls that stamp entries,
// the port's time, read on the CPU before the call leaves it.
class Call {
public:
    explicit Call(bool stamps = false) : key_(thread_key()), now_(stamps ? port_time_now() : 0) {
        auto it = kit().threads.find(key_);
        state_ = it == kit().threads.end() ? nullptr : &it->second;
    }
    bool registered() const { return state_ != nullptr; }
    ThreadState& state() { return *state_; }
    int64_t now() const { return now_; }
    // Records the result as the caller's last error.
    unsigned char done(unsigned char rc) {
        if (state_) state_->last_error = rc;
        return rc;
    }

private:
    const void* key_;
    int64_t now_;
    KitLock lock_;
    ThreadState* state_;
};
std::string root_of(int drive);
// The store of an attached volume.
Store& store_of(int drive);
unsigned char volume_ready(int drive);
// F_NO_ERROR for 0, else the kit's code for a host failure.
unsigned char kit_error(int negative_errno);
// Resolves a path on a usable volume.
unsigned char resolve_on_volume(Call& call, const char* text, KitPath& path, bool wildcards = false);
// The open file a handle names, or null.
F_FILE* open_file(F_FILE* file);
// An open file lies at or below the path: it may not be removed or moved away.
bool open_within(const KitPath& path);
// The path with the names the host stores (the case they were made with).
unsigned char stored_path(const KitPath& path, KitPath& stored);
void fill_stat(const host::Info& info, int drive, F_STAT* stat);
// Once a flash volume is formatted at first use: the files of its folder in the state folder,
// which an earlier version kept the volume in, are copied into it, once (fat_legacy.cpp); a copy
// that a cut ended goes on at the next mount.
void copy_legacy_folder(int drive, bool formatted_now);

}  // namespace sim::fs
